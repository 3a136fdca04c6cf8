"""TLS 1.3 rows, generated. First the matrix: every suite x group x server
certificate of the library, the test peer against openssl and against
gnutls, in both directions, 40000 bytes echoed and close_notify both ways.
Then KeyUpdates the other stack starts, and the gnutls counterparts of
run.py's TLS 1.3 rows against openssl (retries, client certificates).

    suites:       TLS_AES_128_GCM_SHA256, TLS_AES_256_GCM_SHA384,
                  TLS_CHACHA20_POLY1305_SHA256
    groups:       secp256r1, secp384r1, secp521r1, ffdhe2048
    certificates: RSA-2048, ECDSA P-256 (both under ca-cert.pem), ECDSA
                  P-384 (under ca-ecc384-cert.pem)

Each peer is held to one suite and one group on both sides (s_server/
s_client -ciphersuites and -groups, gnutls --priority, the test peer's
--ciphers and --groups), so the first key share is the one taken and no
HelloRetryRequest is needed; the retry has rows of its own.

Both peers do every row of the matrix; with the stock GnuTLS policy the
ffdhe2048 rows against gnutls are refused, as their stock note says. Where
one stack of the machine lacks ffdhe2048, its ffdhe2048 rows run with the
other's. One row is skipped: gnutls-serv cannot send a KeyUpdate.
"""

import itertools

from harness import GnutlsClient, GnutlsServer, OpensslClient, OpensslServer, Row, Skip, TirnClient, \
    TirnServer, gnutls_priority, suite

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


def _row(peer, direction, suite_names, group, openssl_group, cert_label, files, ca, twin=True):
    """One row of the matrix; an ffdhe2048 row has the other stack's in its
    place where its own lacks the group (twin=False: not)."""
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
    other = "gnutls" if peer == "openssl" else "openssl"
    instead = [_row(other, direction, suite_names, group, openssl_group, cert_label, files, ca, twin=False)] \
        if twin and group.startswith("ffdhe") else []
    return Row(label, server, client, nbytes=40000, library=True, stock=stock, instead=instead,
               version="1.3", suite=suite(name), group=group, close_notify=True)


def rows():
    """The matrix's rows (direction "client": the test peer is the client),
    then the KeyUpdate rows and the gnutls counterparts of run.py's rows."""
    return [_row(peer, direction, s, group, openssl_group, cert_label, files, ca)
            for peer, direction, s, (group, openssl_group), (cert_label, files, ca)
            in itertools.product(("openssl", "gnutls"), ("client", "server"), SUITES, GROUPS, CERTS)] + \
        key_update_rows() + gnutls_rows()


class _Unable:
    """A peer that cannot play its part of a row: the row is skipped with
    the reason."""
    proc = None

    def __init__(self, why):
        self.why = why

    def start(self, *args):
        raise Skip(self.why)


# KeyUpdates the other stack starts, with data after them. s_server's k
# and K commands against our client, each suite (the next traffic secret
# takes the suite's hash): with k our client must not answer, with K it
# must (s_server's trace shows what came in). gnutls-cli's rekey1 and rekey
# inline commands against our server. gnutls-serv has no command that
# sends a KeyUpdate: its row is skipped.
def key_update_rows():
    rsa, ca = CERTS[0][1], CERTS[0][2]
    out = []
    for (name, ours), command in itertools.product(SUITES, ("k", "K")):
        out.append(Row("tirn-openssl tls1.3 %s KeyUpdate of s_server (%s), data after it" % (name, command),
                       OpensslServer(["-tls1_3", "-ciphersuites", name], key_update=command, **rsa),
                       TirnClient(["--version", "1.3", "--ciphers", ours], ca=ca), library=True, version="1.3",
                       suite=suite(name), key_update_sent=True, key_update_received=command == "K",
                       close_notify=True))
    for command in ("rekey1", "rekey"):
        out.append(Row("gnutls-tirn tls1.3 KeyUpdate of gnutls-cli (%s), data after it" % command,
                       TirnServer(["--version", "1.3"], **rsa),
                       GnutlsClient(gnutls_priority("1.3"), key_update=command, ca=ca), version="1.3",
                       close_notify=True))
    out.append(Row("tirn-gnutls tls1.3 KeyUpdate of gnutls-serv, data after it",
                   _Unable("gnutls-serv has no command that sends a KeyUpdate"),
                   TirnClient(["--version", "1.3"], ca=ca), version="1.3"))
    return out


