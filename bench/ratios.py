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

# The symmetric rows: AEADs by message size, digests, and (in tirn_bench_tls) TLS 1.3 bulk.
for _size in (16384, 1024, 64):
    for _op, _ours, _theirs in (
            ("AES-128-GCM seal", "GcmTirn/BM_Aes128GcmEncrypt_Tirn", "GcmOpenssl/BM_Aes128GcmEncrypt_OpenSSL"),
            ("AES-128-GCM open", "GcmTirn/BM_Aes128GcmDecrypt_Tirn", "GcmOpenssl/BM_Aes128GcmDecrypt_OpenSSL"),
            ("AES-256-GCM seal", "GcmTirn/BM_Aes256GcmEncrypt_Tirn", "GcmOpenssl/BM_Aes256GcmEncrypt_OpenSSL"),
            ("AES-256-GCM open", "GcmTirn/BM_Aes256GcmDecrypt_Tirn", "GcmOpenssl/BM_Aes256GcmDecrypt_OpenSSL"),
            ("ChaCha20-Poly1305 seal", "ChaChaPolyTirn/BM_ChaCha20Poly1305_Tirn",
             "ChaChaPolyOpenssl/BM_ChaCha20Poly1305_OpenSSL"),
            ("ChaCha20-Poly1305 open", "ChaChaPolyTirn/BM_ChaCha20Poly1305Open_Tirn",
             "ChaChaPolyOpenssl/BM_ChaCha20Poly1305Open_OpenSSL")):
        PAIRS.append((f"{_op} {_size} B", f"{_ours}/{_size}", f"{_theirs}/{_size}"))
for _op, _name in (("SHA-256", "Sha256"), ("SHA-384", "Sha384"), ("SHA-512", "Sha512"), ("SHA3-256", "Sha3_256")):
    for _size in (16384, 1024):
        PAIRS.append((f"{_op} {_size} B", f"BM_{_name}_Tirn/{_size}", f"BM_{_name}_OpenSSL/{_size}"))
for _suite in ("AES128GCM", "AES256GCM", "CHACHA20POLY1305"):
    PAIRS.append((f"TLS 1.3 bulk {_suite}", f"Bulk16K/TLS13_{_suite}/tirn", f"Bulk16K/TLS13_{_suite}/libssl"))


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


def listed(binary):
    out = subprocess.run([binary, "--benchmark_list_tests"], check=True, capture_output=True, text=True).stdout
    return set(out.split())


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
    # Each program has some of the pairs: the others are left out.
    present = listed(args.binary)
    print(f"{'operation':32} {'ours us':>10} {'libcrypto us':>13} {'ours/libcrypto':>15}")
    for label, ours, theirs in PAIRS:
        if not pattern.search(label) or ours not in present or theirs not in present:
            continue
        a, b = [], []
        for _ in range(args.rounds):
            clock = "cpu_time" if args.cpu_time else "real_time"
            a.append(run_one(args.binary, args.core, ours, args.min_time, clock))
            b.append(run_one(args.binary, args.core, theirs, args.min_time, clock))
        ma, mb = statistics.median(a), statistics.median(b)
        print(f"{label:32} {ma:10.3f} {mb:13.3f} {mb / ma:14.2f}x", flush=True)


if __name__ == "__main__":
    main()
