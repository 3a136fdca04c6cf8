#!/usr/bin/env python3
"""Makes the certificates the X.509 tests read, with Python's cryptography
(and OpenSSL for nothing but what the tests compare against).

    make_certs.py OUTDIR

OUTDIR/manifest.json lists
  chains:  {name, chain: [trust anchor, intermediates..., leaf] (DER files),
            expect: the library's verdict (0 or its code), differs: why
            `openssl verify` is expected to disagree, or absent}
  singles: {name, file (DER), ...} certificates for the parser tests.
Dates stay decades away from now so that no fixture expires while in use.
"""
import base64
import datetime
import hashlib
import ipaddress
import json
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.x509.oid import NameOID

import warnings

warnings.filterwarnings("ignore")

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)

PAST = datetime.datetime(2001, 1, 1)
LONG_AGO = datetime.datetime(1990, 1, 1)
FAR = datetime.datetime(2090, 1, 1)
FARTHER = datetime.datetime(2095, 1, 1)

# ---- DER pieces -------------------------------------------------------------


def der_len(n):
    if n < 0x80:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b


def tlv(tag, content):
    return bytes([tag]) + der_len(len(content)) + content


def seq(*items):
    return tlv(0x30, b"".join(items))


def oid(dotted):
    parts = [int(p) for p in dotted.split(".")]
    body = bytes([40 * parts[0] + parts[1]])
    for p in parts[2:]:
        chunk = [p & 0x7F]
        p >>= 7
        while p:
            chunk.append(0x80 | (p & 0x7F))
            p >>= 7
        body += bytes(reversed(chunk))
    return tlv(0x06, body)


