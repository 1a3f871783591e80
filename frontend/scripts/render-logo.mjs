// Renders the word-mark logo (white "ZOVARez" on a transparent background) to src/assets/logo.png.
// Drawn at twice the height it is shown at (32 px), so it stays sharp on dense screens.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { launchChromium } from './chromium.mjs';

const root = fileURLToPath(new URL('..', import.meta.url));
// Inline, since a page made from a string may not load local files.
const fontFile = `${root}node_modules/@fontsource/roboto/files/roboto-latin-700-normal.woff2`;
const font = `data:font/woff2;base64,${readFileSync(fontFile).toString('base64')}`;
const output = `${root}src/assets/logo.png`;

const html = `<!doctype html><html><head><style>
@font-face { font-family: LogoRoboto; font-weight: 700; src: url(${font}) format('woff2'); }
html, body { margin: 0; background: transparent; }
#mark { display: inline-block; padding: 0 4px; height: 64px; line-height: 64px; font: 700 50px LogoRoboto;
        letter-spacing: 1px; color: #fff; }
</style></head><body><span id="mark">ZOVARez</span></body></html>`;

const browser = await launchChromium();
try {
  const page = await browser.context.newPage();
  await page.setContent(html);
  await page.evaluate(async () => {
    await document.fonts.load('700 50px LogoRoboto');
    if (!document.fonts.check('700 50px LogoRoboto')) throw new Error('the logo font did not load');
  });
  await page.locator('#mark').screenshot({ path: output, omitBackground: true });
  console.log(`wrote ${output}`);
} finally {
  await browser.close();
}
