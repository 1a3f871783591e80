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

// Images with EXIF, for the check before the upload: a little-endian TIFF structure in a JPEG's
// APP1 segment, a frame header, a scan of random bytes below 0xFF and the end marker.
function exifJpeg({ latitude, longitude, time }, scanBytes) {
  const u16 = (v) => Buffer.from([v & 0xff, (v >> 8) & 0xff]);
  const u32 = (v) => { const b = Buffer.alloc(4); b.writeUInt32LE(v); return b; };
  const ascii = (tag, text) => ({ tag, type: 2, count: text.length + 1, value: Buffer.from(`${text}\0`, 'latin1') });
  const rationals = (tag, pairs) => ({ tag, type: 5, count: pairs.length, value: Buffer.concat(pairs.flatMap(([n, d]) => [u32(n), u32(d)])) });
  const dms = (tag, degrees) => {
    const d = Math.floor(Math.abs(degrees));
    const minutes = (Math.abs(degrees) - d) * 60;
    const m = Math.floor(minutes);
    return rationals(tag, [[d, 1], [m, 1], [Math.round((minutes - m) * 60 * 10000), 10000]]);
  };
  const directory = (entries, at) => {
    const head = [u16(entries.length)];
    const values = [];
    let valuesAt = at + 2 + 12 * entries.length + 4;
    for (const { tag, type, count, value } of entries) {
      head.push(u16(tag), u16(type), u32(count));
      if (value.length <= 4) {
        head.push(Buffer.concat([value, Buffer.alloc(4 - value.length)]));
      } else {
        head.push(u32(valuesAt));
        const padded = value.length % 2 ? Buffer.concat([value, Buffer.alloc(1)]) : value;
        values.push(padded);
        valuesAt += padded.length;
      }
    }
    return Buffer.concat([...head, u32(0), ...values]);
  };
  const exif = time ? [ascii(0x9003, time), ascii(0x9011, '+01:00')] : [];
  const gps = [{ tag: 0, type: 1, count: 4, value: Buffer.from([2, 3, 0, 0]) }];
  if (latitude !== undefined) {
    gps.push(ascii(1, 'N'), dms(2, latitude), ascii(3, 'E'), dms(4, longitude));
  }
  const ifd0 = (exifAt, gpsAt) => [ascii(0x010f, 'Kestrel'), ascii(0x0110, 'A2'),
    { tag: 0x8769, type: 4, count: 1, value: u32(exifAt) }, { tag: 0x8825, type: 4, count: 1, value: u32(gpsAt) }];
  const exifAt = 8 + directory(ifd0(0, 0), 8).length;
  const gpsAt = exifAt + directory(exif, exifAt).length;
  const tiff = Buffer.concat([Buffer.from('II*\0', 'latin1'), u32(8), directory(ifd0(exifAt, gpsAt), 8), directory(exif, exifAt), directory(gps, gpsAt)]);
  const segment = (marker, body) => Buffer.concat([Buffer.from([0xff, marker, (body.length + 2) >> 8, (body.length + 2) & 0xff]), body]);
  const scan = randomBytes(scanBytes).map((b) => (b === 0xff ? 0xfe : b));
  return Buffer.concat([Buffer.from([0xff, 0xd8]), segment(0xe1, Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff])),
    segment(0xc0, Buffer.from([8, 0x0b, 0xb8, 0x0f, 0xa0, 1, 1, 0x11, 0])), segment(0xda, Buffer.from([1, 1, 0, 0, 63, 0])),
    scan, Buffer.from([0xff, 0xd9])]);
}

/**
 * Two flights of images with EXIF and one problem of each kind: no position, no capture time, cut
 * short, far smaller than its flight, a copy of another. `accepted` holds the images without
 * problems (what "leave them out" uploads), `problems` the others with their expected reasons.
 */
export function writeCheckedTree(root) {
  const files = [];
  const problems = [];
  const write = (relative, bytes, problem) => {
    const file = path.join(root, relative);
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, bytes);
    const entry = {
      path: file, folder: path.dirname(file), size: bytes.length, accepted: !problem, extension: extensionOf(file),
      sha256: createHash('sha256').update(bytes).digest('hex'),
    };
    files.push(entry);
    if (problem) problems.push({ path: relative, problem });
    return bytes;
  };
  const shot = (flight, i) => ({
    latitude: 45.4642 + (flight === 'Nord' ? 0 : -0.004) + Math.floor(i / 3) * 0.0004,
    longitude: 9.19 + (Math.floor(i / 3) % 2 ? 2 - (i % 3) : i % 3) * 0.0006,
    time: `2026:12:15 ${flight === 'Nord' ? 10 : 11}:0${Math.floor(i / 6)}:${String((i % 6) * 9).padStart(2, '0')}`,
  });
  let first;
  for (const flight of ['Nord', 'Sud']) {
    for (let i = 0; i < 6; i += 1) {
      const bytes = write(`${flight}/DJI_${String(i).padStart(4, '0')}.JPG`, exifJpeg(shot(flight, i), 30_000 + i * 100));
      first ??= bytes;
    }
  }
  write('Nord/DJI_0006.JPG', exifJpeg({ time: shot('Nord', 6).time }, 30_600), 'no position');
  write('Nord/DJI_0007.JPG', exifJpeg({ ...shot('Nord', 7), time: undefined }, 30_700), 'no capture time');
  write('Sud/DJI_0006.JPG', exifJpeg(shot('Sud', 6), 30_800).subarray(0, 20_000), 'damaged (cut short)');
  write('Sud/DJI_0007.JPG', exifJpeg(shot('Sud', 7), 2_000), 'damaged (far smaller than the rest of its flight)');
  write('Sud/Kopie DJI_0000.JPG', first, 'a copy of Nord/DJI_0000.JPG');
  return { root, files, accepted: files.filter((f) => f.accepted), problems };
}
