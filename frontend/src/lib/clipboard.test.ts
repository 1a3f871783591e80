import { afterEach, describe, expect, it, vi } from 'vitest';
import { copyText } from './clipboard';

function withClipboard(writeText?: (text: string) => Promise<void>) {
  Object.defineProperty(navigator, 'clipboard', { configurable: true, value: writeText ? { writeText } : undefined });
}

/** The older copy command, recording what was selected when it ran. */
function withCopyCommand(result: boolean | Error) {
  const copied: string[] = [];
  Object.defineProperty(document, 'execCommand', {
    configurable: true,
    value: vi.fn((command: string) => {
      if (result instanceof Error) throw result;
      if (command === 'copy') copied.push((document.activeElement as HTMLTextAreaElement).value);
      return result;
    }),
  });
  return copied;
}

describe('copyText', () => {
  afterEach(() => {
    Reflect.deleteProperty(navigator, 'clipboard');
    Reflect.deleteProperty(document, 'execCommand');
  });

  it('uses the clipboard API where the context allows it', async () => {
    const writeText = vi.fn(async () => {});
    withClipboard(writeText);
    const copied = withCopyCommand(true);
    await expect(copyText('a\tb')).resolves.toBe(true);
    expect(writeText).toHaveBeenCalledWith('a\tb');
    expect(copied).toEqual([]);
  });

  it.each([
    ['there is no clipboard API', undefined],
    ['the clipboard API is denied', async () => Promise.reject(new DOMException('denied', 'NotAllowedError'))],
  ])('falls back to the copy command when %s, and leaves nothing behind', async (_case, writeText) => {
    withClipboard(writeText);
    const copied = withCopyCommand(true);
    await expect(copyText('north/1.jpg\tPUT\t403')).resolves.toBe(true);
    expect(copied).toEqual(['north/1.jpg\tPUT\t403']);
    expect(document.querySelector('textarea')).toBeNull();
  });

  it.each([
    ['refused', false],
    ['unsupported', new Error('not implemented')],
  ])('answers false when the copy command is %s', async (_case, result) => {
    withClipboard(undefined);
    withCopyCommand(result);
    await expect(copyText('x')).resolves.toBe(false);
    expect(document.querySelector('textarea')).toBeNull();
  });
});
