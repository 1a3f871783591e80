#!/usr/bin/env python3
"""Times zovarez-upload, raw parallel PUTs (one curl process) and rclone side by side on the same
generated data and the same nginx storage, verifies every run, and prints a Markdown report."""

import argparse
import datetime
import hashlib
import json
import math
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import link

DRONE = "d1000000-0000-4000-8000-000000000001"
MIB = 1024 * 1024
TOOLS = ("zovarez-upload", "curl", "rclone")
STORE_DIR = {"zovarez-upload": "zu", "curl": "curl", "rclone": "rclone"}


def log(text):
    print(text, file=sys.stderr, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def api_server(work, api_port, storage_port):
    return f"""
  server {{
    listen 127.0.0.1:{api_port};
    access_log {work}/api.log bench;
    default_type application/json;
    location = /v1alpha1/media {{
      if ($http_authorization !~ "^Bearer .") {{ return 401; }}
      return 201 '{{"url":"http://127.0.0.1:{storage_port}/store/zu/$request_id?X-Signature=$request_id","id":"$request_id"}}';
    }}
    location ~ ^/v1alpha1/media/[0-9a-f]+/upload$ {{
      if ($http_authorization !~ "^Bearer .") {{ return 401; }}
      return 200;
    }}
  }}"""


def nginx_conf(work, name, servers, modules="", workers=1):
    """One nginx instance: its own pid file and error log."""
    return f"""
{modules}
daemon off;
worker_processes {workers};
error_log {work}/nginx-{name}-error.log warn;
pid {work}/nginx-{name}.pid;
events {{ worker_connections 1024; }}
http {{
  log_format bench '$request_method $uri $status';
  client_body_temp_path {work}/store-tmp;
  proxy_temp_path {work}/nginx-tmp; fastcgi_temp_path {work}/nginx-tmp; uwsgi_temp_path {work}/nginx-tmp; scgi_temp_path {work}/nginx-tmp;
  keepalive_requests 1000000;
  keepalive_timeout 60s;
{servers}
}}
"""


def storage_server(work, storage_port):
    # WebDAV PUT (and PROPFIND/MKCOL for rclone); bodies are written to a temp file on the same file
    # system and renamed into place.
    return f"""
  server {{
    listen 127.0.0.1:{storage_port};
    access_log {work}/storage.log bench;
    location /store/ {{
      root {work};
      dav_methods PUT DELETE MKCOL;
      dav_ext_methods PROPFIND OPTIONS;
      create_full_put_path on;
      client_max_body_size 0;
    }}
  }}"""


def nginx_confs(work, storage_port, api_port, link_api_port, link_storage_port, shared, storage_workers=1):
    """The configurations to start, by name. The media API stand-in answers from nginx's own `return`,
    so it costs next to nothing; the create reply names a fresh object per request. The second API
    server is the one reached through the link: its replies name the storage behind the link.

    The media API and the storage are different services on different hosts: by default each has an
    nginx of its own, so that neither waits behind the other's requests in one worker's loop, and
    curl's PUTs and the tool's meet the same storage. `shared` puts all of it in one worker, as the
    bench did before 2027-01-03 (for comparisons with the figures of then). `storage_workers` above one
    is for a look at what the one worker of the storage costs both uploaders; the figures are taken
    with one."""
    dav = "load_module /usr/lib/nginx/modules/ngx_http_dav_ext_module.so;"
    storage = storage_server(work, storage_port)
    api = api_server(work, api_port, storage_port) + api_server(work, link_api_port, link_storage_port)
    if shared:
        return {"shared": nginx_conf(work, "shared", storage + api, dav)}
    return {"storage": nginx_conf(work, "storage", storage, dav, storage_workers), "api": nginx_conf(work, "api", api)}


def generate(root, folders, files_per_folder, size, seed):
    """Deterministic content; returns the sorted SHA-256 digests of the files."""
    rng = random.Random(seed)
    digests = []
    for f in range(folders):
        folder = root / f"flight-{f:02d}"
        folder.mkdir(parents=True)
        for i in range(files_per_folder):
            data = rng.randbytes(size)
            (folder / f"IMG_{i:05d}.JPG").write_bytes(data)
            digests.append(hashlib.sha256(data).hexdigest())
    return sorted(digests)


def generate_scan_tree(root, top, sub, files):
    for a in range(top):
        for b in range(sub):
            folder = root / f"d{a:02d}" / f"s{b:02d}"
            folder.mkdir(parents=True)
            for i in range(files):
                os.close(os.open(folder / f"IMG_{i:05d}.jpg", os.O_CREAT | os.O_WRONLY, 0o644))
    return top * sub * files


def timed(command, env=None, stdout=subprocess.DEVNULL, stderr_path=None):
    """Runs a command under /usr/bin/time; wall, CPU (user + system) seconds, peak RSS in KiB, exit status.

    time(1) gives hundredths of a second, too coarse for a scan of a tenth: the wall time is this
    process's clock around the run. The peak RSS must come from time(1): a direct child of this
    process would carry this process's own peak from before its exec."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as times:
        err = open(stderr_path, "w") if stderr_path else subprocess.DEVNULL
        try:
            start = time.perf_counter()
            status = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", times.name, *command],
                                    env=env, stdout=stdout, stderr=err).returncode
            wall = time.perf_counter() - start
        finally:
            if stderr_path:
                err.close()
        user, system, rss = times.read().split()[-3:]
    return {"wall": wall, "cpu": float(user) + float(system), "rss_kib": int(rss), "status": status}


# The field links of the link profiles: rate in bit/s each way, round trip in seconds.
FIELD_LINKS = ((100e6, 0.020), (100e6, 0.100), (100e6, 0.300), (20e6, 0.100), (1e9, 0.020))


def link_name(rate, rtt):
    unit = next((u for u, scale in (("Gbit/s", 1e9), ("Mbit/s", 1e6), ("kbit/s", 1e3)) if rate >= scale), "bit/s")
    scale = {"Gbit/s": 1e9, "Mbit/s": 1e6, "kbit/s": 1e3, "bit/s": 1}[unit]
    return f"{rate / scale:g} {unit}, {rtt * 1000:g} ms"


def parse_links(values):
    """--link values: RATE,RTT (100M,100ms) or "field" for the whole list."""
    links = []
    for value in values:
        if value == "field":
            links.extend(FIELD_LINKS)
            continue
        parts = value.split(",")
        if len(parts) != 2:
            raise SystemExit(f"--link {value}: expected RATE,RTT (like 100M,100ms) or field")
        try:
            links.append((link.parse_rate(parts[0]), link.parse_duration(parts[1])))
        except ValueError as error:
            raise SystemExit(f"--link {value}: {error}")
    return links


def link_file_count(rate, size, seconds, cap):
    """Enough files to keep the link busy for about `seconds`, at least two per worker, a multiple of four."""
    wanted = math.ceil(seconds * rate / 8 / size)
    return max(8, min(cap, math.ceil(wanted / 4) * 4))


class LinkEmulator:
    """bench/link.py in its own process: the API and the storage behind one shared link."""

    def __init__(self, rate, rtt, queue, forwards):
        command = [sys.executable, str(Path(__file__).with_name("link.py")), "--rate", f"{rate:.0f}",
                   "--rtt", f"{rtt * 1000:g}ms", "--queue", queue]
        for listen, target in forwards:
            command += ["--forward", f"{listen}:{target}"]
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            raise SystemExit("the link emulator did not start")

    def stats(self):
        self.process.stdin.write("stats\n")
        self.process.stdin.flush()
        return json.loads(self.process.stdout.readline())

    def stop(self):
        self.process.stdin.close()
        self.process.wait()


class Bench:
    def __init__(self, args):
        self.args = args
        self.tool = str(Path(args.tool).resolve())
        self.work = Path(tempfile.mkdtemp(prefix="zovarez-bench-"))
        self.storage_port = free_port()
        self.api_port = free_port()
        # Behind the link: nginx's second API server, and the emulator's fronts for it and the storage.
        self.link_api_port = free_port()
        self.link_front_api = free_port()
        self.link_front_storage = free_port()
        self.nginx = {}  # name -> its master process
        self.link = None
        self.link_ceiling = None

    # --- storage and media API stand-in ---
    def start_nginx(self):
        # nginx's workers drop to an unprivileged user: they must reach and write the store.
        self.work.chmod(0o755)
        for sub in ("store", "store-tmp", "nginx-tmp"):
            (self.work / sub).mkdir()
            (self.work / sub).chmod(0o1777)
        confs = nginx_confs(self.work, self.storage_port, self.api_port, self.link_api_port, self.link_front_storage,
                            shared=getattr(self.args, "shared_server", False),
                            storage_workers=getattr(self.args, "storage_workers", 1))
        for name, text in confs.items():
            conf = self.work / f"nginx-{name}.conf"
            conf.write_text(text)
            self.nginx[name] = subprocess.Popen(["nginx", "-c", str(conf), "-p", str(self.work)],
                                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.api_port), timeout=1).close()
                socket.create_connection(("127.0.0.1", self.storage_port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        errors = "".join(p.read_text() for p in self.work.glob("nginx-*-error.log"))
        raise SystemExit("nginx did not start: " + errors)

    def stop(self):
        if self.link:
            self.link.stop()
        for process in self.nginx.values():
            process.terminate()
        for process in self.nginx.values():
            process.wait()
        self.nginx = {}
        shutil.rmtree(self.work, ignore_errors=True)

    def nginx_cpu(self):
        """CPU seconds used so far by each nginx's workers, by name ("storage", "api"; or "shared")."""
        cpu = {}
        for name, process in self.nginx.items():
            total = 0
            children = Path(f"/proc/{process.pid}/task/{process.pid}/children").read_text().split()
            for pid in children:
                fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
                total += int(fields[11]) + int(fields[12])  # utime, stime
            cpu[name] = total / os.sysconf("SC_CLK_TCK")
        return cpu

    def clear_logs(self):
        for name in ("api.log", "storage.log"):
            os.truncate(self.work / name, 0)

    def log_lines(self, name):
        time.sleep(0.2)  # nginx logs a request just after its reply went out
        return (self.work / name).read_text().splitlines()

    # --- the three uploaders ---
    def command(self, tool, data, run_id, journal=None):
        storage_port = self.link_front_storage if self.link else self.storage_port
        api_port = self.link_front_api if self.link else self.api_port
        store = f"http://127.0.0.1:{storage_port}/store"
        if tool == "zovarez-upload":
            # Each run records into a journal of its own (so the next run does not skip what arrived);
            # ZOVAREZ_BENCH_JOURNAL=off measures the tool without one.
            if journal is None:
                journal = os.environ.get("ZOVAREZ_BENCH_JOURNAL", "on")
            journal = "off" if journal == "off" else str(self.work / f"journal-{run_id}.sqlite3")
            return [self.tool, "--folder", str(data), "--drone", DRONE, "--api", f"http://127.0.0.1:{api_port}",
                    "--journal", journal]
        if tool == "curl":
            config = self.work / f"curl-{run_id}.conf"
            with open(config, "w") as out:
                for n, path in enumerate(sorted(data.rglob("*.JPG"))):
                    out.write(f'upload-file = "{path}"\nurl = "{store}/curl/{n:06d}.jpg?X-Signature={n}"\n'
                              'output = "/dev/null"\n')
            return ["curl", "--parallel", "--parallel-immediate", "--parallel-max", "4", "-sS", "--fail",
                    "-H", "Content-Type: image/jpeg", "-H", "Expect:",
                    "-K", str(config)]
        return ["rclone", "copy", str(data), ":webdav:store/rclone", "--webdav-url", f"http://127.0.0.1:{storage_port}/",
                "--transfers", "4", "-q"]

    def run_once(self, tool, data, digests, run_id, journal=None):
        self.clear_logs()
        env = dict(os.environ, ZOVAREZ_TOKEN="bench-token", RCLONE_CONFIG=str(self.work / "rclone.conf"))
        err_path = self.work / f"{run_id}.err"
        command = self.command(tool, data, run_id, journal)
        servers_before = self.nginx_cpu()
        link_before = self.link.stats() if self.link else None
        result = timed(command, env=env, stderr_path=err_path)
        servers_after = self.nginx_cpu()
        result["servers_cpu"] = {name: servers_after[name] - servers_before[name] for name in servers_after}
        result["server_cpu"] = sum(result["servers_cpu"].values())
        if self.link:
            after = self.link.stats()
            result["link"] = {key: after[key] - link_before[key] for key in after if key != "priority"}
        if result["status"] != 0:
            raise SystemExit(f"{tool} failed ({result['status']}): {err_path.read_text()[-2000:]}")
        self.verify(tool, digests)
        for leftover in self.work.glob(f"journal-{run_id}.sqlite3*"):
            leftover.unlink()
        return result

    def verify(self, tool, digests):
        n = len(digests)
        prefix = f"/store/{STORE_DIR[tool]}/"
        puts = sum(1 for line in self.log_lines("storage.log")
                   if line.startswith("PUT " + prefix) and line.split()[-1] in ("200", "201", "204"))
        problems = []
        if puts != n:
            problems.append(f"{puts} PUTs")
        if tool == "zovarez-upload":
            api = self.log_lines("api.log")
            creates = sum(1 for line in api if line == "POST /v1alpha1/media 201")
            completes = sum(1 for line in api if line.startswith("POST /v1alpha1/media/") and line.endswith("/upload 200"))
            if creates != n:
                problems.append(f"{creates} creates")
            if completes != n:
                problems.append(f"{completes} completes")
        stored_dir = self.work / "store" / STORE_DIR[tool]
        stored = sorted(hashlib.sha256(p.read_bytes()).hexdigest() for p in stored_dir.rglob("*") if p.is_file())
        if stored != digests:
            problems.append(f"stored bytes differ ({len(stored)} objects)")
        if problems:
            raise SystemExit(f"{tool}: expected {n} of each, got " + ", ".join(problems))
        shutil.rmtree(stored_dir)

    def profile(self, name, data, digests, nbytes, rounds, tools):
        n = len(digests)
        results = {tool: [] for tool in tools}
        log(f"{name}: warm-up")
        for tool in tools:
            if tool != "rclone":  # rclone is slow on many files; its first round is counted as it is
                self.run_once(tool, data, digests, f"{name}-warm-{tool}")
        for r in range(rounds):
            order = tools if r % 2 == 0 else tuple(reversed(tools))
            for tool in order:
                results[tool].append(self.run_once(tool, data, digests, f"{name}-{r}-{tool}"))
                log(f"{name} round {r + 1}/{rounds}: {tool} {results[tool][-1]['wall']:.2f} s")
        return {"name": name, "files": n, "bytes": nbytes, "results": results}

    def many(self, counts, rounds):
        """zovarez-upload alone on many files of 1 KiB, the journal on and off in alternating order:
        what the tool's memory and time grow by per file."""
        results = []
        for count in counts:
            data = self.work / f"many-{count}"
            folders = max(1, count // 1000)
            log(f"many: generating {count:,} files of 1 KiB in {folders} folders")
            digests = generate(data, folders, count // folders, 1024, seed=3)
            runs = {"on": [], "off": []}
            for mode in ("on", "off"):
                self.run_once("zovarez-upload", data, digests, f"many-{count}-warm-{mode}", journal=mode)
            for r in range(rounds):
                for mode in (("on", "off") if r % 2 == 0 else ("off", "on")):
                    runs[mode].append(self.run_once("zovarez-upload", data, digests, f"many-{count}-{r}-{mode}", journal=mode))
                    log(f"many {count} round {r + 1}/{rounds}: journal {mode} {runs[mode][-1]['wall']:.2f} s, "
                        f"{runs[mode][-1]['cpu']:.2f} s CPU, {runs[mode][-1]['rss_kib'] / 1024:.1f} MiB")
            results.append({"files": count, "folders": folders, "runs": runs})
            shutil.rmtree(data)
        return results

    def link_profiles(self, links, sizes, rounds, tools):
        """Every tool through each link, on `sizes` MiB files. The data of one size is generated once; each
        profile hard-links as many files as its link needs into a folder of its own."""
        args = self.args
        results = []
        for size_mib in sizes:
            size = int(size_mib * MIB)
            counts = {l: link_file_count(l[0], size, args.link_seconds, args.link_max_files) for l in links}
            pool = self.work / f"link-pool-{size_mib:g}"
            total = max(counts.values())
            log(f"link profiles: generating {total} files of {size_mib:g} MiB")
            rng = random.Random(size_mib)
            sources = []
            pool.mkdir()
            for i in range(total):
                data = rng.randbytes(size)
                path = pool / f"IMG_{i:05d}.JPG"
                path.write_bytes(data)
                sources.append((path, hashlib.sha256(data).hexdigest()))
            if size == max(int(s * MIB) for s in sizes):
                self.measure_link_ceiling(sources, size)
            for rate, rtt in links:
                n = counts[(rate, rtt)]
                data = self.work / "link-data"
                for i, (path, _) in enumerate(sources[:n]):
                    folder = data / f"flight-{i % 2:02d}"  # two flights
                    folder.mkdir(parents=True, exist_ok=True)
                    os.link(path, folder / path.name)
                digests = sorted(d for _, d in sources[:n])
                self.link = LinkEmulator(rate, rtt, args.link_queue, [(self.link_front_api, self.link_api_port),
                                                                      (self.link_front_storage, self.storage_port)])
                try:
                    name = f"{link_name(rate, rtt)}, {size_mib:g} MiB"
                    runs = {tool: [] for tool in tools}
                    for r in range(rounds):
                        order = tools if r % 2 == 0 else tuple(reversed(tools))
                        for tool in order:
                            # A run id per profile: each zovarez-upload run records into a journal of its own.
                            run_id = f"link-{size_mib:g}-{rate:.0f}-{rtt * 1000:.0f}-{r}-{tool}"
                            runs[tool].append(self.run_once(tool, data, digests, run_id))
                            log(f"{name}, round {r + 1}/{rounds}: {tool} {runs[tool][-1]['wall']:.2f} s")
                finally:
                    self.link.stop()
                    self.link = None
                shutil.rmtree(data)
                results.append({"rate": rate, "rtt": rtt, "size": size, "files": n, "bytes": n * size, "results": runs})
            shutil.rmtree(pool)
        return results

    def measure_link_ceiling(self, sources, size, rounds=3):
        """The emulator's own limit: curl through a link far faster than loopback, without delay, paired
        with curl straight to the storage on the same files."""
        data = self.work / "link-data"
        data.mkdir()
        for path, _ in sources:
            os.link(path, data / path.name)
        digests = sorted(d for _, d in sources)
        pairs = []
        for r in range(rounds):
            direct = self.run_once("curl", data, digests, f"ceiling-{r}-direct")
            self.link = LinkEmulator(1e11, 0.0, self.args.link_queue, [(self.link_front_storage, self.storage_port)])
            try:
                through = self.run_once("curl", data, digests, f"ceiling-{r}-link")
                through["priority"] = self.link.stats()["priority"]
            finally:
                self.link.stop()
                self.link = None
            log(f"emulator ceiling, round {r + 1}/{rounds}: curl {direct['wall']:.2f} s straight, "
                f"{through['wall']:.2f} s through the emulator")
            pairs.append((direct, through))
        shutil.rmtree(data)
        self.link_ceiling = {"size": size, "files": len(sources), "pairs": pairs}

    def media_api_rate(self, count=5000):
        config = self.work / "api.conf"
        with open(config, "w") as out:
            for _ in range(count):
                out.write(f'url = "http://127.0.0.1:{self.api_port}/v1alpha1/media"\noutput = "/dev/null"\n')
        command = ["curl", "--parallel", "--parallel-max", "4", "-sS", "--fail", "-X", "POST", "-d", "{}",
                   "-H", "Authorization: Bearer bench", "-H", "Content-Type: application/json", "-K", str(config)]
        walls = [timed(command)["wall"] for _ in range(3)]
        return count / statistics.median(walls)

    def scan(self, rounds):
        root = self.work / "scan"
        log("scan: generating 100,000 files")
        n = generate_scan_tree(root, 10, 10, 1000)
        zu = [self.tool, "--scan-only", "--folder", str(root)]
        find = ["find", str(root), "-type", "f"]
        timed(zu), timed(find)  # warm-up: directory entries in the cache
        pairs = []
        for r in range(rounds):
            a = timed(zu)
            b = timed(find)
            if a["status"] != 0 or b["status"] != 0:
                raise SystemExit("scan failed")
            pairs.append((a, b))
        shutil.rmtree(root)
        return n, pairs


def median(values):
    return statistics.median(values)


def link_report(profiles, args):
    """One table per file size: each link, each tool."""
    lines = []
    for size in sorted({p["size"] for p in profiles}):
        rounds = len(next(iter(profiles[0]["results"].values())))
        lines.append(f"### Link profiles, {size / MIB:g} MiB files, {rounds} rounds (queue {args.link_queue})")
        lines.append("")
        lines.append("| link | files | tool | median s | utilisation | x floor | busy | wire MB up | gap per file, RTTs "
                     "| connections | emulator CPU s |")
        lines.append("|---|---|---|---|---|---|---|---|---|---|---|")
        for p in (p for p in profiles if p["size"] == size):
            res = p["results"]
            floor = res.get("curl")
            for tool, runs in res.items():
                wall = median([r["wall"] for r in runs])
                # Time ratio pair by pair (same round): this tool's time over the PUT-only floor's.
                ratio = f"{median([t['wall'] / f['wall'] for t, f in zip(runs, floor)]):.2f}" if floor else "-"
                data_seconds = p["bytes"] * 8 / p["rate"]
                # The time the link was not carrying file bytes, per file and worker slot, in round trips.
                gap = (wall - data_seconds) * 4 / p["files"] / p["rtt"]
                lines.append(
                    f"| {link_name(p['rate'], p['rtt'])} | {p['files']} | {tool} | {wall:.2f} | "
                    f"{data_seconds / wall:.2f} | {ratio} | {median([r['link']['up_busy'] / r['wall'] for r in runs]):.2f} | "
                    f"{median([r['link']['up_bytes'] for r in runs]) / 1e6:.1f} | {gap:.1f} | "
                    f"{median([r['link']['connections'] for r in runs]):.0f} | "
                    f"{median([r['link']['cpu'] for r in runs]):.2f} |")
        lines.append("")
    return lines


def many_report(many):
    """Peak RSS and time of zovarez-upload by file count, journal on and off; the growth per file."""
    lines = [f"### many: files of 1 KiB, zovarez-upload alone, {len(many[0]['runs']['on'])} rounds each", "",
             "| files | journal | median wall s | CPU s | CPU per file, us | peak RSS MB | on / off, wall (paired) | on / off, CPU (paired) |",
             "|---|---|---|---|---|---|---|---|"]
    peak = {}
    for m in many:
        for mode in ("on", "off"):
            runs = m["runs"][mode]
            rss = max(r["rss_kib"] for r in runs) * 1024 / 1e6
            peak[(m["files"], mode)] = rss
            cpu = median([r["cpu"] for r in runs])
            paired = ["-", "-"]
            if mode == "on":
                pairs = list(zip(runs, m["runs"]["off"]))
                paired = [f"{median([a['wall'] / b['wall'] for a, b in pairs]):.2f}",
                          f"{median([a['cpu'] / b['cpu'] for a, b in pairs]):.2f}"]
            lines.append(f"| {m['files']:,} | {mode} | {median([r['wall'] for r in runs]):.2f} | {cpu:.2f} | "
                         f"{cpu / m['files'] * 1e6:.0f} | {rss:.1f} | {paired[0]} | {paired[1]} |")
    lines.append("")
    counts = sorted({m["files"] for m in many})
    if len(counts) >= 2:
        low, high = counts[0], counts[-1]
        for mode in ("on", "off"):
            growth = (peak[(high, mode)] - peak[(low, mode)]) * 1e6 / (high - low)
            lines.append(f"Peak RSS growth {low:,} to {high:,} files, journal {mode}: {growth:.0f} bytes a file.")
        lines.append("")
    return lines


def servers_cpu(runs):
    """The storage's and the media API stand-in's median CPU seconds during the runs, as two cells."""
    if "shared" in runs[0]["servers_cpu"]:
        return f"{median([r['servers_cpu']['shared'] for r in runs]):.2f} (both) | (shared)"
    return " | ".join(f"{median([r['servers_cpu'][name] for r in runs]):.2f}" for name in ("storage", "api"))


def stand_in_text(shared, storage_workers=1):
    if shared:
        return "the storage and the media API stand-in in one nginx worker"
    if storage_workers != 1:
        return f"the storage ({storage_workers} workers) and the media API stand-in (one) each in an nginx of its own"
    return "the storage and the media API stand-in each in an nginx of its own (one worker each)"


def report(bench, profiles, scan, api_rate, started, links, many=None):
    lines = []
    load = os.getloadavg()
    lines.append(f"Run of {started:%Y-%m-%d %H:%M} UTC on {os.cpu_count()} cores "
                 f"(load average before: {bench.load_before[0]:.1f}, after: {load[0]:.1f}); "
                 f"{stand_in_text(bench.args.shared_server, bench.args.storage_workers)}; "
                 f"media API stand-in: {api_rate:,.0f} creates/s to one curl process with 4 connections.")
    lines.append("")
    for p in profiles:
        res = p["results"]
        lines.append(f"### {p['name']}: {p['files']} files, {p['bytes'] / MIB:.0f} MiB, "
                     f"{len(next(iter(res.values())))} rounds")
        lines.append("")
        lines.append("| tool | median wall s | MB/s | files/s | CPU s | storage CPU s | API CPU s | peak RSS MiB | x curl | x rclone |")
        lines.append("|---|---|---|---|---|---|---|---|---|---|")
        for tool, runs in res.items():
            wall = median([r["wall"] for r in runs])

            def ratio(other):
                if other not in res or other == tool:
                    return "1" if other == tool else "-"
                # Throughput ratio pair by pair (same round): other's time over this one's.
                return f"{median([o['wall'] / t['wall'] for t, o in zip(runs, res[other])]):.2f}"

            lines.append(f"| {tool} | {wall:.2f} | {p['bytes'] / 1e6 / wall:.0f} | {p['files'] / wall:.0f} | "
                         f"{median([r['cpu'] for r in runs]):.2f} | {servers_cpu(runs)} | "
                         f"{max(r['rss_kib'] for r in runs) / 1024:.1f} | "
                         f"{ratio('curl')} | {ratio('rclone')} |")
        lines.append("")
    if many:
        lines += many_report(many)
    if links:
        lines += link_report(links, bench.args)
    if bench.link_ceiling:
        c = bench.link_ceiling
        bits = c["files"] * c["size"] * 8
        direct = median([d["wall"] for d, _ in c["pairs"]])
        through = median([t["wall"] for _, t in c["pairs"]])
        lines.append(f"Emulator ceiling (curl, {c['files']} files of {c['size'] / MIB:g} MiB, {len(c['pairs'])} pairs): "
                     f"{bits / through / 1e9:.2f} Gbit/s through an unlimited link without delay, against "
                     f"{bits / direct / 1e9:.2f} Gbit/s straight to the storage; the emulator used "
                     f"{median([t['link']['cpu'] / t['wall'] for _, t in c['pairs']]):.0%} of one core "
                     f"(priority {c['pairs'][0][1]['priority']}).")
        lines.append("")
    if scan:
        n, pairs = scan
        zu = median([a["wall"] for a, _ in pairs])
        find = median([b["wall"] for _, b in pairs])
        lines.append(f"### scan: {n:,} files in 111 folders, {len(pairs)} rounds")
        lines.append("")
        lines.append("| command | median wall s | CPU s | peak RSS MiB | x find |")
        lines.append("|---|---|---|---|---|")
        lines.append(f"| zovarez-upload --scan-only | {zu:.3f} | {median([a['cpu'] for a, _ in pairs]):.3f} | "
                     f"{max(a['rss_kib'] for a, _ in pairs) / 1024:.1f} | "
                     f"{median([a['wall'] / b['wall'] for a, b in pairs]):.2f} |")
        lines.append(f"| find -type f | {find:.3f} | {median([b['cpu'] for _, b in pairs]):.3f} | "
                     f"{max(b['rss_kib'] for _, b in pairs) / 1024:.1f} | 1 |")
        lines.append("")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tool", required=True, help="the zovarez-upload executable")
    parser.add_argument("--rounds-large", type=int, default=7, help="counted rounds of the large profile (default 7)")
    parser.add_argument("--rounds-small", type=int, default=3,
                        help="counted rounds of the small profile (default 3; rclone takes about a minute each)")
    parser.add_argument("--scan-rounds", type=int, default=9)
    parser.add_argument("--profiles", help="comma-separated: large, small, scan, many (default large, small, scan; "
                                           "none with --link)")
    parser.add_argument("--many-files", default="10000,100000", help="file counts of the many profile (default 10000,100000)")
    parser.add_argument("--rounds-many", type=int, default=3, help="counted rounds of the many profile, each journal on and off")
    parser.add_argument("--link", action="append", default=[],
                        help="RATE,RTT (100M,100ms; 1G,20ms): every tool through an emulated link; 'field' for the "
                             "standard list (100M at 20, 100, 300 ms; 20M at 100 ms; 1G at 20 ms); repeatable")
    parser.add_argument("--link-sizes", default="1,8", help="file sizes of the link profiles, MiB (default 1,8)")
    parser.add_argument("--link-rounds", type=int, default=3, help="counted rounds of each link profile (default 3)")
    parser.add_argument("--link-seconds", type=float, default=4,
                        help="link time each link profile's data takes at full rate (default 4; at least 8 files)")
    parser.add_argument("--link-max-files", type=int, default=256, help="at most this many files per link profile")
    parser.add_argument("--link-queue", default="20ms", help="link time queued ahead of the wire before senders wait")
    parser.add_argument("--no-rclone", action="store_true", help="leave rclone out (quick runs)")
    parser.add_argument("--shared-server", action="store_true",
                        help="the storage and the media API stand-in in one nginx worker, as before 2027-01-03")
    parser.add_argument("--storage-workers", type=int, default=1,
                        help="nginx worker processes of the storage (default 1; more only to see what one costs)")
    parser.add_argument("--out", help="also write the report to this file")
    args = parser.parse_args()

    links = parse_links(args.link)
    try:
        link.parse_duration(args.link_queue)
    except ValueError as error:
        raise SystemExit(f"--link-queue: {error}")
    bench = Bench(args)
    bench.load_before = os.getloadavg()
    started = datetime.datetime.now(datetime.timezone.utc)
    wanted = (args.profiles if args.profiles is not None else "" if links else "large,small,scan").split(",")
    tools = tuple(t for t in TOOLS if not (args.no_rclone and t == "rclone"))
    profiles = []
    scan = None
    link_results = []
    many = None
    try:
        bench.start_nginx()
        api_rate = bench.media_api_rate()
        log(f"media API stand-in: {api_rate:,.0f} creates/s")
        if "large" in wanted:
            data = bench.work / "large"
            log("large: generating 48 files of 16 MiB")
            digests = generate(data, 4, 12, 16 * MIB, seed=1)
            profiles.append(bench.profile("large", data, digests, 48 * 16 * MIB, args.rounds_large, tools))
            shutil.rmtree(data)
        if "small" in wanted:
            data = bench.work / "small"
            log("small: generating 2,000 files of 64 KiB")
            digests = generate(data, 20, 100, 64 * 1024, seed=2)
            profiles.append(bench.profile("small", data, digests, 2000 * 64 * 1024, args.rounds_small, tools))
            shutil.rmtree(data)
        if "scan" in wanted:
            scan = bench.scan(args.scan_rounds)
        if "many" in wanted:
            many = bench.many([int(count) for count in args.many_files.split(",")], args.rounds_many)
        if links:
            sizes = [float(size) for size in args.link_sizes.split(",")]
            link_results = bench.link_profiles(links, sizes, args.link_rounds, tools)
    finally:
        bench.stop()
    text = report(bench, profiles, scan, api_rate, started, link_results, many)
    print(text)
    if args.out:
        Path(args.out).write_text(text + "\n")


if __name__ == "__main__":
    main()