def integer(v):
    b = v.to_bytes(max(1, (v.bit_length() + 8) // 8), "big")
    return tlv(0x02, b)


def elements(data):
    """Splits concatenated DER elements into their raw encodings."""
    out, i = [], 0
    while i < len(data):
        j = i + 1
        n = data[j]
        j += 1
        if n & 0x80:
            k = n & 0x7F
            n = int.from_bytes(data[j:j + k], "big")
            j += k
        out.append(data[i:j + n])
        i = j + n
    return out


def content(raw):
    j = 1
    n = raw[j]
    j += 1
    if n & 0x80:
        j += n & 0x7F
    return raw[j:]


NULL = b"\x05\x00"
HASH_OIDS = {"sha1": "1.3.14.3.2.26", "sha224": "2.16.840.1.101.3.4.2.4", "sha256": "2.16.840.1.101.3.4.2.1",
             "sha384": "2.16.840.1.101.3.4.2.2", "sha512": "2.16.840.1.101.3.4.2.3"}
HASHES = {"sha1": hashes.SHA1, "sha224": hashes.SHA224, "sha256": hashes.SHA256, "sha384": hashes.SHA384,
          "sha512": hashes.SHA512, "sha3-256": hashes.SHA3_256, "md5": hashes.MD5}


def pss_alg(h, salt):
    hash_alg = seq(oid(HASH_OIDS[h]), NULL)
    params = seq(tlv(0xA0, hash_alg), tlv(0xA1, seq(oid("1.2.840.113549.1.1.8"), hash_alg)), tlv(0xA2, integer(salt)))
    return seq(oid("1.2.840.113549.1.1.10"), params)


def tbs_fields(tbs):
    """The TBSCertificate's fields and the index of its signature field."""
    fields = elements(content(tbs))
    return fields, (2 if fields[0][0] == 0xA0 else 1)


def sign_tbs(tbs, key, h, pss_salt=None):
    if pss_salt is not None:
        return key.sign(tbs, padding.PSS(padding.MGF1(HASHES[h]()), pss_salt), HASHES[h]())
    if isinstance(key, rsa.RSAPrivateKey):
        return key.sign(tbs, padding.PKCS1v15(), HASHES[h]())
    return key.sign(tbs, ec.ECDSA(HASHES[h]()))


def resign(der, key, h="sha256", edit=None, inner_alg=None, outer_alg=None, pss_salt=None):
    """Rebuilds a certificate: edit(fields, sig_index) may change the TBS
    fields; the signature algorithm can be replaced inside and outside."""
    tbs, alg, _ = elements(content(der))
    fields, at = tbs_fields(tbs)
    if pss_salt is not None:
        alg = pss_alg(h, pss_salt)
    if inner_alg is not None:
        alg = inner_alg
    fields[at] = alg
    if edit is not None:
        fields = edit(fields, at)
    tbs = seq(*fields)
    sig = sign_tbs(tbs, key, h, pss_salt)
    return seq(tbs, outer_alg if outer_alg is not None else alg, tlv(0x03, b"\x00" + sig))


def flip_signature(der):
    b = bytearray(der)
    b[-5] ^= 0x01
    return bytes(b)


# ---- keys and certificates --------------------------------------------------

_keys = {}


def key(name, kind="p256"):
    if name not in _keys:
        if kind == "rsa":
            _keys[name] = rsa.generate_private_key(65537, 2048)
        elif kind == "rsa1024":
            _keys[name] = rsa.generate_private_key(65537, 1024)
        else:
            curve = {"p224": ec.SECP224R1, "p256": ec.SECP256R1, "p384": ec.SECP384R1, "p521": ec.SECP521R1}[kind]
            _keys[name] = ec.generate_private_key(curve())
    return _keys[name]


def name(cn, *extra):
    attrs = [x509.NameAttribute(NameOID.COUNTRY_NAME, "XX"), x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Tirn Test")]
    attrs += list(extra)
    if cn is not None:
        attrs.append(x509.NameAttribute(NameOID.COMMON_NAME, cn))
    return x509.Name(attrs)


_serial = [1000]


def cert(subject, subject_key, issuer=None, issuer_key=None, *, ca=False, pathlen=None, bc=True, ku=None, san=None,
         nc=None, not_before=PAST, not_after=FAR, h="sha256", ski=True, aki=True, extra=()):
    issuer = issuer or subject
    issuer_key = issuer_key or subject_key
    _serial[0] += 1
    b = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer).public_key(subject_key.public_key())
         .serial_number(_serial[0]).not_valid_before(not_before).not_valid_after(not_after))
    if bc:
        b = b.add_extension(x509.BasicConstraints(ca=ca, path_length=pathlen), critical=True)
    if ku is not None:
        b = b.add_extension(ku, critical=True)
    if san is not None:
        b = b.add_extension(x509.SubjectAlternativeName(san), critical=False)
    if nc is not None:
        b = b.add_extension(nc, critical=True)
    if ski:
        b = b.add_extension(x509.SubjectKeyIdentifier.from_public_key(subject_key.public_key()), critical=False)
    if aki:
        b = b.add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(issuer_key.public_key()),
                            critical=False)
    for ext, critical in extra:
        b = b.add_extension(ext, critical=critical)
    return b.sign(issuer_key, HASHES[h]() if h else None).public_bytes(serialization.Encoding.DER)


CA_KU = x509.KeyUsage(digital_signature=False, content_commitment=False, key_encipherment=False,
                      data_encipherment=False, key_agreement=False, key_cert_sign=True, crl_sign=True,
                      encipher_only=False, decipher_only=False)
SIGN_ONLY_KU = x509.KeyUsage(digital_signature=True, content_commitment=False, key_encipherment=False,
                             data_encipherment=False, key_agreement=False, key_cert_sign=False, crl_sign=False,
                             encipher_only=False, decipher_only=False)


def dns(*names):
    return [x509.DNSName(n) for n in names]


def constraints(permitted=None, excluded=None):
    return x509.NameConstraints(permitted_subtrees=permitted, excluded_subtrees=excluded)


# ---- output -----------------------------------------------------------------