# The rows of run.py that hold the test peer against openssl, done against
# gnutls: a HelloRetryRequest each way, RSA and ECDSA client certificates
# each way, and a client without one refused. gnutls-cli sends shares for
# the first group of each kind, here x25519 and secp256r1 (s_server's trace
# shows it), and our server held to the row's group takes neither; our
# client's first share is secp256r1, which a gnutls-serv held to the row's
# group does not take. So the group both report is the retry's.
def gnutls_rows():
    rsa, ca = CERTS[0][1], CERTS[0][2]
    ecc = CERTS[1][1]
    tls13 = ["--version", "1.3"]
    out = []
    # where GnuTLS lacks ffdhe2048, s_client and s_server ask the same
    ffdhe = "ffdhe2048"
    for group in ("secp384r1", ffdhe):
        stock = STOCK_GNUTLS_FFDHE if group == ffdhe else None
        priority = gnutls_priority("1.3") + ":-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-" + group.upper()
        instead = [Row("openssl-tirn tls1.3 HelloRetryRequest from x25519 and secp256r1 to %s" % group,
                       TirnServer(tls13 + ["--groups", group], **rsa),
                       OpensslClient(["-tls1_3", "-groups", "x25519:P-256:" + group], ca=ca), library=True,
                       version="1.3", group=group, close_notify=True)] if group == ffdhe else []
        out.append(Row("gnutls-tirn tls1.3 HelloRetryRequest from x25519 and secp256r1 to %s" % group,
                       TirnServer(tls13 + ["--groups", group], **rsa), GnutlsClient(priority, ca=ca), library=True,
                       stock=stock, instead=instead, version="1.3", group=group, close_notify=True))
    for group in ("secp521r1", ffdhe):
        stock = STOCK_GNUTLS_FFDHE if group == ffdhe else None
        instead = [Row("tirn-openssl tls1.3 HelloRetryRequest from secp256r1 to %s" % group,
                       OpensslServer(["-tls1_3", "-groups", group], **rsa), TirnClient(tls13, ca=ca),
                       library=True, version="1.3", group=group, close_notify=True)] if group == ffdhe else []
        out.append(Row("tirn-gnutls tls1.3 HelloRetryRequest from secp256r1 to %s" % group,
                       GnutlsServer(gnutls_priority("1.3", group=group), **rsa), TirnClient(tls13, ca=ca),
                       library=True, stock=stock, instead=instead, version="1.3", group=group, close_notify=True))
    clients = [("RSA", dict(cert="client-cert.pem", key="client-key.pem"), "client-cert.pem"),
               ("ECDSA", dict(cert="client-ecc-cert.pem", key="client-ecc-key.pem"), "ca-cert.pem")]
    for label, files, trusted in clients:
        out.append(Row("tirn-gnutls tls1.3 %s client certificate" % label,
                       GnutlsServer(gnutls_priority("1.3"), ca=trusted, **rsa), TirnClient(tls13, ca=ca, **files),
                       version="1.3", verified=True, close_notify=True))
        out.append(Row("gnutls-tirn tls1.3 %s client certificate" % label,
                       TirnServer(tls13, ca=trusted, **(rsa if label == "RSA" else ecc)),
                       GnutlsClient(gnutls_priority("1.3"), ca=ca, **files), version="1.3", verified=True,
                       close_notify=True))
    out.append(Row("gnutls-tirn tls1.3 certificate required", TirnServer(tls13, ca="client-cert.pem", **rsa),
                   GnutlsClient(gnutls_priority("1.3"), ca=ca), refused=True))
    return out
