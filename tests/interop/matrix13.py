"""The TLS 1.3 matrix, generated: every suite x group x server certificate
of the library, the test peer against openssl and against gnutls, in both
directions, 40000 bytes echoed and close_notify both ways.

    suites:       TLS_AES_128_GCM_SHA256, TLS_AES_256_GCM_SHA384,
                  TLS_CHACHA20_POLY1305_SHA256
    groups:       secp256r1, secp384r1, secp521r1, ffdhe2048
    certificates: RSA-2048, ECDSA P-256 (both under ca-cert.pem), ECDSA
                  P-384 (under ca-ecc384-cert.pem)

Each peer is held to one suite and one group on both sides (s_server/
s_client -ciphersuites and -groups, gnutls --priority, the test peer's
--ciphers and --groups), so the first key share is the one taken and no
HelloRetryRequest is needed; the rows in run.py cover the retry.

SKIPPED lists the rows a peer cannot do, with the reason; the runner
prints them as skipped.
"""

import itertools

from harness import GnutlsClient, GnutlsServer, OpensslClient, OpensslServer, Row, Skip, TirnClient, TirnServer, \
    gnutls_priority, suite

# (OpenSSL's and the standard name, the test peer's name)
SUITES = [("TLS_AES_128_GCM_SHA256", "TLS13-AES128-GCM-SHA256"),
          ("TLS_AES_256_GCM_SHA384", "TLS13-AES256-GCM-SHA384"),
          ("TLS_CHACHA20_POLY1305_SHA256", "TLS13-CHACHA20-POLY1305-SHA256")]

# (the test peer's and GnuTLS's name, OpenSSL's name)
GROUPS = [("secp256r1", "P-256"), ("secp384r1", "P-384"), ("secp521r1", "P-521"), ("ffdhe2048", "ffdhe2048")]

# (label, the server's files, the trust anchor that verifies them)
CERTS = [("RSA-2048", dict(cert="server-cert.pem", key="server-key.pem"), "ca-cert.pem"),
         ("ECDSA-P256", dict(cert="server-ecc.pem", key="ecc-key.pem"), "ca-cert.pem"),
         ("ECDSA-P384", dict(cert="server-ecc384-cert.pem", key="server-ecc384-key.pem"), "ca-ecc384-cert.pem")]

# The stock GnuTLS policy of these machines disables every FFDHE group
# whatever the priority string says (run.py lists the stock refusals); the
# stock OpenSSL one does not refuse a group given with -groups.
STOCK_GNUTLS_FFDHE = "stock GnuTLS disables DHE-RSA and the FFDHE groups"

# (peer, direction, suite, group, certificate) -> why that row cannot run;
# None matches any value.
SKIPPED = {}


def _skipped(key):
    for pattern, why in SKIPPED.items():
        if all(p is None or p == k for p, k in zip(pattern, key)):
            return why
    return None


class _Skipped:
    """A side that cannot start: the row is reported as skipped."""

    def __init__(self, why):
        self.why = why
        self.proc = None

    def start(self, *args):
        raise Skip(self.why)


def _row(peer, direction, suite_names, group, openssl_group, cert_label, files, ca):
    name, ours = suite_names
    label = "matrix13 %s %s %s %s" % ("%s-%s" % (("tirn", peer) if direction == "client" else (peer, "tirn")),
                                      name, group, cert_label)
    tirn_args = ["--version", "1.3", "--ciphers", ours, "--groups", group]
    stock = STOCK_GNUTLS_FFDHE if peer == "gnutls" and group.startswith("ffdhe") else None
    if peer == "openssl":
        limits = ["-tls1_3", "-ciphersuites", name, "-groups", openssl_group]
        server = OpensslServer(limits, **files) if direction == "client" else TirnServer(tirn_args, **files)
        client = TirnClient(tirn_args, ca=ca) if direction == "client" else OpensslClient(limits, ca=ca)
    else:
        priority = gnutls_priority("1.3", suite(name), group)
        server = GnutlsServer(priority, **files) if direction == "client" else TirnServer(tirn_args, **files)
        client = TirnClient(tirn_args, ca=ca) if direction == "client" else GnutlsClient(priority, ca=ca)
    why = _skipped((peer, direction, name, group, cert_label))
    if why:
        server = _Skipped(why)
    return Row(label, server, client, nbytes=40000, library=True, stock=stock,
               version="1.3", suite=suite(name), group=group, close_notify=True)


def rows():
    """The matrix's rows: direction "client" is the test peer as the client."""
    return [_row(peer, direction, s, group, openssl_group, cert_label, files, ca)
            for peer, direction, s, (group, openssl_group), (cert_label, files, ca)
            in itertools.product(("openssl", "gnutls"), ("client", "server"), SUITES, GROUPS, CERTS)]
