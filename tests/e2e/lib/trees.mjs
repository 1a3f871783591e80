// Folder trees that the pilot hands over, with what the cloud must end up holding for them.
import { createHash, randomBytes } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

const ACCEPTED = new Set(['png', 'jpg', 'jpeg', 'gif', 'tif', 'tiff']);

function extensionOf(name) {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

/**
 * Writes a tree under root. spec maps a relative file path to its size in bytes; every file gets
 * random content, so a checksum names exactly one file. Returns the files with their folder,
 * checksum and whether the program takes them.
 */
export function writeTree(root, spec) {
  const files = [];
  for (const [relative, size] of Object.entries(spec)) {
    const file = path.join(root, relative);
    mkdirSync(path.dirname(file), { recursive: true });
    if (relative.endsWith('/')) continue; // a folder without files
    const bytes = randomBytes(size);
    writeFileSync(file, bytes);
    files.push({
      path: file,
      folder: path.dirname(file),
      size,
      sha256: createHash('sha256').update(bytes).digest('hex'),
      accepted: ACCEPTED.has(extensionOf(path.basename(file))),
      extension: extensionOf(path.basename(file)),
    });
  }
  return { root, files, accepted: files.filter((f) => f.accepted) };
}

// Nested folders, upper- and mixed-case extensions, files that are no images, an empty image,
// names with blanks and non-ASCII letters, a folder named like an image and one without images.
export const SURVEY = {
  'IMG_0001.JPG': 48_000,
  'photo.TiFf': 21_000,
  'empty.png': 0,
  'notes.txt': 900,
  'README': 300,
  'archive.png.zip': 1_500,
  'Nord Ost/Überflug 1.jpeg': 35_000,
  'Nord Ost/DSC 0002.Png': 27_500,
  'Nord Ost/photo.': 400,
  'Nord Ost/Tief/ça va.gif': 12_300,
  'Nord Ost/Tief/x.tif': 64_000,
  'Nord Ost/Tief/Ñame.jpg/inner.JPG': 30_100,
  'West/IMG_0100.jpg': 40_000,
  'West/IMG_0101.JPEG': 41_000,
  'West/IMG_0102.jpg': 42_000,
  'West/IMG_0103.jpg': 43_000,
  'West/IMG_0104.jpg': 44_000,
  'West/IMG_0105.jpg': 45_000,
  'West/data.csv': 2_000,
  'Leer/info.txt': 700,
  'Nichts/': 0,
};

// Every tree keeps the four workers busy for at least two rounds of the storage's hold, so that the
// pages' once-a-second poll sees the upload running.
export const DROPPED = {
  'a.jpg': 25_000,
  'b.jpg': 25_100,
  'c.JPG': 25_200,
  'Teil 2/d.PNG': 26_000,
  'Teil 2/e.png': 26_100,
  'Teil 2/f.gif': 26_200,
  'Teil 2/g.tiff': 26_300,
  'Teil 2/h.jpeg': 26_400,
  'Teil 2/i.txt': 1_000,
};

/** Sizes the storage is told to refuse (cloud --storage-refuse-sizes); no other tree uses them. */
export const REFUSED_SIZES = [7001, 7002];

export const PARTLY_REFUSED = {
  'ok 1.jpg': 15_000,
  'refused 1.jpg': REFUSED_SIZES[0],
  'refused 2.png': REFUSED_SIZES[1],
  'ok 2.jpg': 15_100,
  'ok 3.jpg': 15_200,
  'ok 4.jpg': 15_300,
  'ok 5.jpg': 15_400,
  'ok 6.jpg': 15_500,
  'ok 7.jpg': 15_600,
  'ok 8.jpg': 15_700,
};

/**
 * Large enough for a speed to show and held long enough (four at a time, 2 s each) for a cancel, a
 * retry and a close of the window while it runs. Every size differs, so that an entry a cancel left
 * behind names its file.
 */
export const CANCELLED = Object.fromEntries(Array.from({ length: 16 }, (_, i) => [
  `${i < 8 ? 'Flug 1' : 'Flug 2'}/IMG_${String(i + 1).padStart(4, '0')}.jpg`, 1_500_000 + i,
]));

/** Under way (held as CANCELLED) when the window is closed and the pilot cancels and quits. */
export const QUIT = Object.fromEntries(Array.from({ length: 8 }, (_, i) => [`IMG_${String(i + 1).padStart(4, '0')}.jpg`, 1_600_000 + i]));

/**
 * Two flights under way (held as CANCELLED) when the program is killed; every size differs, so that an
 * entry the kill left behind names its file.
 */
export const KILLED = Object.fromEntries(Array.from({ length: 12 }, (_, i) => [
  `${i < 6 ? 'Flug Nord' : 'Flug Süd'}/IMG_${String(i + 1).padStart(4, '0')}.jpg`, 1_700_000 + i,
]));

/** Uploaded at once (once the storage no longer holds uploads): the run ends between two polls of the pages. */
export const QUICK = {
  'a.jpg': 9_001,
  'b.png': 9_002,
  'c.jpg': 9_003,
};

/**
 * A flaky storage: uploads of these sizes are refused (status) or have their connection reset
 * after `bytes` bytes of the body, each the first `times` times only, so that every file gets
 * through on a retry. No other tree uses these sizes.
 */
export const FLAKY_REFUSED = [
  { size: 12_001, status: 503, times: 1 },
  { size: 12_002, status: 503, times: 2 },
  { size: 12_003, status: 500, times: 1 },
];
export const FLAKY_RESET = [
  { size: 12_011, bytes: 4096, times: 1 },
  { size: 12_012, bytes: 4096, times: 2 },
  { size: 12_013, bytes: 0, times: 1 },
];

export const FLAKY = {
  'a refused once.jpg': FLAKY_REFUSED[0].size,
  'b refused twice.jpg': FLAKY_REFUSED[1].size,
  'c refused once.png': FLAKY_REFUSED[2].size,
  'Teil/d reset once.jpg': FLAKY_RESET[0].size,
  'Teil/e reset twice.JPG': FLAKY_RESET[1].size,
  'Teil/f reset before its body.jpeg': FLAKY_RESET[2].size,
  'Teil/g.jpg': 12_021,
  'h.jpg': 12_022,
};

/** The storage switches of the local cloud (cloud/up arguments) that these trees count on. */
export const STORAGE_SWITCHES = [
  '--storage-refuse-sizes',
  [...REFUSED_SIZES.map(String), ...FLAKY_REFUSED.map((r) => `${r.size}:${r.status}:${r.times}`)].join(','),
  '--storage-reset-sizes',
  FLAKY_RESET.map((r) => `${r.size}:${r.bytes}:${r.times}`).join(','),
];
