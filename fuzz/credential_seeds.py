#!/usr/bin/python3
"""Writes the seeds of fuzz_credentials, fuzz_x509 and fuzz_key_decoders:
the certificates, keys and DH parameters the tests make
(tests/tls/certs/make_creds.sh and make_chains.sh, run here into a scratch
folder) and those of certs/. Under credentials/ each file sits behind the
byte that picks the loader and the format (see fuzz_credentials.cpp); under
x509/ go the DER certificates and under keys/ the DER keys and DH
parameters as they are.

    /usr/bin/python3 fuzz/credential_seeds.py fuzz/corpus
"""

import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The loader numbers of fuzz_credentials and the format numbers it makes
# of the low two bits (1 + bits % 3).
CERT, CHAIN, KEY, CA, CA_CHAIN, DH = range(6)
PEM, DER = 0, 1


def loader(name):
    """The loaders a file of this name feeds, or nothing."""
    if "dh" in name:
        return [DH]
    if name.endswith(".key") or ".p8." in name or ".p1." in name or ".sec1." in name or "-key" in name:
        return [KEY]
    if name.startswith("chain") or name.endswith("-chain.pem"):
        return [CHAIN, CA_CHAIN]
    if "root" in name or name.startswith("ca"):
        return [CA, CERT]
    return [CERT]


def seeds(folder, prefix):
    for name in sorted(os.listdir(folder)):
        ext = os.path.splitext(name)[1]
        if ext not in (".pem", ".der", ".key") or name.endswith(".enc.pem") or name.endswith(".enc.der"):
            continue
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        fmt = DER if ext == ".der" or not data.startswith(b"-----") else PEM
        for kind in loader(name):
            yield "%s%s.%d" % (prefix, name, kind), bytes([kind << 2 | fmt]) + data


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: credential_seeds.py CORPUS_DIR")
    out = os.path.join(sys.argv[1], "credentials")
    der = {CERT: os.path.join(sys.argv[1], "x509"), KEY: os.path.join(sys.argv[1], "keys")}
    der[CA] = der[CERT]
    der[DH] = der[KEY]
    for folder in [out] + list(der.values()):
        os.makedirs(folder, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="i25-creds-")
    try:
        folders = [(os.path.join(ROOT, "certs"), "certs_")]
        for script, prefix in (("make_creds.sh", "creds_"), ("make_chains.sh", "chains_")):
            target = os.path.join(scratch, prefix)
            subprocess.run(["sh", os.path.join(ROOT, "tests", "tls", "certs", script), target], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
            folders.append((target, prefix))
        count = 0
        for folder, prefix in folders:
            for name, data in seeds(folder, prefix):
                with open(os.path.join(out, name), "wb") as f:
                    f.write(data)
                count += 1
                kind = data[0] >> 2
                if data[0] & 3 == DER and kind in der and not os.path.exists(os.path.join(der[kind], name[:-2])):
                    with open(os.path.join(der[kind], name[:-2]), "wb") as f:
                        f.write(data[1:])
                    count += 1
        print("%d seeds" % count)
    finally:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
