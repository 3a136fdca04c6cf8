#!/usr/bin/python3
"""Bulk over real sockets on 127.0.0.1, whole processes: the example server
and client with -B (the client writes blocks of 16 KiB and reads each back
from the server) beside openssl s_server and s_client moving the same bytes
each way (both fed through pipes, both reading until the other's bytes are
in). Wall time from start to the last byte and the user+system CPU of both
processes; the runs alternate and the medians are printed. Ours has one
block in flight at a time and openssl streams both ways at once, so the wall
figure favours openssl; bytes per CPU second compare the libraries.

Not part of the test suite. Every wait is bounded, every process is stopped
by its own pid.

    bench/tls/socket_bulk.py [--build build/release] [--mib 64] [--runs 5] [--cores 3,4]
"""
import argparse
import os
import pathlib
import selectors
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
BLOCK = 16384
DEADLINE = 60.0

SUITES = {
    # name: (version flag of ours, our suite, libssl's flags)
    "TLS13-AES128-GCM-SHA256": ("4", ["-tls1_3", "-ciphersuites", "TLS_AES_128_GCM_SHA256"]),
    "TLS13-AES256-GCM-SHA384": ("4", ["-tls1_3", "-ciphersuites", "TLS_AES_256_GCM_SHA384"]),
    "TLS13-CHACHA20-POLY1305-SHA256": ("4", ["-tls1_3", "-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"]),
    "ECDHE-ECDSA-AES128-SHA256": ("3", ["-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA256"]),
}


def pinned(core, argv):
    return ["taskset", "-c", core] + argv if core else argv


def reap(proc, limit):
    """Waits boundedly for a child by its pid; its rusage, or None."""
    end = time.monotonic() + limit
    while True:
        pid, status, ru = os.wait4(proc.pid, os.WNOHANG)
        if pid == proc.pid:
            proc.returncode = os.waitstatus_to_exitcode(status)
            return ru
        if time.monotonic() > end:
            return None
        time.sleep(0.005)


def stop(proc):
    """Stops one child by its own pid; its rusage."""
    if proc.returncode is not None:
        return proc.rusage
    os.kill(proc.pid, signal.SIGTERM)
    ru = reap(proc, 5)
    if ru is None:
        os.kill(proc.pid, signal.SIGKILL)
        ru = reap(proc, 5)
    proc.rusage = ru
    return ru


def start(argv, **kw):
    proc = subprocess.Popen(argv, cwd=ROOT, **kw)
    proc.rusage = None
    return proc


def cpu(ru):
    return ru.ru_utime + ru.ru_stime if ru else float("nan")