manifest = {"chains": [], "singles": []}


def write(path, der):
    full = os.path.join(OUT, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(der)
    body = base64.encodebytes(der).replace(b"\n", b"")
    lines = [body[i:i + 64] for i in range(0, len(body), 64)]
    with open(full[:-4] + ".pem", "wb") as f:
        f.write(b"-----BEGIN CERTIFICATE-----\n" + b"\n".join(lines) + b"\n-----END CERTIFICATE-----\n")
    return path


def chain(case, certs, expect, differs=None):
    files = [write("%s/%d.der" % (case, i), d) for i, d in enumerate(certs)]
    entry = {"name": case, "chain": files, "expect": expect}
    if differs:
        entry["differs"] = differs
    manifest["chains"].append(entry)


def single(case, der, **info):
    manifest["singles"].append(dict(name=case, file=write("single/%s.der" % case, der), **info))


# ---- the chain matrix -------------------------------------------------------

ROOT = name("Tirn Root")
root_rsa = key("root-rsa", "rsa")
root_ec = key("root-ec")


def rsa_root(**kw):
    return cert(ROOT, root_rsa, ca=True, ku=CA_KU, **kw)


def ec_root(**kw):
    return cert(ROOT, root_ec, ca=True, ku=CA_KU, **kw)


def inter_chain(depth, root_key=root_ec, root_der=None, leaf_kw=None, inter_kw=None):
    """Trust anchor, depth - 2 intermediates and a leaf."""
    certs = [root_der or ec_root()]
    parent, parent_key = ROOT, root_key
    for i in range(depth - 2):
        n, k = name("Tirn CA %d" % i), key("inter-%d" % i)
        certs.append(cert(n, k, parent, parent_key, ca=True, ku=CA_KU, **(inter_kw or {})))
        parent, parent_key = n, k
    certs.append(cert(name("leaf.example.com"), key("leaf"), parent, parent_key, san=dns("leaf.example.com"),
                      **(leaf_kw or {})))
    return certs


# Valid chains of every depth the TLS layer accepts.
chain("depth-1", [cert(name("self.example.com"), key("self"), san=dns("self.example.com"))], 0)
for d in range(2, 10):
    chain("depth-%d" % d, inter_chain(d), 0)

# Dates.
chain("leaf-expired", inter_chain(3, leaf_kw={"not_before": LONG_AGO, "not_after": PAST}), -151)
chain("leaf-not-yet-valid", inter_chain(3, leaf_kw={"not_before": FAR, "not_after": FARTHER}), -150)
chain("inter-expired", inter_chain(3, inter_kw={"not_before": LONG_AGO, "not_after": PAST}), -151)
chain("inter-not-yet-valid", inter_chain(3, inter_kw={"not_before": FAR, "not_after": FARTHER}), -150)
chain("leaf-until-2050", inter_chain(3, leaf_kw={"not_after": datetime.datetime(2050, 1, 1)}), 0)
chain("leaf-expired-unknown-critical",
      inter_chain(3, leaf_kw={"not_before": LONG_AGO, "not_after": PAST,
                              "extra": [(x509.UnrecognizedExtension(x509.ObjectIdentifier("1.3.6.1.4.1.55555.1"),
                                                                    b"\x05\x00"), True)]}), -160)

# Issuers.
other_ca = name("Tirn Other CA")
chain("unknown-issuer", [ec_root(), cert(name("leaf.example.com"), key("leaf"), other_ca, key("other"))], -188)
# Same issuer name, another key, no key identifiers: found by name, signature fails.
chain("same-name-other-key", [ec_root(), cert(name("leaf.example.com"), key("leaf"), ROOT, key("impostor"),
                                              aki=False)], -155)
# The authority key id names a key no trusted CA has.
chain("aki-of-unknown-key", [ec_root(), cert(name("leaf.example.com"), key("leaf"), ROOT, key("impostor"))], -188)

# Signature algorithms, good and damaged.
for curve in ("p224", "p256", "p384", "p521"):
    k = key("root-" + curve, curve)
    h = {"p224": "sha224", "p256": "sha256", "p384": "sha384", "p521": "sha512"}[curve]
    r = cert(ROOT, k, ca=True, ku=CA_KU, h=h)
    leaf = cert(name("leaf.example.com"), key("leaf"), ROOT, k, h=h)
    chain("ecdsa-%s" % curve, [r, leaf], 0)
    chain("ecdsa-%s-bad-signature" % curve, [r, flip_signature(leaf)], -155)
for h in ("sha1", "sha224", "sha256", "sha384", "sha512"):
    r = rsa_root()
    leaf = cert(name("leaf.example.com"), key("leaf"), ROOT, root_rsa, h=h)
    chain("rsa-%s" % h, [r, leaf], 0)
chain("rsa-sha256-bad-signature", [rsa_root(), flip_signature(cert(name("leaf.example.com"), key("leaf"), ROOT,
                                                                     root_rsa))], -155)
chain("ecdsa-sha3-256", [ec_root(), cert(name("leaf.example.com"), key("leaf"), ROOT, root_ec, h="sha3-256")], 0,
      "OpenSSL 3.0 does not verify ECDSA-with-SHA3 certificate signatures")
chain("rsa-sha3-256", [rsa_root(), cert(name("leaf.example.com"), key("leaf"), ROOT, root_rsa, h="sha3-256")], 0)
pss_leaf = resign(cert(name("leaf.example.com"), key("leaf"), ROOT, root_rsa), root_rsa, "sha256", pss_salt=32)
chain("rsa-pss-sha256", [rsa_root(), pss_leaf], 0)
chain("rsa-pss-sha256-bad-signature", [rsa_root(), flip_signature(pss_leaf)], -155)
chain("rsa-pss-outer-params-differ",
      [rsa_root(), resign(cert(name("leaf.example.com"), key("leaf"), ROOT, root_rsa), root_rsa, "sha256",
                          pss_salt=32, outer_alg=pss_alg("sha256", 20))], -152)
pss_leaf = resign(cert(name("leaf.example.com"), key("leaf"), ROOT, root_rsa), root_rsa, "sha384", pss_salt=48)
chain("rsa-pss-sha384", [rsa_root(), pss_leaf], 0)
chain("md5-leaf", [rsa_root(), cert(name("leaf.example.com"), key("leaf"), ROOT, root_rsa, h="md5")], -232,
      "MD5 signatures are refused here unless the certificate is itself a loaded trust anchor")


def raw_rsa_sign(der, digest_info):
    """Re-signs with a hand-made PKCS#1 v1.5 block around digest_info."""
    tbs, alg, _ = elements(content(der))
    n = root_rsa.public_key().public_numbers().n
    d = root_rsa.private_numbers().d
    k = (n.bit_length() + 7) // 8
    em = b"\x00\x01" + b"\xff" * (k - 3 - len(digest_info)) + b"\x00" + digest_info
    sig = pow(int.from_bytes(em, "big"), d, n).to_bytes(k, "big")
    return seq(tbs, alg, tlv(0x03, b"\x00" + sig))


plain = cert(name("leaf.example.com"), key("leaf"), ROOT, root_rsa)
tbs_digest = hashlib.sha256(elements(content(plain))[0]).digest()
chain("rsa-digestinfo-without-null",
      [rsa_root(), raw_rsa_sign(plain, seq(seq(oid(HASH_OIDS["sha256"])), tlv(0x04, tbs_digest)))], -155)
chain("rsa-digestinfo-with-null", [rsa_root(), raw_rsa_sign(plain, seq(seq(oid(HASH_OIDS["sha256"]), NULL),
                                                                      tlv(0x04, tbs_digest)))], 0)
tbs, alg, _ = elements(content(plain))
chain("rsa-signature-513-bytes", [rsa_root(), seq(tbs, alg, tlv(0x03, b"\x00" + b"\x01" * 513))], -132)
md5_root = cert(ROOT, root_rsa, ca=True, ku=CA_KU, h="md5")
chain("md5-trust-anchor-itself", [md5_root, md5_root], 0)
mismatch = resign(cert(name("leaf.example.com"), key("leaf"), ROOT, root_rsa), root_rsa, "sha256",
                  outer_alg=seq(oid("1.2.840.113549.1.1.5"), NULL))
chain("outer-inner-mismatch", [rsa_root(), mismatch], -152)

# Path lengths and CA flags.
A, kA = name("Tirn CA A"), key("ca-a")
B, kB = name("Tirn CA B"), key("ca-b")
r = ec_root()
chain("pathlen0-issues-leaf", [r, cert(A, kA, ROOT, root_ec, ca=True, pathlen=0, ku=CA_KU),
                               cert(name("leaf.example.com"), key("leaf"), A, kA)], 0)
chain("pathlen0-issues-ca", [r, cert(A, kA, ROOT, root_ec, ca=True, pathlen=0, ku=CA_KU),
                             cert(B, kB, A, kA, ca=True, ku=CA_KU),
                             cert(name("leaf.example.com"), key("leaf"), B, kB)], -238)
chain("pathlen1-two-below", [r, cert(A, kA, ROOT, root_ec, ca=True, pathlen=1, ku=CA_KU),
                             cert(B, kB, A, kA, ca=True, ku=CA_KU),
                             cert(name("leaf.example.com"), key("leaf"), B, kB)], 0)
# A self-issued CA under a pathLen 0 CA (same name, new key) does not get a
# fresh budget.
kA2 = key("ca-a2")
chain("self-issued-escape", [r, cert(A, kA, ROOT, root_ec, ca=True, pathlen=0, ku=CA_KU),
                             cert(A, kA2, A, kA, ca=True, ku=CA_KU),
                             cert(B, kB, A, kA2, ca=True, ku=CA_KU),
                             cert(name("leaf.example.com"), key("leaf"), B, kB)], -238)
chain("self-issued-under-pathlen0", [r, cert(A, kA, ROOT, root_ec, ca=True, pathlen=0, ku=CA_KU),
                                     cert(A, kA2, A, kA, ca=True, ku=CA_KU),
                                     cert(name("leaf.example.com"), key("leaf"), A, kA2)], 0)
chain("ca-false-intermediate", [r, cert(A, kA, ROOT, root_ec, ca=False),
                                cert(name("leaf.example.com"), key("leaf"), A, kA)], -357)
chain("no-basic-constraints-intermediate", [r, cert(A, kA, ROOT, root_ec, bc=False),
                                            cert(name("leaf.example.com"), key("leaf"), A, kA)], -357)
chain("intermediate-without-keycertsign", [r, cert(A, kA, ROOT, root_ec, ca=True, ku=SIGN_ONLY_KU),
                                           cert(name("leaf.example.com"), key("leaf"), A, kA)], -357)
UNKNOWN_CRITICAL = (x509.UnrecognizedExtension(x509.ObjectIdentifier("1.3.6.1.4.1.55555.1"), b"\x05\x00"), True)
UNKNOWN_PLAIN = (x509.UnrecognizedExtension(x509.ObjectIdentifier("1.3.6.1.4.1.55555.1"), b"\x05\x00"), False)
chain("leaf-unknown-critical", inter_chain(3, leaf_kw={"extra": [UNKNOWN_CRITICAL]}), -160)
chain("inter-unknown-critical", inter_chain(3, inter_kw={"extra": [UNKNOWN_CRITICAL]}), -160)
chain("leaf-unknown-noncritical", inter_chain(3, leaf_kw={"extra": [UNKNOWN_PLAIN]}), 0)

# Name constraints.
def nc_chain(case, nc, leaf_name, san, expect, inter_nc=None):
    certs = [r, cert(A, kA, ROOT, root_ec, ca=True, ku=CA_KU, nc=nc)]
    issuer, issuer_key = A, kA
    if inter_nc is not None:
        certs.append(cert(B, kB, A, kA, ca=True, ku=CA_KU, nc=None if inter_nc == "none" else inter_nc))
        issuer, issuer_key = B, kB
    certs.append(cert(leaf_name, key("leaf"), issuer, issuer_key, san=san))
    chain(case, certs, expect)


EXCL_EVIL = constraints(excluded=dns("evil.com"))
nc_chain("nc-excluded-subdomain", EXCL_EVIL, name("www.evil.com"), dns("www.evil.com"), -198)
nc_chain("nc-excluded-equal-other-case", EXCL_EVIL, name("x"), dns("EVIL.com"), -198)
nc_chain("nc-excluded-wildcard", EXCL_EVIL, name("x"), dns("*.evil.com"), -198)
nc_chain("nc-excluded-other-name", EXCL_EVIL, name("good.com"), dns("good.com"), 0)
nc_chain("nc-excluded-lookalike", EXCL_EVIL, name("notevil.com"), dns("notevil.com"), 0)
nc_chain("nc-excluded-cn-only", EXCL_EVIL, name("www.evil.com"), None, -198)
nc_chain("nc-excluded-cn-only-good", EXCL_EVIL, name("www.good.com"), None, 0)
PERMIT_EXAMPLE = constraints(permitted=dns(".example.com"))
nc_chain("nc-permitted-all-match", PERMIT_EXAMPLE, name("a.example.com"), dns("a.example.com", "b.example.com"), 0)
nc_chain("nc-permitted-one-outside", PERMIT_EXAMPLE, name("a.example.com"), dns("a.example.com", "evil.com"), -198)
nc_chain("nc-permitted-one-outside-first", PERMIT_EXAMPLE, name("a.example.com"), dns("evil.com", "a.example.com"),
         -198)
nc_chain("nc-permitted-host-form", constraints(permitted=dns("example.com")), name("a.example.com"),
         dns("example.com", "a.example.com"), 0)
nc_chain("nc-permitted-two-bases", constraints(permitted=dns(".example.com", ".example.org")), name("x"),
         dns("a.example.com", "b.example.org"), 0)
nc_chain("nc-inherited-permitted", PERMIT_EXAMPLE, name("evil.com"), dns("evil.com"), -198, inter_nc="none")
nc_chain("nc-inherited-excluded", EXCL_EVIL, name("www.evil.com"), dns("www.evil.com"), -198, inter_nc="none")
nc_chain("nc-inherited-good", PERMIT_EXAMPLE, name("a.example.com"), dns("a.example.com"), 0, inter_nc="none")
nc_chain("nc-email-permitted-host", constraints(permitted=[x509.RFC822Name("example.com")]), name("x"),
         [x509.RFC822Name("user@example.com")], 0)
nc_chain("nc-email-permitted-outside", constraints(permitted=[x509.RFC822Name("example.com")]), name("x"),
         [x509.RFC822Name("user@evil.com")], -198)
nc_chain("nc-email-excluded-host", constraints(excluded=[x509.RFC822Name("evil.com")]), name("x"),
         [x509.RFC822Name("a.very.long.user@evil.com")], -198)
nc_chain("nc-email-excluded-domain", constraints(excluded=[x509.RFC822Name(".evil.com")]), name("x"),
         [x509.RFC822Name("user@mail.evil.com")], -198)
GOOD_DN = x509.Name([x509.NameAttribute(NameOID.COUNTRY_NAME, "XX"),
                     x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Tirn Test")])
nc_chain("nc-dirname-permitted", constraints(permitted=[x509.DirectoryName(GOOD_DN)]), name("in.example.com"),
         None, 0)
nc_chain("nc-dirname-outside", constraints(permitted=[x509.DirectoryName(GOOD_DN)]),
         x509.Name([x509.NameAttribute(NameOID.COUNTRY_NAME, "XX"),
                    x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Other"),
                    x509.NameAttribute(NameOID.COMMON_NAME, "out")]), None, -198)
nc_chain("nc-dirname-excluded", constraints(excluded=[x509.DirectoryName(GOOD_DN)]), name("in.example.com"), None,
         -198)
nc_chain("nc-dns-does-not-bind-email", EXCL_EVIL, name("x"), [x509.RFC822Name("user@evil.com")], 0)


def ips(*texts):
    return [x509.IPAddress(ipaddress.ip_address(t)) for t in texts]


def nets(*texts):
    return [x509.IPAddress(ipaddress.ip_network(t)) for t in texts]


PERMIT_TEN = constraints(permitted=nets("10.0.0.0/8"))
nc_chain("nc-ip-permitted-inside", PERMIT_TEN, name("x"), ips("10.1.2.3"), 0)
nc_chain("nc-ip-permitted-outside", PERMIT_TEN, name("x"), ips("10.1.2.3", "11.0.0.1"), -198)
nc_chain("nc-ip-permitted-other-family", PERMIT_TEN, name("x"), ips("::ffff:10.1.2.3"), -198)
nc_chain("nc-ip-permitted-ipv6", constraints(permitted=nets("2001:db8::/32")), name("x"), ips("2001:db8::1"), 0)
nc_chain("nc-ip-excluded", constraints(excluded=nets("192.168.0.0/16")), name("x"), ips("192.168.5.5"), -198)
nc_chain("nc-ip-excluded-outside", constraints(excluded=nets("192.168.0.0/16")), name("x"), ips("192.169.0.1"), 0)
nc_chain("nc-ip-inherited", PERMIT_TEN, name("x"), ips("11.0.0.1"), -198, inter_nc="none")
nc_chain("nc-ip-does-not-bind-dns", PERMIT_TEN, name("a.example.com"), dns("a.example.com"), 0)
nc_chain("nc-dns-does-not-bind-ip", PERMIT_EXAMPLE, name("x"), dns("a.example.com") + ips("10.1.2.3"), 0)

# ---- single certificates for the parser and the CA manager -----------------


def name_hash(n):
    return hashlib.sha1(n.public_bytes()).hexdigest()


def describe(case, der, **info):
    c = x509.load_der_x509_certificate(der)
    pub = c.public_key()
    if isinstance(pub, rsa.RSAPublicKey):
        key_sum, key_size = 645, (pub.key_size + 7) // 8
    else:
        key_sum, key_size = 518, (pub.curve.key_size + 7) // 8
    cn = c.subject.get_attributes_for_oid(NameOID.COMMON_NAME)
    single(case, der, subject_hash=name_hash(c.subject), issuer_hash=name_hash(c.issuer), key_sum=key_sum,
           key_size=key_size, common_name=cn[-1].value if cn else None, **info)


ALL_ATTRS = x509.Name([x509.NameAttribute(NameOID.COUNTRY_NAME, "XX"),
                       x509.NameAttribute(NameOID.STATE_OR_PROVINCE_NAME, "Some State"),
                       x509.NameAttribute(NameOID.LOCALITY_NAME, "Some Town"),
                       x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Tirn Test"),
                       x509.NameAttribute(NameOID.ORGANIZATIONAL_UNIT_NAME, "Parsing"),
                       x509.NameAttribute(NameOID.SURNAME, "Surname"),
                       x509.NameAttribute(NameOID.SERIAL_NUMBER, "42"),
                       x509.NameAttribute(NameOID.DOMAIN_COMPONENT, "example"),
                       x509.NameAttribute(NameOID.USER_ID, "uid7"),
                       x509.NameAttribute(NameOID.COMMON_NAME, "all.example.com"),
                       x509.NameAttribute(NameOID.EMAIL_ADDRESS, "all@example.com")])
TWO_CN = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "first.example.com"),
                    x509.NameAttribute(NameOID.COMMON_NAME, "second.example.com")])
