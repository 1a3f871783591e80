import fc from 'fast-check';
import { JSDOM } from 'jsdom';
import { describe, expect, it } from 'vitest';
import { sanitisePolicyHtml } from './policyHtml';

// Hostile policy HTML built from the pieces attacks are made of: elements that run code, leave the
// page or embed another, handlers and dangerous URLs in every attribute, the parser's odd corners
// (raw-text elements, foreign content, comments, unclosed tags), mixed and nested at random.
const RAN = 'window.__ran=1';
const tags = [
  'script', 'iframe', 'frame', 'frameset', 'form', 'object', 'embed', 'base', 'meta', 'link', 'area', 'map', 'svg',
  'math', 'a', 'img', 'p', 'div', 'button', 'input', 'style', 'noscript', 'template', 'textarea', 'select', 'option',
  'title', 'xmp', 'noembed', 'annotation-xml', 'mglyph', 'table', 'video', 'source', 'details', 'animate', 'set',
  'foreignObject', 'use', 'iframe srcdoc', 'body', 'html', 'plaintext',
];
const attributeNames = [
  'href', 'src', 'action', 'formaction', 'target', 'ping', 'onerror', 'onload', 'onclick', 'onmouseover', 'onfocus',
  'srcdoc', 'xlink:href', 'http-equiv', 'content', 'style', 'id', 'name', 'form', 'data', 'background', 'poster',
  'formtarget', 'srcset', 'is', 'autofocus', 'attributeName', 'to', 'values', 'begin',
];
const attributeValues = [
  RAN, `javascript:${RAN}`, ` JaVaScRiPt:${RAN}`, `java\tscript:${RAN}`, `&#106;avascript:${RAN}`,
  `data:text/html,<script>${RAN}</script>`, `vbscript:${RAN}`, 'https://evil.example.test/', '//evil.example.test',
  '0;url=https://evil.example.test/', 'refresh', '_top', '_blank', '#top', 'x', 'href', '1',
  `"><script>${RAN}</script>`, `</noscript><img src=x onerror=${RAN}>`, `'><svg onload=${RAN}>`,
];

const attribute = fc
  .record({ name: fc.constantFrom(...attributeNames), value: fc.constantFrom(...attributeValues), quote: fc.constantFrom('"', "'", '') })
  .map(({ name, value, quote }) => (quote === '' ? ` ${name}=${value.replace(/[\s>]/g, '')}` : ` ${name}=${quote}${value}${quote}`));

const { node } = fc.letrec<{ node: string }>((tie) => ({
  node: fc.oneof(
    { depthSize: 'small', withCrossShrink: true },
    fc.constantFrom('text', '&lt;script&gt;', `<!--<script>${RAN}</script>-->`, `<![CDATA[<script>${RAN}</script>]]>`, '<', '</p>'),
    fc
      .record({
        tag: fc.constantFrom(...tags),
        attributes: fc.array(attribute, { maxLength: 3 }),
        children: fc.array(tie('node'), { maxLength: 3 }),
        closed: fc.boolean(),
      })
      .map(({ tag, attributes, children, closed }) => {
        const name = tag.split(' ')[0];
        return `<${tag}${attributes.join('')}>${children.join('')}${closed ? `</${name}>` : ''}`;
      }),
  ),
}));
const hostileHtml = fc.array(node, { minLength: 1, maxLength: 4 }).map((nodes) => nodes.join(''));

const FORBIDDEN_ELEMENTS = 'script, iframe, frame, frameset, form, object, embed, base, meta, link, area, map';
const FORBIDDEN_ATTRIBUTES = ['action', 'formaction', 'target', 'ping', 'srcdoc', 'formtarget'];

// Every element of the tree, template contents included.
function elements(root: ParentNode): Element[] {
  return Array.from(root.querySelectorAll('*')).flatMap((element) =>
    element instanceof HTMLTemplateElement ? [element, ...elements(element.content)] : [element],
  );
}

// A URL that runs code or shows another document in place, however it is spelt.
const dangerousUrl = (value: string) =>
  /^(javascript|vbscript|data:text\/html)/i.test(Array.from(value).filter((c) => c > ' ' && c !== '\u007f').join(''));

// What the viewer shows, read back the way the browser does, twice: markup that changes meaning
// when parsed again (mutation XSS) must not bring anything back.
function shown(html: string): HTMLElement {
  const once = document.createElement('div');
  once.innerHTML = html;
  const twice = document.createElement('div');
  twice.innerHTML = once.innerHTML;
  return twice;
}

function offences(root: ParentNode): string[] {
  const found: string[] = [];
  for (const element of elements(root)) {
    if (element.matches(FORBIDDEN_ELEMENTS)) found.push(`<${element.localName}>`);
    for (const { name, value } of Array.from(element.attributes)) {
      if (/^on/i.test(name)) found.push(`${element.localName}[${name}]`);
      if (FORBIDDEN_ATTRIBUTES.includes(name.toLowerCase())) found.push(`${element.localName}[${name}]`);
      if (name.toLowerCase() === 'http-equiv' && /refresh/i.test(value)) {
        found.push(`${element.localName}[${name}=${value}]`);
      }
      if (/href|src|action|data|poster|background|values|to$/i.test(name) && dangerousUrl(value)) {
        found.push(`${element.localName}[${name}=${value}]`);
      }
    }
  }
  return found;
}

describe('sanitisePolicyHtml against hostile HTML', () => {
  it('leaves no script, handler, form, frame or way off the page, even when read back again', () => {
    fc.assert(
      fc.property(hostileHtml, (html) => {
        expect(offences(shown(sanitisePolicyHtml(html)))).toEqual([]);
      }),
      { numRuns: 400 },
    );
  });

  it('runs nothing in a page that runs scripts, when its elements are clicked, hovered, focused or fail to load', () => {
    fc.assert(
      fc.property(hostileHtml, (html) => {
        // A document of its own that, unlike the tests' one, runs inline scripts and handlers.
        const page = new JSDOM(`<!doctype html><body>${sanitisePolicyHtml(html)}</body>`, { runScripts: 'dangerously' });
        try {
          for (const element of Array.from(page.window.document.querySelectorAll<Element>('*'))) {
            for (const type of ['click', 'mouseover', 'focus', 'load', 'error']) {
              element.dispatchEvent(new page.window.Event(type, { bubbles: true, cancelable: true }));
            }
          }
          expect((page.window as unknown as { __ran?: number }).__ran).toBeUndefined();
        } finally {
          page.window.close();
        }
      }),
      { numRuns: 150 },
    );
  });

  it('keeps the formatting and links a policy is made of', () => {
    const policy = '<h2>Terms</h2><p>See <a href="https://policies.example.test/more">more</a>, <b>bold</b>.</p><ul><li>one</li></ul>';
    expect(sanitisePolicyHtml(policy)).toBe(policy);
  });
});
