#!/usr/bin/python3
"""Ours against libcrypto, pair by pair: each pair's two benchmarks run
alternately (ours, then libcrypto, several rounds) on one pinned core, and
the ratio of the medians is printed as ours / libcrypto in speed (above 1
means ours is faster).

  bench/ratios.py build/release/bench/tirn_bench [--core 3] [--rounds 5] [--filter REGEX] [--cpu-time]
"""
import argparse
import json
import re
import statistics
import subprocess
import sys

# (label, our benchmark, libcrypto's benchmark)
PAIRS = [
    ("ECDSA P-256 sign", "BM_EcdsaSign_Tirn/256", "BM_EcdsaSign_OpenSSL/256"),
    ("P-256 key generation", "BM_EccKeyGen_Tirn", "BM_EccKeyGen_OpenSSL"),
    ("ECDH P-256", "BM_Ecdh_Tirn/256", "BM_Ecdh_OpenSSL/256"),
    ("ECDSA P-256 verify", "BM_EcdsaVerify_Tirn/256", "BM_EcdsaVerify_OpenSSL/256"),
    ("ECDSA P-384 sign", "BM_EcdsaSign_Tirn/384", "BM_EcdsaSign_OpenSSL/384"),
    ("ECDSA P-384 verify", "BM_EcdsaVerify_Tirn/384", "BM_EcdsaVerify_OpenSSL/384"),
    ("ECDH P-384", "BM_Ecdh_Tirn/384", "BM_Ecdh_OpenSSL/384"),
    ("ECDSA P-521 sign", "BM_EcdsaSign_Tirn/521", "BM_EcdsaSign_OpenSSL/521"),
    ("ECDSA P-521 verify", "BM_EcdsaVerify_Tirn/521", "BM_EcdsaVerify_OpenSSL/521"),
    ("ECDH P-521", "BM_Ecdh_Tirn/521", "BM_Ecdh_OpenSSL/521"),
    ("RSA-2048 sign", "BM_Rsa2048Sign_Tirn", "BM_Rsa2048Sign_OpenSSL"),
    ("RSA-2048 verify", "BM_Rsa2048Verify_Tirn", "BM_Rsa2048Verify_OpenSSL"),
    ("RSA-2048 OAEP decrypt", "BM_Rsa2048OaepDecrypt_Tirn", "BM_Rsa2048OaepDecrypt_OpenSSL"),
    ("ffdhe2048 key generation", "BM_DhKeyGen2048_Tirn", "BM_DhKeyGen2048_OpenSSL"),
    ("ffdhe2048 agreement", "BM_DhAgree2048_Tirn", "BM_DhAgree2048_OpenSSL"),
]


def run_one(binary, core, name, min_time, clock="real_time"):
    cmd = ["taskset", "-c", str(core), binary, "--benchmark_filter=^" + re.escape(name) + "$",
           "--benchmark_format=json", "--benchmark_min_time=" + min_time]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    runs = [b for b in json.loads(out)["benchmarks"] if b.get("run_type") == "iteration"]
    if not runs:
        sys.exit("no result for " + name)
    b = runs[0]
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[b.get("time_unit", "ns")]
    return b[clock] * scale


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--core", type=int, default=3)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--min-time", default="0.3")
    ap.add_argument("--filter", default="")
    ap.add_argument("--cpu-time", action="store_true", help="compare CPU time instead of wall time (a shared core)")
    args = ap.parse_args()
    pattern = re.compile(args.filter)
    print(f"{'operation':28} {'ours us':>10} {'libcrypto us':>13} {'ours/libcrypto':>15}")
    for label, ours, theirs in PAIRS:
        if not pattern.search(label):
            continue
        a, b = [], []
        for _ in range(args.rounds):
            clock = "cpu_time" if args.cpu_time else "real_time"
            a.append(run_one(args.binary, args.core, ours, args.min_time, clock))
            b.append(run_one(args.binary, args.core, theirs, args.min_time, clock))
        ma, mb = statistics.median(a), statistics.median(b)
        print(f"{label:28} {ma:10.1f} {mb:13.1f} {mb / ma:14.2f}x", flush=True)


if __name__ == "__main__":
    main()