LONG = x509.Name([x509.NameAttribute(NameOID.ORGANIZATIONAL_UNIT_NAME, "unit-%02d-" % i + "x" * 30)
                  for i in range(9)] + [x509.NameAttribute(NameOID.COMMON_NAME, "short")])
for kind in ("rsa", "p256", "p384", "p521"):
    describe("names-" + kind, cert(ALL_ATTRS, key("single-" + kind, kind), ROOT, root_ec, ca=False))
describe("two-cn", cert(TWO_CN, key("leaf"), TWO_CN, key("leaf")))
describe("long-names", cert(LONG, key("leaf"), LONG, key("leaf")))
describe("v1", resign(cert(name("v1.example.com"), key("leaf"), ROOT, root_ec), root_ec,
                      edit=lambda f, at: f[1:at] + [f[at]] + f[at + 1:-1]))
describe("big-serial", resign(cert(name("serial.example.com"), key("leaf"), ROOT, root_ec), root_ec,
                              edit=lambda f, at: [f[0], integer((1 << 255) | 12345)] + f[2:]))
describe("rich", cert(name("rich.example.com"), key("leaf"), ROOT, root_ec, ku=SIGN_ONLY_KU,
                      san=dns("rich.example.com", "alt.example.com") + [
                          x509.RFC822Name("rich@example.com"),
                          x509.UniformResourceIdentifier("https://rich.example.com/x"),
                          x509.DirectoryName(name("dir"))],
                      extra=[(x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.SERVER_AUTH,
                                                     x509.oid.ExtendedKeyUsageOID.CLIENT_AUTH]), False),
                             (x509.AuthorityInformationAccess([
                                 x509.AccessDescription(x509.oid.AuthorityInformationAccessOID.CA_ISSUERS,
                                                        x509.UniformResourceIdentifier("http://ca.example.com/c")),
                                 x509.AccessDescription(x509.oid.AuthorityInformationAccessOID.OCSP,
                                                        x509.UniformResourceIdentifier("http://ocsp.example.com"))]),
                              False),
                             (x509.CRLDistributionPoints([x509.DistributionPoint(
                                 [x509.UniformResourceIdentifier("http://crl.example.com/a.crl")], None, None, None)]),
                              False)]))
