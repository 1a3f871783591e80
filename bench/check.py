"""The check before the upload on 10,000 small JPEGs with EXIF: `zovarez-upload --check`, warm cache.

Some images have no GPS position, a few are cut short, a few are copied twice; the counts the tool
reports are verified against what was generated.
"""
import argparse
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def tiff_exif(latitude, longitude, date_time):
    """A little-endian TIFF structure with IFD0 (make, model), an EXIF and a GPS directory."""
    def ascii(tag, text):
        value = text.encode() + b"\0"
        return (tag, 2, len(value), value)

    def rationals(tag, pairs):
        return (tag, 5, len(pairs), b"".join(struct.pack("<II", n, d) for n, d in pairs))

    def dms(tag, degrees):
        degrees = abs(degrees)
        d = int(degrees)
        minutes = (degrees - d) * 60
        m = int(minutes)
        return rationals(tag, [(d, 1), (m, 1), (round((minutes - m) * 60 * 10000), 10000)])

    def directory(entries, at):
        head = struct.pack("<H", len(entries))
        values = b""
        values_at = at + 2 + 12 * len(entries) + 4
        for tag, kind, count, value in entries:
            if len(value) <= 4:
                head += struct.pack("<HHI", tag, kind, count) + value.ljust(4, b"\0")
            else:
                head += struct.pack("<HHII", tag, kind, count, values_at + len(values))
                values += value + (b"\0" if len(value) % 2 else b"")
        return head + struct.pack("<I", 0) + values

    exif = [ascii(0x9003, date_time), ascii(0x9011, "+01:00")]
    gps = [(0x0000, 1, 4, bytes([2, 3, 0, 0]))]
    if latitude is not None:
        gps += [ascii(0x0001, "N"), dms(0x0002, latitude), ascii(0x0003, "E"), dms(0x0004, longitude),
                (0x0005, 1, 1, b"\0"), rationals(0x0006, [(12000, 100)])]

    def ifd0(exif_at, gps_at):
        return [ascii(0x010F, "Bench"), ascii(0x0110, "Survey 1"), (0x8769, 4, 1, struct.pack("<I", exif_at)),
                (0x8825, 4, 1, struct.pack("<I", gps_at))]

    first = 8
    exif_at = first + len(directory(ifd0(0, 0), first))
    gps_at = exif_at + len(directory(exif, exif_at))
    return (b"II*\0" + struct.pack("<I", first) + directory(ifd0(exif_at, gps_at), first) +
            directory(exif, exif_at) + directory(gps, gps_at))


def jpeg(rng, latitude, longitude, date_time, scan_bytes):
    def segment(marker, body):
        return bytes([0xFF, marker]) + struct.pack(">H", len(body) + 2) + body

    scan = bytes(rng.randrange(0xFF) for _ in range(scan_bytes))
    return (b"\xFF\xD8" + segment(0xE1, b"Exif\0\0" + tiff_exif(latitude, longitude, date_time)) +
            segment(0xC0, bytes([8]) + struct.pack(">HH", 3000, 4000) + bytes([1, 1, 0x11, 0])) +
            segment(0xDA, bytes([1, 1, 0, 0, 63, 0])) + scan + b"\xFF\xD9")


def generate(root, flights, per_flight, seed):
    """Returns the expected counts: images, without GPS, cut short, copies."""
    rng = random.Random(seed)
    expected = {"images": 0, "no-position": 0, "damaged": 0, "duplicate": 0}
    made = []
    without_gps = set()
    for f in range(flights):
        folder = root / f"flight-{f:02d}"
        folder.mkdir(parents=True)
        for i in range(per_flight):
            no_gps = rng.random() < 0.05
            seconds = f * 600 + i
            date_time = f"2026:12:15 {9 + seconds // 3600:02d}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"
            data = jpeg(rng, None if no_gps else 45.46 + i * 1e-5, 9.19 + f * 1e-3, date_time, rng.randrange(2000, 3000))
            path = folder / f"DJI_{i:04d}.JPG"
            path.write_bytes(data)
            made.append(path)
            expected["images"] += 1
            if no_gps:
                without_gps.add(path)
    # A few cut short (a card pulled too early): their position and time stay readable.
    for path in rng.sample(made, 20):
        data = path.read_bytes()
        path.write_bytes(data[: len(data) // 2 + 200])
        expected["damaged"] += 1
        made.remove(path)
        without_gps.discard(path)  # a damaged image is reported as damaged only
    expected["no-position"] = len(without_gps)
    # A few copied twice, into a folder of their own ("the card copied again").
    copies = root / "copied-again"
    copies.mkdir()
    for n, path in enumerate(rng.sample(made, 20)):
        shutil.copyfile(path, copies / f"copy-{n:02d}-{path.name}")
        expected["images"] += 1
        expected["duplicate"] += 1
        expected["no-position"] += path in without_gps  # the copy has no position either
    return expected


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--flights", type=int, default=20)
    parser.add_argument("--per-flight", type=int, default=499)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="zovarez-check-bench-") as work:
        root = Path(work) / "survey"
        expected = generate(root, args.flights, args.per_flight, seed=7)
        command = [args.tool, "--check", "--folder", str(root)]
        subprocess.run(command, stdout=subprocess.DEVNULL)  # warm-up: the files in the page cache
        times = []
        for _ in range(args.rounds):
            started = time.perf_counter()
            done = subprocess.run(command, stdout=subprocess.PIPE, text=True)
            times.append(time.perf_counter() - started)
            if done.returncode != 1:
                sys.exit(f"--check ended with {done.returncode}, expected 1 (problems found)")
        lines = done.stdout.splitlines()
        found = {kind: sum(1 for line in lines if line.startswith("  ") and marker in line)
                 for kind, marker in (("no-position", "no position"), ("damaged", "damaged ("), ("duplicate", "duplicate of"))}
        last = lines[-1]
        ok = all(found[kind] == expected[kind] for kind in found) and last.startswith(f"checked: {expected['images']} images")
        print(f"images {expected['images']} (expected problems: {expected['no-position']} without position, "
              f"{expected['damaged']} cut short, {expected['duplicate']} copies; reported: {found})")
        print(f"load average {os.getloadavg()[0]:.1f}; {args.rounds} rounds, warm cache")
        print(f"zovarez-upload --check: median {statistics.median(times):.3f} s, min {min(times):.3f} s, max {max(times):.3f} s")
        print(f"tool's own figure: {last}")
        if not ok:
            sys.exit("the reported problems differ from the generated ones")


if __name__ == "__main__":
    main()
