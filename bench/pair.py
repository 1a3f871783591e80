#!/usr/bin/env python3
"""Two builds of zovarez-upload (and curl's PUT-only floor) on the small profile, in rounds of
alternating order on the same data and nginx: median wall and CPU per file of each, and the paired
ratios. With --serve it only starts the servers on the small data and prints the command line, for
a profiler. Uses bench.py's set-up and checks; nginx must be installed (bench/run does that)."""

import argparse
import os
import shutil
import signal
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bench  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tool", action="append", default=[], metavar="NAME=PATH",
                        help="a build to time, repeatable (the first is the reference)")
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--no-curl", action="store_true")
    parser.add_argument("--serve", action="store_true", help="start the servers and wait; print the command line")
    parser.add_argument("--shared-server", action="store_true",
                        help="the storage and the media API stand-in in one nginx worker, as before 2027-01-03")
    parser.add_argument("--storage-workers", type=int, default=1,
                        help="nginx worker processes of the storage (default 1; more only to see what one costs)")
    args = parser.parse_args()
    # A kill ends it as Ctrl-C does: nginx is stopped and the data removed on the way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    tools = [tuple(t.split("=", 1)) for t in args.tool]
    if not tools:
        raise SystemExit("--tool NAME=PATH at least once")
    b = bench.Bench(argparse.Namespace(tool=tools[0][1], shared_server=args.shared_server,
                                       storage_workers=args.storage_workers))
    load_before = os.getloadavg()[0]
    try:
        b.start_nginx()
        data = b.work / "small"
        digests = bench.generate(data, 20, 100, 64 * 1024, seed=2)
        n = len(digests)
        if args.serve:
            print("ZOVAREZ_TOKEN=bench-token", " ".join(b.command("zovarez-upload", data, "serve")), flush=True)
            print(f"# stored objects land in {b.work}/store/zu; Ctrl-C or a kill ends", flush=True)
            while True:
                time.sleep(3600)
        names = [name for name, _ in tools] + ([] if args.no_curl else ["curl"])
        runs = {name: [] for name in names}

        def once(name, tag):
            if name == "curl":
                return b.run_once("curl", data, digests, tag)
            b.tool = str(Path(dict(tools)[name]).resolve())
            return b.run_once("zovarez-upload", data, digests, tag)

        for name in names:
            once(name, f"warm-{name}")
        for r in range(args.rounds):
            order = names if r % 2 == 0 else list(reversed(names))
            for name in order:
                runs[name].append(once(name, f"{r}-{name}"))
            bench.log(f"round {r + 1}/{args.rounds}: " +
                      ", ".join(f"{x} {runs[x][-1]['wall']:.3f} s {runs[x][-1]['cpu']:.2f} CPU" for x in names))
        ref = names[0]
        load_after = os.getloadavg()[0]
        print(f"{args.rounds} rounds of {n} files, load average {load_before:.1f} before, {load_after:.1f} after; "
              f"{bench.stand_in_text(args.shared_server, args.storage_workers)}")
        print("| build | median wall s | median CPU s | CPU us/file | x curl (paired) | wall / ref (paired) | CPU / ref (paired) "
              "| storage CPU s | API CPU s |")
        print("|---|---|---|---|---|---|---|---|---|")
        for name in names:
            r = runs[name]
            wall = statistics.median(x["wall"] for x in r)
            cpu = statistics.median(x["cpu"] for x in r)
            vs_curl = "-" if args.no_curl else f"{statistics.median(c['wall'] / x['wall'] for x, c in zip(r, runs['curl'])):.2f}"
            w = statistics.median(x["wall"] / y["wall"] for x, y in zip(r, runs[ref]))
            c = statistics.median(x["cpu"] / y["cpu"] for x, y in zip(r, runs[ref]))
            print(f"| {name} | {wall:.3f} | {cpu:.2f} | {cpu / n * 1e6:.0f} | {vs_curl} | {w:.2f} | {c:.2f} "
                  f"| {bench.servers_cpu(r)} |")
    except KeyboardInterrupt:
        pass
    finally:
        b.stop()
        shutil.rmtree(b.work, ignore_errors=True)


if __name__ == "__main__":
    main()