# CA certificates for the CA manager.
describe("ca-p256", ec_root())
describe("ca-rsa1024", cert(name("Tirn Small CA"), key("small", "rsa1024"), ca=True, ku=CA_KU))
describe("ca-p224", cert(name("Tirn P-224 CA"), key("p224ca", "p224"), ca=True, ku=CA_KU))
describe("ca-expired", cert(name("Tirn Old CA"), key("old"), ca=True, ku=CA_KU, not_before=LONG_AGO, not_after=PAST))
describe("ca-issued-no-keycertsign", cert(A, kA, ROOT, root_ec, ca=True, ku=SIGN_ONLY_KU))
describe("ca-self-no-keycertsign", cert(name("Tirn Self CA"), key("selfca"), ca=True, ku=SIGN_ONLY_KU))
describe("not-a-ca", cert(name("plain.example.com"), key("plain")))
describe("ca-issued", cert(A, kA, ROOT, root_ec, ca=True, ku=CA_KU))
row10 = x509.SubjectKeyIdentifier(b"\x00\x00\x00\x0a" + b"\x11" * 16)
describe("ca-row10", cert(name("Tirn Row Ten CA"), key("row10"), ca=True, ku=CA_KU, ski=False, aki=False,
                          extra=[(row10, False)]))

with open(os.path.join(OUT, "manifest.json"), "w") as f:
    json.dump(manifest, f, indent=1)
