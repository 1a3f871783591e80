// Prints the notices of the web libraries that the pages bundle into the executable: every package
// that the pages' lock file marks as a runtime dependency, with its licence and licence text. The
// minified bundle drops most of their copyright lines, and their licences ask that copies keep them.
// Usage: node third-party-notices.mjs <frontend folder>
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';

const frontend = process.argv[2];
if (!frontend) {
  console.error('usage: node third-party-notices.mjs <frontend folder>');
  process.exit(2);
}

const lock = JSON.parse(readFileSync(join(frontend, 'package-lock.json'), 'utf8'));
const licenceFile = /^(licen[cs]e|copying)(\.(md|txt|markdown))?$/i;

const sections = [];
for (const [path, entry] of Object.entries(lock.packages)) {
  // "" is the pages themselves; dev and dev-optional packages never reach the bundle.
  if (path === '' || entry.dev || entry.devOptional) continue;
  const folder = join(frontend, path);
  if (!existsSync(join(folder, 'package.json'))) {
    console.error(`third-party-notices: ${path} is not installed; run frontend/setup`);
    process.exit(1);
  }
  const manifest = JSON.parse(readFileSync(join(folder, 'package.json'), 'utf8'));
  const licence =
    typeof manifest.license === 'string'
      ? manifest.license
      : (manifest.licenses ?? []).map((item) => item.type ?? item).join(' OR ') || 'see below';
  const texts = readdirSync(folder)
    .filter((name) => licenceFile.test(name))
    .sort()
    .map((name) => readFileSync(join(folder, name), 'utf8').trim());
  sections.push(
    [`${manifest.name} ${manifest.version}`, `License: ${licence}`, ...texts].join('\n\n'),
  );
}

sections.sort();
const rule = '\n\n' + '-'.repeat(78) + '\n\n';
process.stdout.write(
  'Third-party components bundled into /usr/bin/zovarez with the embedded pages\n' +
    rule +
    sections.join(rule) +
    '\n',
);
