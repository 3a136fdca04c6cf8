#!/usr/bin/env python3
"""An independent TLS 1.0-1.2 record layer for tests: opens the records the
library wrote and seals records for it to open, from the same keys and
sequence numbers. Reads one JSON request on stdin, writes one JSON answer.

Request: {"cases": [case, ...]} where a case holds
  cipher "cbc" | "gcm" | "chacha" | "chacha_old", hash "sha1" | "sha256" |
  "sha384" (CBC), etm, version [major, minor], and for each direction
  ("open": the library's records, "seal": records to build) its keys
  {"enc", "mac", "iv"} (hex), its first sequence number and its items:
  open items are {"type", "record"}, seal items {"type", "content"}.
Answer: {"cases": [{"opened": [hex or "error: ..."], "sealed": [hex]}]}
"""
import hashlib
import hmac
import json
import struct
import sys

from cryptography.hazmat.primitives import poly1305
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305

HASHES = {"sha1": hashlib.sha1, "sha256": hashlib.sha256, "sha384": hashlib.sha384}


def header(seq, ctype, version, length):
    return struct.pack(">QBBBH", seq, ctype, version[0], version[1], length)


def chacha_stream(key, counter, nonce, data):
    enc = Cipher(algorithms.ChaCha20(key, struct.pack("<I", counter) + nonce), None).encryptor()
    return enc.update(data)


def legacy_tag(poly_key, ad, ciphertext):
    mac = poly1305.Poly1305(poly_key)
    mac.update(ad + struct.pack("<Q", len(ad)) + ciphertext + struct.pack("<Q", len(ciphertext)))
    return mac.finalize()


