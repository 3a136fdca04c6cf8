"""Issues a server certificate for the example client's tests under a CA
the tests name (its certificate and key files), with the given subject
alternative names (none: no such extension), the first of them or --cn
as the common name, and, with --expired, a validity that ended a year ago.
Writes the certificate and a P-256 key in PEM.

  make_leaf.py --ca-cert C --ca-key K --cert OUT --key OUT [--name DNS:example.org] [--name IP:127.0.0.1]
               [--cn TEXT] [--expired]
"""

import argparse
import datetime
import ipaddress

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID


def alt_name(text):
    kind, _, value = text.partition(":")
    if kind == "DNS":
        return x509.DNSName(value)
    if kind == "IP":
        return x509.IPAddress(ipaddress.ip_address(value))
    raise SystemExit("unknown name kind: %s" % text)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--ca-cert", required=True)
    p.add_argument("--ca-key", required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--name", action="append", default=[])
    p.add_argument("--cn")
    p.add_argument("--expired", action="store_true")
    args = p.parse_args()

    with open(args.ca_cert, "rb") as f:
        ca_cert = x509.load_pem_x509_certificate(f.read())
    with open(args.ca_key, "rb") as f:
        ca_key = serialization.load_pem_private_key(f.read(), password=None)
    key = ec.generate_private_key(ec.SECP256R1())

    now = datetime.datetime.now(datetime.timezone.utc)
    if args.expired:
        not_before, not_after = now - datetime.timedelta(days=730), now - datetime.timedelta(days=365)
    else:
        not_before, not_after = now - datetime.timedelta(days=1), now + datetime.timedelta(days=365)
    subject = x509.Name([
        x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Tirn Test"),
        x509.NameAttribute(NameOID.ORGANIZATIONAL_UNIT_NAME, "Testing only"),
        x509.NameAttribute(NameOID.COMMON_NAME,
                           args.cn or (args.name[0].partition(":")[2] if args.name else "leaf")),
    ])
    builder = (
        x509.CertificateBuilder()
        .subject_name(subject)
        .issuer_name(ca_cert.subject)
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(not_before)
        .not_valid_after(not_after)
        .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
        .add_extension(x509.KeyUsage(digital_signature=True, content_commitment=False, key_encipherment=False,
                                     data_encipherment=False, key_agreement=False, key_cert_sign=False,
                                     crl_sign=False, encipher_only=False, decipher_only=False), critical=True)
        .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
    )
    if args.name:
        builder = builder.add_extension(x509.SubjectAlternativeName([alt_name(n) for n in args.name]),
                                        critical=False)
    cert = builder.sign(ca_key, hashes.SHA256())

    with open(args.cert, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(args.key, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
                                  serialization.NoEncryption()))


if __name__ == "__main__":
    main()
