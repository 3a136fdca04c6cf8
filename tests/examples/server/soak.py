#!/usr/bin/python3
"""Soak of the example server: malformed connections interleaved with valid
openssl s_client ones, against one server started with -i -x.

The server runs on 127.0.0.1 on a port it picks and reports through its ready
file, and is stopped by its pid; every wait is bounded. Every valid connection
must get the server's reply, the server must live through the run, and its
resident memory at the end must be within 1 MiB of what it was after the first
hundred connections. Prints the figures in one line:

    connections N, valid N (failed N), malformed N, rss after 100 N KiB, at end N KiB
"""

import argparse
import os
import random
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

REPLY = b"I hear you fa shizzle!"
READ_BOUND = 0.5   # seconds a malformed connection waits for the server's answer
STALL_BOUND = 0.05  # seconds a stalled connection holds still before it closes


def record(content_type, body, version=b"\x03\x03"):
    return bytes([content_type]) + version + struct.pack(">H", len(body)) + body


def extension(kind, body):
    return struct.pack(">HH", kind, len(body)) + body


def vector16(items):
    return struct.pack(">H", len(items)) + items


def client_hello(rng, extensions=None, groups=None, inflate=0):
    """A ClientHello offering TLS 1.2 and 1.3 with the usual extensions;
    groups overrides supported_groups, extensions are appended, inflate adds
    to the message's stated length."""
    groups = groups if groups is not None else [23, 24, 25, 256]
    suites = [0x1301, 0x1302, 0xC02B, 0xC02F, 0xC030, 0x009E]
    share = b"\x04" + rng.randbytes(64)
    exts = b"".join([
        extension(10, vector16(b"".join(struct.pack(">H", g) for g in groups))),
        extension(11, b"\x01\x00"),
        extension(13, vector16(b"".join(struct.pack(">H", s) for s in (0x0403, 0x0804, 0x0401)))),
        extension(23, b""),
        extension(43, b"\x04\x03\x04\x03\x03"),
        extension(51, vector16(struct.pack(">HH", 23, len(share)) + share)),
    ]) + (extensions or b"")
    body = (b"\x03\x03" + rng.randbytes(32) + b"\x20" + rng.randbytes(32) +
            vector16(b"".join(struct.pack(">H", s) for s in suites)) + b"\x01\x00" + vector16(exts))
    return b"\x01" + struct.pack(">I", len(body) + inflate)[1:] + body


def records(message, version=b"\x03\x01"):
    """A handshake message cut into records of at most 16384 bytes."""
    return b"".join(record(22, message[i:i + 16384], version) for i in range(0, len(message), 16384))


# The malformed kinds: each gives the bytes to send and whether to stall.
def random_bytes(rng):
    return rng.randbytes(rng.randint(1, 4000)), False


def truncated_record(rng):
    hello = records(client_hello(rng))
    return hello[:rng.randint(1, len(hello) - 1)], False


def oversized_record(rng):
    return record(22, rng.randbytes(rng.randint(16385 + 2048, 40000)))[:5] + rng.randbytes(20000), False


def inflated_length(rng):
    return records(client_hello(rng, inflate=rng.choice([1, 100, 70000, 0xFFFFFF]))), False


def alert_mid_handshake(rng):
    return records(client_hello(rng)) + record(21, bytes([rng.choice([1, 2]), rng.choice([0, 10, 40, 80])])), False


def many_extensions(rng):
    extra = b"".join(extension(0x5000 + i, b"") for i in range(rng.randint(2000, 3500)))
    return records(client_hello(rng, extensions=extra)), False


def many_groups(rng):
    return records(client_hello(rng, groups=[rng.randint(0, 0xFFFF) for _ in range(rng.randint(2000, 5000))])), False


def stall_mid_record(rng):
    hello = records(client_hello(rng))
    return hello[:rng.randint(1, len(hello) - 1)], True


KINDS = [random_bytes, truncated_record, oversized_record, inflated_length, alert_mid_handshake, many_extensions,
         many_groups, stall_mid_record]


