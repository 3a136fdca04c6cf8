#!/usr/bin/env python3
"""The interop rows: one line per row (pass, fail or skip with the reason),
then "N passed, N failed" (", N skipped" when rows were skipped).

    run.py --certs DIR [--peer PATH] [--preload PATH] [--work DIR]
           [--only REGEX] [--list] [--stock] [--timeout SECONDS] [--jobs N]

--stock runs the rows against the machine's own OpenSSL and GnuTLS
configuration instead of the tests' neutral one; a row then passes when it
is refused exactly when its stock note says so.

Adding a row: append a Row to ROWS below with a server and a client from
harness.py (OpensslServer/OpensslClient, GnutlsServer/GnutlsClient,
TirnServer/TirnClient), certificate files by name under certs/ (cert=,
key=, ca=, dh=; chain= for s_server's intermediates, where the test peer
takes the whole chain file as cert=), the peer's own options in args, and
what must come out:
version="1.2", suite=suite("ECDHE-RSA-AES128-GCM-SHA256"), group=
"secp256r1", resumed=True, verified=True, or refused=True (with
alert_received=40, say: the fatal alert the client must get). nbytes sets the
payload size. When the machine's stock configuration refuses the row, say
why in stock= (check with --stock).

What a row needs of its peers it asks them first (harness.Row.needs reads
the suites, groups, versions, signatures and switches of the peers' options
and the suite, version and group the row expects; needs= on a peer adds what
its options do not show): where a peer lacks it, the row is skipped as
impossible on this machine. A DHE or FFDHE row names in instead= rows that
do the same with the other stack, run in its place where one stack lacks it.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import (GIVEN, PEER_FILES, Config, GnutlsClient, GnutlsServer, OpensslClient,  # noqa: E402
                     OpensslServer, Row, TirnClient, TirnServer, gnutls_priority, run_rows, scratch, suite)
import matrix12  # noqa: E402
import matrix13  # noqa: E402

RSA = dict(cert="server-cert.pem", key="server-key.pem")
ECC = dict(cert="server-ecc.pem", key="ecc-key.pem")
ECC384 = dict(cert="server-ecc384-cert.pem", key="server-ecc384-key.pem")
INTERMEDIATE = dict(cert="server-int-cert.pem", chain="int-ca-cert.pem", key="server-int-key.pem")
DH = dict(dh="dh2048.pem")
TRUST = dict(ca="ca-cert.pem")
CLIENT = dict(cert="client-cert.pem", key="client-key.pem")  # self-signed: trusted as its own CA
CLIENT_ECC = dict(cert="client-ecc-cert.pem", key="client-ecc-key.pem")  # under ca-cert.pem

# What a STOCK peer configuration refuses on this machine (Debian 12,
# OpenSSL 3.0, GnuTLS 3.7, whose system policy switches off DHE, the FFDHE
# groups, secp224r1 and SHA-1 signatures), as found with --stock; each
# row's stock= note says which applies to it:
#   OpenSSL (system_default: CipherString DEFAULT:!kDHE:!kDHEPSK:!aDSS,
#   Groups P-384:P-521:P-256:X25519, no SHA-1 or SHA-224 in
#   SignatureAlgorithms, and the built-in security level 2):
#   - DHE: an s_client without its own -cipher offers no DHE suite, so
#     the server answers "no shared cipher"; -cipher on the command line
#     overrides its list (every DHE row names its suite on both sides).
#   - secp224r1, ffdhe2048: an s_server without -groups does not have
#     them ("no shared cipher" in TLS 1.2, "no suitable key share" in
#     TLS 1.3); -groups on the command line overrides Groups (which the
#     rows give on both sides).
#   - SHA-1 signatures: refused by security level 2 on either side, even
#     with -sigalgs RSA+SHA1 on the command line ("no suitable signature
#     algorithm"; a server offered only RSA-SHA1 fails the handshake).
#   - TLS 1.0 and 1.1: refused by security level 2 too (the client:
#     "legacy sigalg disallowed or unsupported" for the MD5-SHA1 signed
#     ServerKeyExchange), unless both sides add :@SECLEVEL=0 to -cipher,
#     as the rows do.
#   GnuTLS (/etc/gnutls/config [overrides]: tls-disabled-kx DHE-RSA,
#   DHE-DSS, DHE-PSK, ANON-DH; tls-disabled-group FFDHE2048..8192;
#   insecure-sig DSA-*):
#   - DHE-RSA and every FFDHE group (TLS 1.2 DHE, TLS 1.3 ffdhe2048) are
#     refused whatever the priority string says, in both directions.
#   - secp224r1 (+GROUP-SECP224R1) and SHA-1 signatures (+SIGN-RSA-SHA1)
#     are NOT refused by the stock GnuTLS configuration.
# The neutral configurations (openssl.cnf, gnutls.config here) lift all of
# this. What a machine's OpenSSL or GnuTLS cannot do whatever the
# configuration (a build without DHE, say), each row asks of its peers first
# (harness.Row.needs, abilities.py): where one lacks it the row runs with the
# other stack (instead=), or is skipped as impossible on this machine.
NO_FFDHE_GNUTLS = "stock GnuTLS disables DHE-RSA and the FFDHE groups"
NO_SHA1 = "stock OpenSSL security level 2 forbids SHA-1 signatures"

ECDHE_RSA = "ECDHE-RSA-AES128-GCM-SHA256"
DHE_RSA = "DHE-RSA-AES256-GCM-SHA384"
ECDHE_ECDSA = "ECDHE-ECDSA-AES256-GCM-SHA384"
CBC_SHA256 = "ECDHE-RSA-AES128-SHA256"
CBC_SHA_LOW = "ECDHE-RSA-AES128-SHA:@SECLEVEL=0"
CBC_SHA_LOW_256 = "ECDHE-RSA-AES256-SHA:@SECLEVEL=0"


def only(name, version="-tls1_2"):
    """s_server/s_client options for one version and one suite."""
    return [version, "-cipher", name]


# DHE and FFDHE rows between the outside stacks keep a real pair where one
# stack lacks them: the same with both ends of the other.
def gnutls_gnutls_dhe():
    prio = gnutls_priority("1.2", suite(DHE_RSA))
    return Row("gnutls-gnutls tls1.2 DHE-RSA ffdhe2048", GnutlsServer(prio, **RSA, **DH), GnutlsClient(prio, **TRUST),
               version="1.2", suite=suite(DHE_RSA), group="ffdhe2048")


def openssl_openssl_dhe(**kw):
    return Row("openssl-openssl tls1.2 DHE-RSA ffdhe2048", OpensslServer(only(DHE_RSA), **RSA, **DH),
               OpensslClient(only(DHE_RSA), **TRUST), version="1.2", suite=suite(DHE_RSA), group="ffdhe2048", **kw)


def gnutls_gnutls_ffdhe():
    prio = gnutls_priority("1.3", group="ffdhe2048")
    return Row("gnutls-gnutls tls1.3 ffdhe2048", GnutlsServer(prio, **RSA), GnutlsClient(prio, **TRUST),
               version="1.3", group="ffdhe2048")


def openssl_openssl_ffdhe(**kw):
    return Row("openssl-openssl tls1.3 ffdhe2048", OpensslServer(["-tls1_3", "-groups", "ffdhe2048"], **RSA),
               OpensslClient(["-groups", "ffdhe2048"], **TRUST), version="1.3", group="ffdhe2048", **kw)


ROWS = [
    # ---- the certificates: each server chain verifies under its CA -------------
    Row("certs: server-cert.pem under ca-cert.pem", OpensslServer(**RSA), OpensslClient(**TRUST),
        verified=True),
    Row("certs: server-ecc.pem under ca-cert.pem", OpensslServer(only("ECDHE-ECDSA-AES128-GCM-SHA256"), **ECC),
        OpensslClient(**TRUST), verified=True, suite=suite("ECDHE-ECDSA-AES128-GCM-SHA256")),
    Row("certs: server-ecc384-cert.pem under ca-ecc384-cert.pem", OpensslServer(["-tls1_3"], **ECC384),
        OpensslClient(ca="ca-ecc384-cert.pem"), verified=True, version="1.3"),
    Row("certs: server-int-chain.pem (ECDSA intermediate) under ca-cert.pem", OpensslServer(**INTERMEDIATE),
        OpensslClient(**TRUST), verified=True),
    Row("certs: client-cert.pem trusted as its own CA", OpensslServer(ca="client-cert.pem", **RSA),
        OpensslClient(**CLIENT, **TRUST), verified=True),
    Row("certs: client-ecc-cert.pem under ca-cert.pem", OpensslServer(ca="ca-cert.pem", **RSA),
        OpensslClient(**CLIENT_ECC, **TRUST), verified=True),
    Row("certs: a client certificate the server does not trust is refused",
        OpensslServer(ca="ca-cert.pem", **RSA), OpensslClient(**CLIENT, **TRUST), refused=True),

    # ---- openssl <-> openssl ---------------------------------------------------
    Row("openssl-openssl tls1.2 ECDHE-RSA secp256r1 40000 bytes", OpensslServer(only(ECDHE_RSA), **RSA),
        OpensslClient(["-groups", "secp256r1"], **TRUST), nbytes=40000,
        version="1.2", suite=suite(ECDHE_RSA), group="secp256r1", secure_renegotiation=True, ems=True),
    openssl_openssl_dhe(instead=[gnutls_gnutls_dhe()]),
    Row("openssl-openssl tls1.2 ECDHE-RSA secp224r1", OpensslServer(only(ECDHE_RSA) + ["-groups", "secp224r1"], **RSA),
        OpensslClient(["-tls1_2", "-groups", "secp224r1"], **TRUST), version="1.2", group="secp224r1"),
    Row("openssl-openssl tls1.2 RSA+SHA1 signature", OpensslServer(only(ECDHE_RSA), **RSA),
        OpensslClient(["-sigalgs", "RSA+SHA1"], **TRUST), stock=NO_SHA1, version="1.2"),
    Row("openssl-openssl tls1.1 ECDHE-RSA-AES128-SHA", OpensslServer(only(CBC_SHA_LOW, "-tls1_1"), **RSA),
        OpensslClient(only(CBC_SHA_LOW, "-tls1_1"), **TRUST), version="1.1", suite=suite("ECDHE-RSA-AES128-SHA")),
    Row("openssl-openssl tls1.0 ECDHE-RSA-AES256-SHA", OpensslServer(only(CBC_SHA_LOW_256, "-tls1"), **RSA),
        OpensslClient(only(CBC_SHA_LOW_256, "-tls1"), **TRUST), version="1.0", suite=suite("ECDHE-RSA-AES256-SHA")),
    Row("openssl-openssl tls1.3 secp384r1", OpensslServer(["-tls1_3", "-groups", "secp384r1"], **RSA),
        OpensslClient(["-groups", "secp384r1"], **TRUST), version="1.3", group="secp384r1"),
    Row("openssl-openssl tls1.3 secp384r1 after HelloRetryRequest",
        OpensslServer(["-tls1_3", "-groups", "secp384r1"], **RSA),
        OpensslClient(["-groups", "x25519:secp384r1"], **TRUST), version="1.3", group="secp384r1"),
    openssl_openssl_ffdhe(instead=[gnutls_gnutls_ffdhe()]),
    Row("openssl-openssl tls1.3 client certificate", OpensslServer(["-tls1_3"], ca="client-cert.pem", **RSA),
        OpensslClient(**CLIENT, **TRUST), version="1.3", verified=True),

    # ---- openssl <-> gnutls ----------------------------------------------------
    Row("openssl-gnutls tls1.2 ECDHE-RSA secp256r1",
        GnutlsServer(gnutls_priority("1.2", suite(ECDHE_RSA), "secp256r1"), **RSA),
        OpensslClient(**TRUST), version="1.2", suite=suite(ECDHE_RSA), group="secp256r1"),
    Row("openssl-gnutls tls1.2 DHE-RSA ffdhe2048",
        GnutlsServer(gnutls_priority("1.2", suite(DHE_RSA)), **RSA, **DH),
        OpensslClient(["-cipher", DHE_RSA], **TRUST), stock=NO_FFDHE_GNUTLS,
        version="1.2", suite=suite(DHE_RSA), group="ffdhe2048", instead=[gnutls_gnutls_dhe(), openssl_openssl_dhe()]),
    Row("openssl-gnutls tls1.2 ECDHE-RSA secp224r1",
        GnutlsServer(gnutls_priority("1.2", suite(ECDHE_RSA), "secp224r1"), **RSA),
        OpensslClient(["-tls1_2", "-groups", "secp224r1"], **TRUST), version="1.2", group="secp224r1"),
    Row("openssl-gnutls tls1.3 secp384r1", GnutlsServer(gnutls_priority("1.3", group="secp384r1"), **RSA),
        OpensslClient(["-groups", "secp384r1"], **TRUST), version="1.3", group="secp384r1"),
    Row("openssl-gnutls tls1.3 ffdhe2048", GnutlsServer(gnutls_priority("1.3", group="ffdhe2048"), **RSA),
        OpensslClient(["-groups", "ffdhe2048"], **TRUST), stock=NO_FFDHE_GNUTLS, version="1.3", group="ffdhe2048",
        instead=[gnutls_gnutls_ffdhe(), openssl_openssl_ffdhe()]),
    Row("openssl-gnutls tls1.2 client certificate",
        GnutlsServer(gnutls_priority("1.2"), ca="client-cert.pem", **RSA),
        OpensslClient(**CLIENT, **TRUST), version="1.2", verified=True),
    Row("gnutls-openssl tls1.2 ECDHE-RSA secp256r1 40000 bytes", OpensslServer(**RSA),
        GnutlsClient(gnutls_priority("1.2", suite(ECDHE_RSA), "secp256r1"), **TRUST), nbytes=40000,
        version="1.2", suite=suite(ECDHE_RSA), group="secp256r1"),
    Row("gnutls-openssl tls1.2 DHE-RSA ffdhe2048", OpensslServer(["-cipher", DHE_RSA], **RSA, **DH),
        GnutlsClient(gnutls_priority("1.2", suite(DHE_RSA)), **TRUST), stock=NO_FFDHE_GNUTLS,
        version="1.2", suite=suite(DHE_RSA), group="ffdhe2048", instead=[gnutls_gnutls_dhe(), openssl_openssl_dhe()]),
    Row("gnutls-openssl tls1.2 RSA-SHA1 signature", OpensslServer(needs=["sig:rsa-sha1"], **RSA),
        GnutlsClient(gnutls_priority("1.2", suite(ECDHE_RSA), sigs=["RSA-SHA1"]), **TRUST), stock=NO_SHA1,
        version="1.2"),
    Row("gnutls-openssl tls1.3 secp384r1", OpensslServer(["-groups", "secp384r1"], **RSA),
        GnutlsClient(gnutls_priority("1.3", group="secp384r1"), **TRUST), version="1.3", group="secp384r1"),
    Row("gnutls-openssl tls1.3 client certificate ECDSA", OpensslServer(ca="ca-cert.pem", **RSA),
        GnutlsClient(gnutls_priority("1.3"), **CLIENT_ECC, **TRUST), version="1.3", verified=True),

    # ---- the test peer against openssl and gnutls ------------------------------
    Row("tirn-openssl tls1.2 ECDHE-RSA 40000 bytes", OpensslServer(only(ECDHE_RSA), **RSA),
        TirnClient(["--version", "1.2"], **TRUST), nbytes=40000,
        version="1.2", suite=suite(ECDHE_RSA), close_notify=True),
    Row("tirn-openssl tls1.2 DHE-RSA ffdhe2048", OpensslServer(only(DHE_RSA), **RSA, **DH),
        TirnClient(["--version", "1.2"], **TRUST),
        version="1.2", suite=suite(DHE_RSA), group="ffdhe2048", close_notify=True,
        instead=[Row("tirn-gnutls tls1.2 DHE-RSA ffdhe2048",
                     GnutlsServer(gnutls_priority("1.2", suite(DHE_RSA)), **RSA, **DH),
                     TirnClient(["--version", "1.2"], **TRUST),
                     version="1.2", suite=suite(DHE_RSA), group="ffdhe2048", close_notify=True)]),
    Row("tirn-openssl tls1.3 secp384r1", OpensslServer(["-tls1_3", "-groups", "secp384r1"], **RSA),
        TirnClient(["--version", "1.3", "--groups", "secp384r1"], **TRUST),
        version="1.3", group="secp384r1", close_notify=True),
    Row("tirn-openssl tls1.2 client certificate", OpensslServer(["-tls1_2"], ca="client-cert.pem", **RSA),
        TirnClient(["--version", "1.2"], **CLIENT, **TRUST), version="1.2", close_notify=True),
    Row("tirn-openssl tls1.2 resumption", OpensslServer(["-tls1_2"], accept=2, **RSA),
        TirnClient(["--version", "1.2"], resume=1, **TRUST), version="1.2", resumed=True, close_notify=True),
    Row("openssl-tirn tls1.2 ECDHE-RSA 40000 bytes", TirnServer(["--version", "1.2"], **RSA),
        OpensslClient(only(ECDHE_RSA), **TRUST), nbytes=40000, version="1.2", suite=suite(ECDHE_RSA),
        secure_renegotiation=True, ems=True, close_notify=True),
    Row("openssl-tirn tls1.2 DHE-RSA ffdhe2048", TirnServer(["--version", "1.2"], **RSA, **DH),
        OpensslClient(only(DHE_RSA), **TRUST),
        version="1.2", suite=suite(DHE_RSA), group="ffdhe2048", close_notify=True,
        instead=[Row("gnutls-tirn tls1.2 DHE-RSA ffdhe2048", TirnServer(["--version", "1.2"], **RSA, **DH),
                     GnutlsClient(gnutls_priority("1.2", suite(DHE_RSA)), **TRUST),
                     version="1.2", suite=suite(DHE_RSA), group="ffdhe2048", close_notify=True)]),
    Row("openssl-tirn tls1.3 secp384r1", TirnServer(["--version", "1.3"], **RSA),
        OpensslClient(["-tls1_3", "-groups", "secp384r1"], **TRUST),
        version="1.3", group="secp384r1", close_notify=True),
    Row("openssl-tirn tls1.2 client certificate", TirnServer(["--version", "1.2"], ca="client-cert.pem", **RSA),
        OpensslClient(["-tls1_2"], **CLIENT, **TRUST), version="1.2", close_notify=True),
    Row("openssl-tirn tls1.2 resumption", TirnServer(["--version", "1.2"], resume=5, **RSA),
        OpensslClient(["-tls1_2", "-reconnect"], **TRUST), version="1.2", resumed=True, close_notify=True),
    # ---- the TLS 1.0-1.2 handshake, both directions: a first set of rows ------
    Row("tirn-openssl tls1.2 ECDHE-ECDSA-AES256-GCM-SHA384", OpensslServer(only(ECDHE_ECDSA), **ECC),
        TirnClient(["--version", "1.2"], **TRUST), nbytes=40000,
        version="1.2", suite=suite(ECDHE_ECDSA), close_notify=True),
    Row("openssl-tirn tls1.2 ECDHE-ECDSA-AES256-GCM-SHA384", TirnServer(["--version", "1.2"], **ECC),
        OpensslClient(only(ECDHE_ECDSA), **TRUST), nbytes=40000,
        version="1.2", suite=suite(ECDHE_ECDSA), secure_renegotiation=True, ems=True, close_notify=True),
    Row("tirn-openssl tls1.2 CBC-SHA256 encrypt-then-MAC", OpensslServer(only(CBC_SHA256), **RSA),
        TirnClient(["--version", "1.2"], **TRUST), nbytes=40000,
        version="1.2", suite=suite(CBC_SHA256), close_notify=True),
    Row("tirn-openssl tls1.2 CBC-SHA256 -no_etm", OpensslServer(only(CBC_SHA256) + ["-no_etm"], **RSA),
        TirnClient(["--version", "1.2"], **TRUST), nbytes=40000,
        version="1.2", suite=suite(CBC_SHA256), close_notify=True),
    Row("openssl-tirn tls1.2 CBC-SHA256 encrypt-then-MAC", TirnServer(["--version", "1.2"], **RSA),
        OpensslClient(only(CBC_SHA256), **TRUST), nbytes=40000,
        version="1.2", suite=suite(CBC_SHA256), close_notify=True),
    Row("openssl-tirn tls1.2 CBC-SHA256 -no_etm", TirnServer(["--version", "1.2"], **RSA),
        OpensslClient(only(CBC_SHA256) + ["-no_etm"], **TRUST), nbytes=40000,
        version="1.2", suite=suite(CBC_SHA256), close_notify=True),
    Row("tirn-openssl tls1.1 ECDHE-RSA-AES128-SHA", OpensslServer(only(CBC_SHA_LOW, "-tls1_1"), **RSA),
        TirnClient(["--version", "1.1"], **TRUST), nbytes=40000,
        version="1.1", suite=suite("ECDHE-RSA-AES128-SHA"), close_notify=True),
    Row("openssl-tirn tls1.1 ECDHE-RSA-AES128-SHA", TirnServer(["--version", "1.1"], **RSA),
        OpensslClient(only(CBC_SHA_LOW, "-tls1_1"), **TRUST), nbytes=40000,
        version="1.1", suite=suite("ECDHE-RSA-AES128-SHA"), close_notify=True),
    Row("tirn-openssl tls1.2 handshake messages over 512-byte records",
        OpensslServer(only(DHE_RSA) + ["-max_send_frag", "512"], **RSA, **DH),
        TirnClient(["--version", "1.2"], **TRUST), nbytes=40000, version="1.2", close_notify=True),
    Row("openssl-tirn tls1.2 handshake messages over 512-byte records", TirnServer(["--version", "1.2"], **RSA, **DH),
        OpensslClient(only(DHE_RSA) + ["-max_send_frag", "512"], **TRUST), nbytes=40000,
        version="1.2", close_notify=True),
    Row("tirn-openssl tls1.2 ECDSA client certificate",
        OpensslServer(only(ECDHE_RSA), ca="ca-cert.pem", **RSA),
        TirnClient(["--version", "1.2"], **CLIENT_ECC, **TRUST), version="1.2", close_notify=True),
    Row("tirn-openssl tls1.2 RSA client key on an ECDHE-ECDSA suite",
        OpensslServer(only(ECDHE_ECDSA), ca="client-cert.pem", **ECC),
        TirnClient(["--version", "1.2"], **CLIENT, **TRUST), version="1.2", close_notify=True),
    Row("openssl-tirn tls1.2 ECDSA client certificate", TirnServer(["--version", "1.2"], ca="ca-cert.pem", **RSA),
        OpensslClient(only(ECDHE_RSA), **CLIENT_ECC, **TRUST), version="1.2", close_notify=True),
    Row("openssl-tirn tls1.2 RSA client key on an ECDHE-ECDSA suite",
        TirnServer(["--version", "1.2"], ca="client-cert.pem", **ECC),
        OpensslClient(only(ECDHE_ECDSA), **CLIENT, **TRUST), version="1.2", close_notify=True),
    # s_client -strict sends its certificate only under a type the request offers
    Row("openssl-tirn tls1.2 ECDSA client certificate on an RSA suite, s_client -strict",
        TirnServer(["--version", "1.2"], ca="ca-cert.pem", **RSA),
        OpensslClient(only(ECDHE_RSA) + ["-strict"], **CLIENT_ECC, **TRUST), version="1.2", close_notify=True),
    Row("openssl-tirn tls1.2 RSA client certificate on an ECDHE-ECDSA suite, s_client -strict",
        TirnServer(["--version", "1.2"], ca="client-cert.pem", **ECC),
        OpensslClient(only(ECDHE_ECDSA) + ["-strict"], **CLIENT, **TRUST), version="1.2", close_notify=True),
    Row("openssl-tirn tls1.2 a client chain the server does not trust is refused",
        TirnServer(["--version", "1.2"], ca="ca-ecc384-cert.pem", **RSA),
        OpensslClient(only(ECDHE_RSA), **CLIENT, **TRUST), refused=True),
    Row("tirn-openssl tls1.2 a server chain the client does not trust is refused",
        OpensslServer(only(ECDHE_RSA), **RSA), TirnClient(["--version", "1.2"], ca="ca-ecc384-cert.pem"),
        refused=True),
    Row("tirn-gnutls tls1.2 ECDHE-RSA", GnutlsServer(gnutls_priority("1.2", suite(ECDHE_RSA)), **RSA),
        TirnClient(["--version", "1.2"], **TRUST), version="1.2", suite=suite(ECDHE_RSA), close_notify=True),
    Row("tirn-gnutls tls1.3 secp384r1", GnutlsServer(gnutls_priority("1.3", group="secp384r1"), **RSA),
        TirnClient(["--version", "1.3", "--groups", "secp384r1"], **TRUST),
        version="1.3", group="secp384r1", close_notify=True),
    Row("gnutls-tirn tls1.2 ECDHE-RSA", TirnServer(["--version", "1.2"], **RSA),
        GnutlsClient(gnutls_priority("1.2", suite(ECDHE_RSA)), **TRUST),
        version="1.2", suite=suite(ECDHE_RSA), close_notify=True),
    Row("gnutls-tirn tls1.3 secp384r1", TirnServer(["--version", "1.3"], **RSA),
        GnutlsClient(gnutls_priority("1.3", group="secp384r1"), **TRUST),
        version="1.3", group="secp384r1", close_notify=True),
]

# ---- TLS 1.3 between the test peer and openssl ----------------------------------
# Each suite with secp256r1 and 40000 bytes both ways; a HelloRetryRequest
# each way (s_client's first share is x25519, which the library lacks; an
# s_server that takes only P-384 asks our client for it); client
# certificates; KeyUpdate from either side with data after it; handshake
# messages over 512-byte records, padded records and tickets to skip.
TLS13_SUITES = [("TLS_AES_128_GCM_SHA256", "TLS13-AES128-GCM-SHA256"),
                ("TLS_AES_256_GCM_SHA384", "TLS13-AES256-GCM-SHA384"),
                ("TLS_CHACHA20_POLY1305_SHA256", "TLS13-CHACHA20-POLY1305-SHA256")]
CLIENT_ECC_CA = dict(ca="ca-cert.pem")


def tls13_server(*args, **files):
    return OpensslServer(["-tls1_3"] + list(args), **files)


def tls13_client(*args, **files):
    return OpensslClient(["-tls1_3"] + list(args), **files)


ROWS += [
    Row("tirn-openssl tls1.3 %s secp256r1 40000 bytes" % name,
        tls13_server("-ciphersuites", name, "-groups", "P-256", **RSA),
        TirnClient(["--version", "1.3", "--ciphers", ours, "--groups", "secp256r1"], **TRUST), nbytes=40000,
        library=True, version="1.3", suite=suite(name), group="secp256r1", close_notify=True)
    for name, ours in TLS13_SUITES
] + [
    Row("openssl-tirn tls1.3 %s secp256r1 40000 bytes" % name,
        TirnServer(["--version", "1.3", "--ciphers", ours], **RSA),
        tls13_client("-ciphersuites", name, "-groups", "P-256", **TRUST), nbytes=40000, library=True,
        version="1.3", suite=suite(name), group="secp256r1", close_notify=True)
    for name, ours in TLS13_SUITES
] + [
    Row("openssl-tirn tls1.3 HelloRetryRequest from x25519 to secp256r1", TirnServer(["--version", "1.3"], **ECC),
        tls13_client("-groups", "x25519:P-256", **TRUST), library=True, version="1.3", group="secp256r1",
        close_notify=True),
    # with no group in common there is nothing a retry could change: handshake_failure
    Row("openssl-tirn tls1.3 only x25519 offered: handshake_failure, no HelloRetryRequest",
        TirnServer(["--version", "1.3"], **RSA), tls13_client("-groups", "x25519", **TRUST), refused=True,
        library=True, alert_received=40),
    Row("gnutls-tirn tls1.3 only x25519 offered: handshake_failure, no HelloRetryRequest",
        TirnServer(["--version", "1.3"], **RSA), GnutlsClient(gnutls_priority("1.3", group="x25519"), **TRUST),
        refused=True, library=True, alert_received=40),
    Row("tirn-openssl tls1.3 HelloRetryRequest from secp256r1 to secp384r1",
        tls13_server("-groups", "P-384", **ECC384), TirnClient(["--version", "1.3"], ca="ca-ecc384-cert.pem"),
        version="1.3", group="secp384r1", close_notify=True),
    Row("openssl-tirn tls1.3 ffdhe2048", TirnServer(["--version", "1.3"], **RSA),
        tls13_client("-groups", "ffdhe2048", **TRUST), version="1.3", group="ffdhe2048", close_notify=True,
        instead=[Row("gnutls-tirn tls1.3 ffdhe2048", TirnServer(["--version", "1.3"], **RSA),
                     GnutlsClient(gnutls_priority("1.3", group="ffdhe2048"), **TRUST), version="1.3",
                     group="ffdhe2048", close_notify=True)]),
    Row("tirn-openssl tls1.3 secp521r1", tls13_server("-groups", "P-521", **ECC384),
        TirnClient(["--version", "1.3", "--groups", "secp521r1"], ca="ca-ecc384-cert.pem"),
        version="1.3", group="secp521r1", close_notify=True),
    Row("tirn-openssl tls1.3 client certificate", tls13_server(ca="client-cert.pem", **RSA),
        TirnClient(["--version", "1.3"], **CLIENT, **TRUST), version="1.3", close_notify=True),
    Row("tirn-openssl tls1.3 ECDSA client certificate", tls13_server(**CLIENT_ECC_CA, **RSA),
        TirnClient(["--version", "1.3"], **CLIENT_ECC, **TRUST), version="1.3", close_notify=True),
    Row("openssl-tirn tls1.3 client certificate", TirnServer(["--version", "1.3"], ca="client-cert.pem", **RSA),
        tls13_client(**CLIENT, **TRUST), version="1.3", close_notify=True),
    Row("openssl-tirn tls1.3 ECDSA client certificate", TirnServer(["--version", "1.3"], **CLIENT_ECC_CA, **ECC),
        tls13_client(**CLIENT_ECC, **TRUST), version="1.3", close_notify=True),
    Row("openssl-tirn tls1.3 certificate required", TirnServer(["--version", "1.3"], ca="client-cert.pem", **RSA),
        tls13_client(**TRUST), refused=True),
    Row("tirn-openssl tls1.3 KeyUpdate of ours", tls13_server(**RSA),
        TirnClient(["--version", "1.3", "--key-update"], **TRUST), nbytes=40000, library=True, version="1.3",
        key_update_received=True, close_notify=True),
    Row("openssl-tirn tls1.3 KeyUpdate of ours", TirnServer(["--version", "1.3", "--key-update"], **RSA),
        tls13_client(**TRUST), nbytes=40000, library=True, version="1.3", key_update_received=True,
        close_notify=True),
    Row("openssl-tirn tls1.3 KeyUpdate asked by s_client (K)", TirnServer(["--version", "1.3"], **RSA),
        OpensslClient(["-tls1_3"], key_update="K", **TRUST), version="1.3", key_update_received=True,
        close_notify=True),
    Row("openssl-tirn tls1.3 KeyUpdate of s_client (k)", TirnServer(["--version", "1.3"], **RSA),
        OpensslClient(["-tls1_3"], key_update="k", **TRUST), version="1.3", close_notify=True),
    Row("tirn-openssl tls1.3 -max_send_frag 512", tls13_server("-max_send_frag", "512", **INTERMEDIATE),
        TirnClient(["--version", "1.3"], **TRUST), nbytes=40000, version="1.3", close_notify=True),
    Row("openssl-tirn tls1.3 -max_send_frag 512 with a client certificate",
        TirnServer(["--version", "1.3"], ca="client-cert.pem", **RSA),
        tls13_client("-max_send_frag", "512", **CLIENT, **TRUST), nbytes=40000, version="1.3", close_notify=True),
    Row("tirn-openssl tls1.3 -record_padding 512", tls13_server("-record_padding", "512", **RSA),
        TirnClient(["--version", "1.3"], **TRUST), nbytes=40000, version="1.3", close_notify=True),
    Row("openssl-tirn tls1.3 -record_padding 512", TirnServer(["--version", "1.3"], **RSA),
        tls13_client("-record_padding", "512", **TRUST), nbytes=40000, version="1.3", close_notify=True),
    Row("tirn-openssl tls1.3 -num_tickets 2", tls13_server("-num_tickets", "2", **RSA),
        TirnClient(["--version", "1.3"], **TRUST), version="1.3", close_notify=True),
    Row("tirn-openssl tls1.3 -no_middlebox", tls13_server("-no_middlebox", **RSA),
        TirnClient(["--version", "1.3"], **TRUST), version="1.3", close_notify=True),
    Row("openssl-tirn tls1.3 -no_middlebox", TirnServer(["--version", "1.3"], **RSA),
        tls13_client("-no_middlebox", **TRUST), version="1.3", close_notify=True),
    # version negotiation across the generations
    Row("openssl-tirn negotiating server, s_client -tls1_3", TirnServer(["--version", "negotiate"], **RSA),
        OpensslClient(["-tls1_3"], **TRUST), version="1.3", close_notify=True),
    Row("openssl-tirn negotiating server, s_client -tls1_2", TirnServer(["--version", "negotiate"], **RSA),
        OpensslClient(["-tls1_2"], **TRUST), version="1.2", close_notify=True),
    Row("tirn-openssl negotiating client, s_server -tls1_2", OpensslServer(["-tls1_2"], **RSA),
        TirnClient(["--version", "negotiate"], **TRUST), version="1.2", close_notify=True),
    Row("tirn-openssl negotiating client, s_server -tls1_3", tls13_server(**RSA),
        TirnClient(["--version", "negotiate"], **TRUST), version="1.3", close_notify=True),
    Row("tirn-openssl TLS 1.3 client, s_server -tls1_2", OpensslServer(["-tls1_2"], **RSA),
        TirnClient(["--version", "1.3"], **TRUST), refused=True),
    Row("openssl-tirn TLS 1.3 server, s_client -tls1_2", TirnServer(["--version", "1.3"], **RSA),
        OpensslClient(["-tls1_2"], **TRUST), refused=True),
]

# ---- connecting by address -------------------------------------------------------
# certs/ names 127.0.0.1 the standard way (IP:127.0.0.1); the test peer's
# host check meets it there, and refuses an address the certificate lacks;
# s_client checks the address in our server's certificate.
ROWS += [
    Row("tirn-openssl tls1.2 host check by address 127.0.0.1", OpensslServer(only(ECDHE_RSA), **RSA),
        TirnClient(["--version", "1.2", "--host", "127.0.0.1"], **TRUST), version="1.2", close_notify=True),
    Row("tirn-openssl tls1.3 host check by address 127.0.0.1", tls13_server(**ECC),
        TirnClient(["--version", "1.3", "--host", "127.0.0.1"], **TRUST), version="1.3", close_notify=True),
    Row("tirn-openssl host check by an address the certificate lacks is refused",
        OpensslServer(only(ECDHE_RSA), **RSA), TirnClient(["--version", "1.2", "--host", "127.0.0.2"], **TRUST),
        refused=True),
    Row("tirn-gnutls tls1.2 host check by address 127.0.0.1",
        GnutlsServer(gnutls_priority("1.2", suite(ECDHE_RSA)), **RSA),
        TirnClient(["--version", "1.2", "--host", "127.0.0.1"], **TRUST), version="1.2", close_notify=True),
    Row("tirn-gnutls tls1.3 host check by address 127.0.0.1", GnutlsServer(gnutls_priority("1.3"), **RSA),
        TirnClient(["--version", "1.3", "--host", "127.0.0.1"], **TRUST), version="1.3", close_notify=True),
    Row("openssl-tirn tls1.2 s_client -verify_ip 127.0.0.1", TirnServer(["--version", "1.2"], **RSA),
        OpensslClient(["-tls1_2", "-verify_ip", "127.0.0.1"], **TRUST), version="1.2", verified=True),
    Row("openssl-tirn tls1.3 s_client -verify_ip 127.0.0.1", TirnServer(["--version", "1.3"], **ECC),
        OpensslClient(["-tls1_3", "-verify_ip", "127.0.0.1"], **TRUST), version="1.3", verified=True),
]

# The test peer's --sign-wrongly (TEST ONLY): every signature it makes is
# over other data than it should be. Other stacks refuse it as our own
# peer does (the in-memory refusals pin our codes and alerts); this shows
# the switch makes signatures that are really bad, not merely different.
SIGN_WRONGLY = ["--sign-wrongly"]
ROWS += [
    Row("signatures: openssl refuses a ServerKeyExchange signed wrongly (RSA)",
        TirnServer(["--version", "1.2", "--ciphers", ECDHE_RSA] + SIGN_WRONGLY, **RSA), OpensslClient(**TRUST),
        library=True, refused=True),
    Row("signatures: openssl refuses a ServerKeyExchange signed wrongly (ECDSA)",
        TirnServer(["--version", "1.2"] + SIGN_WRONGLY, **ECC), OpensslClient(**TRUST), library=True, refused=True),
    Row("signatures: openssl refuses a TLS 1.3 CertificateVerify signed wrongly",
        TirnServer(["--version", "1.3"] + SIGN_WRONGLY, **RSA), tls13_client(**TRUST), library=True, refused=True),
    Row("signatures: openssl refuses a client CertificateVerify signed wrongly",
        OpensslServer(["-tls1_2"], **CLIENT_ECC_CA, **RSA),
        TirnClient(["--version", "1.2"] + SIGN_WRONGLY, **CLIENT_ECC, **TRUST), library=True, refused=True),
    Row("signatures: gnutls refuses a TLS 1.3 CertificateVerify signed wrongly",
        TirnServer(["--version", "1.3"] + SIGN_WRONGLY, **ECC), GnutlsClient(gnutls_priority("1.3"), **TRUST),
        library=True, refused=True),
    Row("signatures: our client refuses a ServerKeyExchange signed wrongly",
        TirnServer(["--version", "1.2"] + SIGN_WRONGLY, **RSA), TirnClient(["--version", "1.2"], **TRUST),
        library=True, refused=True),
]

ROWS += matrix12.ROWS  # the generated TLS 1.0-1.2 matrix
ROWS += matrix13.rows()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--certs", help="folder of the test credentials (required unless --list)")
    ap.add_argument("--peer", help="the test peer program")
    ap.add_argument("--preload", help="loopback_bind.so, which keeps gnutls-serv on 127.0.0.1")
    ap.add_argument("--work", help="folder for the logs (default: a new temporary folder)")
    ap.add_argument("--abilities", help="the JSON file of abilities.py (default: each ability probed here)")
    ap.add_argument("--only", help="run only the rows whose name matches this regular expression")
    ap.add_argument("--list", action="store_true", help="print the row names and stop")
    ap.add_argument("--stock", action="store_true", help="use the machine's own OpenSSL/GnuTLS configuration")
    ap.add_argument("--timeout", type=float, default=10.0, help="bound of every single wait, in seconds")
    ap.add_argument("--jobs", type=int, default=min(6, os.cpu_count() or 1),
                    help="rows run at the same time (default: up to 6)")
    args = ap.parse_args()
    if args.list:
        for row in ROWS:
            print(row.name)
        return 0
    if not args.certs:
        ap.error("--certs is required")
    cfg = Config(os.path.abspath(args.certs), scratch(args.work), peer=args.peer, preload=args.preload,
                 stock=args.stock, timeout=args.timeout, abilities=args.abilities)
    if any(os.environ.get(override) for _, override, _ in PEER_FILES):
        print("%s OPENSSL_CONF=%s GNUTLS_SYSTEM_PRIORITY_FILE=%s" % (
            GIVEN, cfg.env["OPENSSL_CONF"], cfg.env["GNUTLS_SYSTEM_PRIORITY_FILE"]))
    return 1 if run_rows(ROWS, cfg, only=args.only, jobs=args.jobs) else 0


if __name__ == "__main__":
    sys.exit(main())