def wait_file(path, limit=10.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            text = path.read_text().strip()
            if text:
                return int(text)
        except (FileNotFoundError, ValueError):
            pass
        time.sleep(0.01)
    return None


def listening_port(pid, limit=10.0):
    """The TCP port a process listens on, from its own socket inodes."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        inodes = set()
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                link = os.readlink(f"/proc/{pid}/fd/{fd}")
                if link.startswith("socket:["):
                    inodes.add(link[8:-1])
            for line in pathlib.Path(f"/proc/{pid}/net/tcp").read_text().splitlines()[1:]:
                f = line.split()
                if f[3] == "0A" and f[9] in inodes:
                    return int(f[1].split(":")[1], 16)
        except (FileNotFoundError, ProcessLookupError, PermissionError):
            pass
        time.sleep(0.01)
    return None


def run_ours(args, suite, nbytes, scratch):
    version, _ = SUITES[suite]
    ready = pathlib.Path(scratch) / "ready"
    ready.unlink(missing_ok=True)
    log = pathlib.Path(scratch) / "client.out"
    build = pathlib.Path(args.build)
    tls = ["-v", version, "-l", suite]
    server = start(pinned(args.server_core, [str(build / "server"), "-p", "0", "-R", str(ready), "-d",
                                             "-c", "certs/server-ecc.pem", "-k", "certs/ecc-key.pem",
                                             "-B", str(nbytes)] + tls),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    client = None
    try:
        port = wait_file(ready)
        if port is None:
            raise RuntimeError("our server reported no port")
        begin = time.monotonic()
        with open(log, "wb") as out:
            client = start(pinned(args.client_core, [str(build / "client"), "-h", "127.0.0.1", "-p", str(port),
                                                     "-x", "-B", str(nbytes)] + tls),
                           stdout=out, stderr=subprocess.STDOUT)
        client.rusage = reap(client, DEADLINE)
        wall = time.monotonic() - begin
        server.rusage = reap(server, 10)
        text = log.read_text(errors="replace")
        if client.returncode != 0 or "Benchmark" not in text:
            raise RuntimeError("our client failed: " + text[-400:])
        return wall, cpu(server.rusage), cpu(client.rusage)
    finally:
        for p in (client, server):
            if p is not None:
                stop(p)


def run_libssl(args, suite, nbytes, scratch):
    _, flags = SUITES[suite]
    data = os.urandom(nbytes)
    common = ["-quiet", "-groups", "P-256"] + flags
    server = start(pinned(args.server_core, ["openssl", "s_server", "-accept", "127.0.0.1:0", "-naccept", "1",
                                             "-cert", "certs/server-ecc.pem", "-key", "certs/ecc-key.pem",
                                             "-no_ticket"] + common),
                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    client = None
    try:
        port = listening_port(server.pid)
        if port is None:
            raise RuntimeError("s_server is not listening")
        begin = time.monotonic()
        client = start(pinned(args.client_core, ["openssl", "s_client", "-connect", f"127.0.0.1:{port}",
                                                 "-CAfile", "certs/ca-cert.pem", "-verify_return_error",
                                                 "-no_ign_eof"] + common),
                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        # Both directions at once, as the pipes allow; stdin stays open
        # until every byte has arrived on both sides.
        sel = selectors.DefaultSelector()
        todo = {server.stdin.fileno(): memoryview(data), client.stdin.fileno(): memoryview(data)}
        got = {server.stdout.fileno(): 0, client.stdout.fileno(): 0}
        for fd in todo:
            os.set_blocking(fd, False)
            sel.register(fd, selectors.EVENT_WRITE)
        for fd in got:
            sel.register(fd, selectors.EVENT_READ)
        end = begin + DEADLINE
        while min(got.values()) < nbytes:
            if time.monotonic() > end:
                raise RuntimeError(f"libssl run timed out with {got}")
            for key, _ in sel.select(timeout=1.0):
                fd = key.fd
                if fd in todo:
                    n = os.write(fd, todo[fd][:1 << 20])
                    todo[fd] = todo[fd][n:]
                    if not todo[fd]:
                        sel.unregister(fd)
                else:
                    chunk = os.read(fd, 1 << 20)
                    if not chunk:
                        raise RuntimeError("an openssl end closed early")
                    got[fd] += len(chunk)
        wall = time.monotonic() - begin
        return wall, cpu(stop(server)), cpu(stop(client))
    finally:
        for p in (client, server):
            if p is not None:
                stop(p)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=str(ROOT / "build" / "release"))
    ap.add_argument("--mib", type=int, default=64)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--cores", default="", help="server,client cores for taskset")
    ap.add_argument("--suite", action="append", choices=sorted(SUITES))
    args = ap.parse_args()
    cores = args.cores.split(",") if args.cores else ["", ""]
    args.server_core, args.client_core = cores[0], cores[-1]
    nbytes = args.mib << 20
    suites = args.suite or list(SUITES)
    print(f"{args.mib} MiB each way; medians of {args.runs} alternating runs")
    print(f"{'suite':32} {'lib':7} {'wall s':>8} {'MiB/s':>8} {'srv cpu':>8} {'cli cpu':>8}"
          "   ours/libssl: MiB/s, bytes per CPU second")
    with tempfile.TemporaryDirectory(prefix="i24-socket-") as scratch:
        for suite in suites:
            runs = {"tirn": [], "libssl": []}
            for _ in range(args.runs):
                runs["tirn"].append(run_ours(args, suite, nbytes, scratch))
                runs["libssl"].append(run_libssl(args, suite, nbytes, scratch))
            med = {lib: [statistics.median(col) for col in zip(*r)] for lib, r in runs.items()}
            for lib in ("tirn", "libssl"):
                wall, scpu, ccpu = med[lib]
                cpu_ratio = (med["libssl"][1] + med["libssl"][2]) / (med["tirn"][1] + med["tirn"][2])
                extra = f"   {med['libssl'][0] / med['tirn'][0]:.2f} {cpu_ratio:.2f}" if lib == "libssl" else ""
                print(f"{suite:32} {lib:7} {wall:8.3f} {2 * args.mib / wall:8.1f} {scpu:8.3f} {ccpu:8.3f}{extra}")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