def malformed(port, kind, rng):
    data, stall = kind(rng)
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.settimeout(READ_BOUND)
        try:
            s.sendall(data)
            if stall:
                time.sleep(STALL_BOUND)
                return
            s.shutdown(socket.SHUT_WR)
            while s.recv(65536):
                pass
        except OSError:  # timed out, or the server closed first
            pass


def valid(port, certs, version):
    cmd = ["openssl", "s_client", "-connect", "127.0.0.1:%d" % port, version, "-quiet",
           "-cert", os.path.join(certs, "client-cert.pem"), "-key", os.path.join(certs, "client-key.pem"),
           "-CAfile", os.path.join(certs, "ca-cert.pem")]
    try:
        run = subprocess.run(cmd, input=b"soak hello", capture_output=True, timeout=20)
    except subprocess.TimeoutExpired:
        return False
    return run.returncode == 0 and REPLY in run.stdout


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def start(server, root, scratch):
    ready = os.path.join(scratch, "ready")
    log = open(os.path.join(scratch, "server.log"), "wb")
    proc = subprocess.Popen([server, "-v", "d", "-i", "-x", "-p", "0", "-R", ready], cwd=root,
                            stdout=subprocess.DEVNULL, stderr=log)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and proc.poll() is None:
        if os.path.exists(ready) and os.path.getsize(ready) > 0:
            with open(ready) as f:
                return proc, int(f.read().split()[0])
        time.sleep(0.05)
    stop(proc)
    sys.exit("the server did not report a port")


def stop(proc):
    if proc.poll() is None:
        os.kill(proc.pid, signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.kill(proc.pid, signal.SIGKILL)
            proc.wait(timeout=10)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--server", required=True)
    p.add_argument("--root", required=True, help="the project root (certs/)")
    p.add_argument("--connections", type=int, default=1000)
    p.add_argument("--valid-every", type=int, default=10, help="every Nth connection is a valid one")
    p.add_argument("--seed", type=int, default=25)
    p.add_argument("--max-growth-kib", type=int, default=1024,
                   help="allowed growth of resident memory after the first hundred connections; -1: not checked "
                        "(a sanitizer's quarantine grows it)")
    args = p.parse_args()
    if subprocess.run(["sh", "-c", "command -v openssl"], capture_output=True).returncode != 0:
        print("openssl is needed for the valid connections: soak skipped")
        return 77
    rng = random.Random(args.seed)
    certs = os.path.join(args.root, "certs")
    with tempfile.TemporaryDirectory(prefix="i25-soak-") as scratch:
        proc, port = start(args.server, args.root, scratch)
        counts = {"valid": 0, "failed": 0, "malformed": 0}
        rss100 = -1
        try:
            for n in range(1, args.connections + 1):
                if n % args.valid_every == 0:
                    counts["valid"] += 1
                    if not valid(port, certs, "-tls1_3" if n % (2 * args.valid_every) == 0 else "-tls1_2"):
                        counts["failed"] += 1
                        print("valid connection %d failed" % n)
                else:
                    counts["malformed"] += 1
                    malformed(port, KINDS[n % len(KINDS)], rng)
                if proc.poll() is not None:
                    break
                if n == 100:
                    rss100 = rss_kib(proc.pid)
            alive = proc.poll() is None
            rss_end = rss_kib(proc.pid) if alive else -1
        finally:
            stop(proc)
        print("connections %d, valid %d (failed %d), malformed %d, rss after 100 %d KiB, at end %d KiB" %
              (counts["valid"] + counts["malformed"], counts["valid"], counts["failed"], counts["malformed"],
               rss100, rss_end))
        if not alive:
            print("the server died with status %s" % proc.returncode)
            with open(os.path.join(scratch, "server.log"), "rb") as f:
                sys.stdout.write(f.read().decode(errors="replace")[-4000:])
            return 1
        if counts["failed"]:
            return 1
        if args.max_growth_kib >= 0 and rss100 >= 0 and rss_end - rss100 > args.max_growth_kib:
            print("resident memory grew by %d KiB" % (rss_end - rss100))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