class Direction:
    def __init__(self, case, keys, first_seq):
        self.cipher = case["cipher"]
        self.version = case["version"]
        self.etm = case.get("etm", False)
        self.hash = HASHES.get(case.get("hash", ""), None)
        self.enc = bytes.fromhex(keys["enc"])
        self.mac = bytes.fromhex(keys.get("mac", ""))
        self.iv = bytes.fromhex(keys.get("iv", ""))
        self.seq = first_seq
        self.explicit_iv = tuple(self.version) >= (3, 2)
        self.chain = self.iv  # TLS 1.0: the last ciphertext block

    def next_seq(self):
        s = self.seq
        self.seq += 1
        return s

    def hmac(self, data):
        return hmac.new(self.mac, data, self.hash).digest()

    def nonce(self, seq):
        if self.cipher == "chacha_old":
            return b"\0" * 4 + struct.pack(">Q", seq)
        padded = b"\0" * 4 + struct.pack(">Q", seq)
        return bytes(a ^ b for a, b in zip(self.iv[:12], padded))

    def open(self, ctype, record):
        if record[0] != ctype or list(record[1:3]) != list(self.version):
            raise ValueError("header")
        body = record[5:]
        if struct.unpack(">H", record[3:5])[0] != len(body):
            raise ValueError("length")
        seq = self.next_seq()
        if self.cipher == "gcm":
            nonce = self.iv[:4] + body[:8]
            ad = header(seq, ctype, self.version, len(body) - 24)
            return AESGCM(self.enc).decrypt(nonce, body[8:], ad)
        if self.cipher == "chacha":
            ad = header(seq, ctype, self.version, len(body) - 16)
            return ChaCha20Poly1305(self.enc).decrypt(self.nonce(seq), body, ad)
        if self.cipher == "chacha_old":
            nonce = self.nonce(seq)
            ct, tag = body[:-16], body[-16:]
            ad = header(seq, ctype, self.version, len(ct))
            poly_key = chacha_stream(self.enc, 0, nonce, b"\0" * 32)
            if not hmac.compare_digest(legacy_tag(poly_key, ad, ct), tag):
                raise ValueError("tag")
            return chacha_stream(self.enc, 1, nonce, ct)
        return self.open_cbc(seq, ctype, body)

    def open_cbc(self, seq, ctype, body):
        mac_size = self.hash().digest_size
        if self.etm:
            enc, tag = body[:-mac_size], body[-mac_size:]
            if not hmac.compare_digest(self.hmac(header(seq, ctype, self.version, len(enc)) + enc), tag):
                raise ValueError("mac")
        else:
            enc = body
        if self.explicit_iv:
            iv, enc = enc[:16], enc[16:]
        else:
            iv = self.chain
            self.chain = enc[-16:]
        dec = Cipher(algorithms.AES(self.enc), modes.CBC(iv)).decryptor()
        plain = dec.update(enc) + dec.finalize()
        pad = plain[-1]
        if pad + 1 > len(plain) or plain[-pad - 1:] != bytes([pad]) * (pad + 1):
            raise ValueError("padding")
        plain = plain[:-pad - 1]
        if self.etm:
            return plain
        content, tag = plain[:-mac_size], plain[-mac_size:]
        if not hmac.compare_digest(self.hmac(header(seq, ctype, self.version, len(content)) + content), tag):
            raise ValueError("mac")
        return content

    def seal(self, ctype, content, index):
        seq = self.next_seq()
        if self.cipher == "gcm":
            explicit = struct.pack(">Q", 0x0102030405060708 + seq)
            ad = header(seq, ctype, self.version, len(content))
            body = explicit + AESGCM(self.enc).encrypt(self.iv[:4] + explicit, content, ad)
        elif self.cipher == "chacha":
            ad = header(seq, ctype, self.version, len(content))
            body = ChaCha20Poly1305(self.enc).encrypt(self.nonce(seq), content, ad)
        elif self.cipher == "chacha_old":
            nonce = self.nonce(seq)
            ad = header(seq, ctype, self.version, len(content))
            ct = chacha_stream(self.enc, 1, nonce, content)
            body = ct + legacy_tag(chacha_stream(self.enc, 0, nonce, b"\0" * 32), ad, ct)
        else:
            body = self.seal_cbc(seq, ctype, content, index)
        return header(0, ctype, self.version, len(body))[8:] + body

    def seal_cbc(self, seq, ctype, content, index):
        mac_size = self.hash().digest_size
        plain = content if self.etm else content + self.hmac(header(seq, ctype, self.version, len(content)) + content)
        # Every other record takes the longest padding that fits 255 bytes,
        # which a reader must accept as well as the shortest.
        pad = 15 - len(plain) % 16
        if index % 2 == 1:
            pad += 16 * ((255 - pad) // 16)
        plain += bytes([pad]) * (pad + 1)
        iv = bytes((seq * 7 + i) & 0xFF for i in range(16)) if self.explicit_iv else self.chain
        enc = Cipher(algorithms.AES(self.enc), modes.CBC(iv)).encryptor()
        ct = enc.update(plain) + enc.finalize()
        if not self.explicit_iv:
            self.chain = ct[-16:]
        body = (iv if self.explicit_iv else b"") + ct
        if self.etm:
            body += self.hmac(header(seq, ctype, self.version, len(body)) + body)
        return body


def run_case(case):
    opener = Direction(case, case["open"]["keys"], case["open"]["seq"])
    opened = []
    for item in case["open"]["items"]:
        try:
            opened.append(opener.open(item["type"], bytes.fromhex(item["record"])).hex())
        except Exception as e:  # reported back as a failed item
            opened.append("error: %s" % e)
    sealer = Direction(case, case["seal"]["keys"], case["seal"]["seq"])
    sealed = [sealer.seal(item["type"], bytes.fromhex(item["content"]), i).hex()
              for i, item in enumerate(case["seal"]["items"])]
    return {"opened": opened, "sealed": sealed}


def main():
    request = json.load(sys.stdin)
    json.dump({"cases": [run_case(c) for c in request["cases"]]}, sys.stdout)


if __name__ == "__main__":
    main()
