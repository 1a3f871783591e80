import { describe, expect, it } from 'vitest';
import { stringAvatar, stringToColor } from './stringAvatar';

describe('stringToColor', () => {
  it.each([
    ['User', '#eb5f28'],
    ['abc', '#627801'],
    ['', '#000000'],
  ])('gives %j the colour %s', (text, colour) => {
    expect(stringToColor(text)).toBe(colour);
    expect(stringToColor(text)).toMatch(/^#[0-9a-f]{6}$/);
  });

  it('matches an exact 32-bit reference for long and non-ASCII text', () => {
    // Long enough to wrap past 2^32 many times; a sign or overflow slip would show here.
    const text = 'Zoë Ünal 😀 <zoe.unal@example.test> Giovanni Battista Rossi-Bianchi';
    let reference = 0n;
    for (const unit of Array.from({ length: text.length }, (_, i) => text.charCodeAt(i))) {
      reference = (reference * 31n + BigInt(unit)) % 2n ** 32n;
    }
    const bytes = [0n, 8n, 16n].map((shift) => ((reference >> shift) & 0xffn).toString(16).padStart(2, '0'));
    expect(stringToColor(text)).toBe(`#${bytes.join('')}`);
  });
});

describe('stringAvatar', () => {
  it.each([
    ['User', 'U'],
    ['Pilot Two', 'PT'],
    ['Pilot ', 'P'],
    [' Pilot Two', 'P'],
    ['Pilot  Two', 'P'],
    ['pilot two', 'pt'],
    ['Anna Maria Rossi', 'AM'],
    ['pilot@example.test', 'p'],
    ['', ''],
  ])('gives %j the initials %j', (text, initials) => {
    expect(stringAvatar(text)).toEqual({ sx: { bgcolor: stringToColor(text) }, children: initials });
  });
});
