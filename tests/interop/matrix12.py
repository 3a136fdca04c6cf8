"""The TLS 1.0-1.2 matrix of the test peer against OpenSSL and GnuTLS, made
from tables rather than written row by row (run.py adds ROWS to its own).

Every TLS 1.2 suite both stacks share with the library, with the
certificate its signature needs (RSA-2048 or ECDSA P-256), each ECDHE group
or DHE with the ffdhe2048 parameters, both directions, 40000 bytes echoed
and close_notify both ways; TLS 1.1 and 1.0 with their CBC suites, with and
without encrypt-then-MAC; handshake messages over 512-byte records. The
three "-OLD" ChaCha20 suites have no peer outside the library and are left
to the in-memory tests.

Every row here is a library row (skipped with the stand-in peer): Python's
ssl module names one curve only, has no ephemeral key size and prints no
secrets; run.py's own rows keep the harness checked through the stand-in.

DHE keeps a real peer where one stack lacks it (a build without DHE suites,
a configuration that turns them off): a DHE row of one stack has the same
row of the other in its place, and the DHE rows of resumption, key logs and
exported keys have GnuTLS counterparts. Only the rows of 512-byte records
have none: GnuTLS cannot be told to send records that small.
"""

import os
import re
import subprocess

from harness import (SUITES, Fail, GnutlsClient, GnutlsServer, OpensslClient, OpensslServer, Peer, Row, Skip,
                     TirnClient, TirnServer, gnutls_priority)

RSA = dict(cert="server-cert.pem", key="server-key.pem")
ECC = dict(cert="server-ecc.pem", key="ecc-key.pem")
DH = dict(dh="dh2048.pem")
TRUST = dict(ca="ca-cert.pem")

ECDHE_GROUPS = ["secp224r1", "secp256r1", "secp384r1", "secp521r1"]
CURVE_BYTES = {"secp224r1": 28, "secp256r1": 32, "secp384r1": 48, "secp521r1": 66}
CERT_CURVE = "secp256r1"  # of server-ecc.pem
NBYTES = 40000

# The stock note (see run.py): what the machine's own configuration refuses.
# Every OpenSSL row names its suite, group and (below TLS 1.2) security level
# on the command line, which overrides the stock policy (checked with
# --stock); GnuTLS refuses DHE whatever the priority string says.
NO_FFDHE_GNUTLS = "stock GnuTLS disables DHE-RSA and the FFDHE groups"


class Suite:
    """One row of harness.SUITES that an outside stack speaks."""

    def __init__(self, row):
        self.id, self.standard, self.openssl, self.kx, self.cipher, self.mac = row
        self.dhe = self.kx == "DHE-RSA"
        self.cbc = self.mac != "AEAD"
        self.cert = ECC if self.kx == "ECDHE-ECDSA" else RSA
        self.server_files = dict(self.cert, **(DH if self.dhe else {}))
        self.groups = ["ffdhe2048"] if self.dhe else ECDHE_GROUPS
        self.tls12_only = self.mac in ("AEAD", "SHA256", "SHA384")
        self.ecdsa = self.kx == "ECDHE-ECDSA"

    def offer(self, group):
        """The groups a client lists for an ECDHE group: below TLS 1.3 the
        list also names the curves an ECDSA certificate may have, so a
        client of an ECDSA suite adds the certificate's."""
        return group + (":" + CERT_CURVE if self.ecdsa and group != CERT_CURVE else "")

    def server_args(self, version, group):
        """Our server's options. It takes the client's curve of its
        ephemeral key size (32 bytes by default), so where the client must
        also list P-256 for the certificate the size picks the row's curve."""
        args = ["--version", version]
        if self.ecdsa and group != CERT_CURVE:
            args += ["--ecdhe-size", str(CURVE_BYTES[group])]
        return args


class Unreachable(Peer):
    """A side that cannot do the row: the row is skipped with the reason."""

    def __init__(self, why):
        super().__init__()
        self.why = why

    def start(self, *args):
        raise Skip(self.why)

    def info(self):
        return {}


# Our negotiating client lists 03 04, 03 03, 03 02 in supported_versions and
# reaches TLS 1.0 only through legacy_version; OpenSSL, which honours the
# extension (RFC 8446 4.2.1), finds no common version.
CLIENT_TLS10 = "our client's supported_versions stops at TLS 1.1; s_server -tls1 honours it"


TLS12_SUITES = [Suite(s) for s in SUITES if s[2] and s[3]]
OLD_SUITES = [s for s in TLS12_SUITES if not s.tls12_only]  # the SHA-1 CBC suites of TLS 1.0 and 1.1
assert len(TLS12_SUITES) == 21 and len(OLD_SUITES) == 6

VERSIONS = {"1.2": "-tls1_2", "1.1": "-tls1_1", "1.0": "-tls1"}


def openssl_cipher(s, version):
    # OpenSSL signs TLS 1.0/1.1 key exchanges with MD5+SHA-1, below its
    # default security level.
    return s.openssl + (":@SECLEVEL=0" if version != "1.2" else "")


def openssl_args(s, version, group=None, extra=(), client=False):
    args = [VERSIONS[version], "-cipher", openssl_cipher(s, version)]
    if group and not s.dhe:
        args += ["-groups", s.offer(group) if client else group]
    return args + list(extra)


def stock_note(s, tool):
    return NO_FFDHE_GNUTLS if tool == "gnutls" and s.dhe else None


def expect(s, version, group, server_side):
    """What the row must report: with s_client against our server also the
    renegotiation indication and (TLS 1.2) the extended master secret."""
    e = dict(version=version, suite=s.id, close_notify=True)
    if group:
        e["group"] = group
    if server_side:
        e["secure_renegotiation"] = True
        e["ems"] = True
    return e


# What -no_etm asks of s_server or s_client, in a GnuTLS priority string.
GNUTLS_EXTRA = {("-no_etm",): (":%NO_ETM", " %NO_ETM")}


def openssl_rows(s, version, group, extra=(), label="", twins=True):
    """Our client against s_server and s_client against our server. A DHE
    row that GnuTLS can do too has it in its place where OpenSSL lacks what
    it needs (twins=False: not)."""
    name = "%s %s %s%s" % ("tls" + version, s.openssl, group or "", label)
    tirn = ["--version", version]
    if group and not s.dhe:
        tirn += ["--groups", s.offer(group)]
    note = stock_note(s, "openssl")
    server = OpensslServer(openssl_args(s, version, group, extra), **s.server_files)
    instead = [[], []]
    if twins and s.dhe and (not extra or tuple(extra) in GNUTLS_EXTRA):
        instead = [[r] for r in gnutls_rows(s, version, group, *GNUTLS_EXTRA.get(tuple(extra), ()), twins=False)]
    return [
        Row("tirn-openssl %s" % name, Unreachable(CLIENT_TLS10) if version == "1.0" else server,
            TirnClient(tirn, **TRUST), nbytes=NBYTES, library=True, stock=note, instead=instead[0],
            **expect(s, version, group, False)),
        Row("openssl-tirn %s" % name, TirnServer(s.server_args(version, group), **s.server_files),
            OpensslClient(openssl_args(s, version, group, extra, client=True), **TRUST), nbytes=NBYTES,
            library=True, stock=note, instead=instead[1], **expect(s, version, group, True)),
    ]


def gnutls_rows(s, version, group, prio_extra="", label="", twins=True):
    """Our client against gnutls-serv and gnutls-cli against our server; the
    priority string allows that suite and (ECDHE) that group only. A DHE row
    has OpenSSL in its place where GnuTLS lacks what it needs (twins=False:
    not)."""
    name = "%s %s %s%s" % ("tls" + version, s.openssl, group, label)
    prio = gnutls_priority(version, s.id, None if s.dhe else group) + prio_extra
    tirn = ["--version", version]
    if not s.dhe:
        tirn += ["--groups", s.offer(group)]
    client_prio = prio
    if s.offer(group) != group:
        client_prio += ":+GROUP-" + CERT_CURVE.upper()
    note = stock_note(s, "gnutls")
    e = expect(s, version, group, False)
    instead = [[r] for r in openssl_rows(s, version, group, twins=False)] if twins and s.dhe else [[], []]
    if version == "1.0":
        instead[0] = []  # our client reaches no s_server at TLS 1.0
    return [
        Row("tirn-gnutls %s" % name, GnutlsServer(prio, **s.server_files), TirnClient(tirn, **TRUST),
            nbytes=NBYTES, library=True, stock=note, instead=instead[0], **e),
        Row("gnutls-tirn %s" % name, TirnServer(s.server_args(version, group), **s.server_files),
            GnutlsClient(client_prio, **TRUST), nbytes=NBYTES, library=True, stock=note, instead=instead[1], **e),
    ]


ROWS = []
# TLS 1.2: every suite x every group it allows, both directions, both stacks.
for s in TLS12_SUITES:
    for g in s.groups:
        ROWS += openssl_rows(s, "1.2", g)
for s in TLS12_SUITES:
    for g in s.groups:
        ROWS += gnutls_rows(s, "1.2", g)
# CBC records without encrypt-then-MAC.
for s in TLS12_SUITES:
    if s.cbc:
        ROWS += openssl_rows(s, "1.2", s.groups[0 if s.dhe else 1], ["-no_etm"], " -no_etm")
# TLS 1.1 and 1.0: the SHA-1 CBC suites, with and without encrypt-then-MAC.
for version in ("1.1", "1.0"):
    for s in OLD_SUITES:
        g = s.groups[0 if s.dhe else 1]
        ROWS += openssl_rows(s, version, g)
        ROWS += openssl_rows(s, version, g, ["-no_etm"], " -no_etm")
        ROWS += gnutls_rows(s, version, g)
# Handshake messages spanning records: OpenSSL sends records of 512 bytes.
for version in ("1.2", "1.1", "1.0"):
    for s in (next(s for s in OLD_SUITES if s.dhe), next(s for s in OLD_SUITES if s.kx == "ECDHE-ECDSA")):
        ROWS += openssl_rows(s, version, s.groups[0 if s.dhe else 2], ["-max_send_frag", "512"],
                             " -max_send_frag 512")


# ---- resumption and key material ------------------------------------------------
# Values neither side knows beforehand (exported keying material, master
# secrets) must be reported by both sides and be equal; the test peer prints
# them only when asked (--export, --print-secrets).

EXPORT_LABEL, EXPORT_LEN = "EXPERIMENTAL-tirn-interop", 48
CLIENT = dict(cert="client-cert.pem", key="client-key.pem")


def _tirn_keys(out):
    info = {}
    km = re.findall(r"^keying_material conn=\d+ ([0-9A-F]+)$", out, re.M)
    if km:
        info["keying_material"] = km[-1]
    kl = re.findall(r"^keylog conn=\d+ CLIENT_RANDOM ([0-9a-f]{64}) ([0-9a-f]{96})$", out, re.M)
    if kl:
        info["keylog"] = sorted(kl)
        info["masters"] = sorted(set(ms for _, ms in kl))
    return info


def _keylog_file(path):
    try:
        with open(path) as f:
            kl = [(cr.lower(), ms.lower()) for cr, ms in
                  re.findall(r"^CLIENT_RANDOM ([0-9a-fA-F]{64}) ([0-9a-fA-F]{96})$", f.read(), re.M)]
    except OSError:
        return {}
    return dict(keylog=sorted(kl), masters=sorted(set(ms for _, ms in kl))) if kl else {}


def _keying_material(out):
    m = re.findall(r"^\s*Keying material: ([0-9A-F]+)$", out, re.M)
    return dict(keying_material=m[-1]) if m else {}


class KeyedTirnServer(TirnServer):
    def info(self):
        return dict(super().info(), **_tirn_keys(self.proc.output()))


class KeyedTirnClient(TirnClient):
    def info(self):
        return dict(super().info(), **_tirn_keys(self.proc.output()))


class AuthFromTirnServer(KeyedTirnServer):
    """Our server with the CA of client certificates, requiring one from
    connection n on (--auth-from), so that a session of an earlier
    connection without one is offered where one is required."""

    def __init__(self, args, ca, **kw):
        super().__init__(args, **kw)
        self.base, self.ca = list(args), ca

    def start(self, cfg, folder, nbytes):
        self.args = self.base + ["--ca", cfg.cert(self.ca)]
        return super().start(cfg, folder, nbytes)


class KeyedOpensslServer(OpensslServer):
    """s_server with a key log file; 'ems' from the ServerHello it sent."""

    def start(self, cfg, folder, nbytes):
        self.keylog = os.path.join(folder, "openssl-server.keylog")
        self.args = list(self.args) + ["-keylogfile", self.keylog]
        return super().start(cfg, folder, nbytes)

    def info(self):
        info = dict(super().info(), **_keylog_file(self.keylog), **_keying_material(self.proc.output()))
        try:
            with open(self.trace, encoding="latin-1") as f:
                blocks = re.split(r"^(?=Sent Record|Received Record)", f.read(), flags=re.M)
            hellos = [b for b in blocks if b.startswith("Sent Record") and "ServerHello" in b]
            if hellos:
                info["ems"] = "extended_master_secret" in hellos[0]
        except OSError:
            pass
        return info


class KeyedOpensslClient(OpensslClient):
    """s_client with a key log file; counts its New and Reused connections
    (with -reconnect: one New, then Reused for each reconnect)."""

    def start(self, cfg, folder, port, data):
        self.keylog = os.path.join(folder, "openssl-client.keylog")
        self.args = list(self.args) + ["-keylogfile", self.keylog]
        super().start(cfg, folder, port, data)

    def info(self):
        out = self.proc.output()
        info = dict(super().info(), **_keylog_file(self.keylog), **_keying_material(out))
        info["sessions"] = re.findall(r"^(New|Reused), ", out, re.M)
        return info


class SessionFileClient(KeyedOpensslClient):
    """Two s_client runs: the first stores its session (-sess_out), the
    second offers it (-sess_in), each echoing the payload. What was stored,
    by `openssl sess_id -text`: its master secret ('masters', to compare
    with ours) and 'stored_ems'. second_cert= is a certificate and key (by
    file name) that only the second run has."""
    checks_data = True

    def __init__(self, args=(), second_cert=None, **files):
        super().__init__(args, **files)
        self.base, self.second_cert = list(args), second_cert

    def _run(self, cfg, folder, port, data, extra, label):
        self.args = self.base + extra
        KeyedOpensslClient.start(self, cfg, folder, port, data)
        shown = bool(self.proc.wait_for(lambda out: data.decode() in out))
        self.proc.close_input()
        if label:
            status = self.proc.wait()
            self.proc.stop()
            os.replace(self.proc.log, os.path.join(folder, label + ".log"))
            return shown and status == 0
        return shown

    def start(self, cfg, folder, port, data):
        self.cfg = cfg
        self.session = os.path.join(folder, "session.pem")
        self.first_ok = self._run(cfg, folder, port, data, ["-sess_out", self.session], "openssl-client-first")
        second = ["-sess_in", self.session]
        if self.second_cert:
            second += ["-cert", cfg.cert(self.second_cert["cert"]), "-key", cfg.cert(self.second_cert["key"])]
        self.second_ok = self._run(cfg, folder, port, data, second, None)

    def info(self):
        info = super().info()
        info["bytes"] = self.first_ok and self.second_ok
        info.pop("keylog", None)  # of the second run only
        try:
            r = subprocess.run(["openssl", "sess_id", "-in", self.session, "-noout", "-text"], env=self.cfg.env,
                               timeout=self.cfg.timeout, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            text = r.stdout.decode("latin-1")
        except (OSError, subprocess.TimeoutExpired):
            return info
        m = re.search(r"^\s*Master-Key: ([0-9A-F]+)$", text, re.M)
        if m:
            info["masters"] = [m.group(1).lower()]
        m = re.search(r"^\s*Extended master secret: (yes|no)$", text, re.M)
        if m:
            info["stored_ems"] = m.group(1) == "yes"
        return info


class AgreeRow(Row):
    """A row whose two sides must also report equal values of each key in
    agree=."""

    def __init__(self, name, server, client, agree=(), **kw):
        super().__init__(name, server, client, library=True, **kw)
        self.agree = agree

    def check(self):
        super().check()
        infos = (self.server.info(), self.client.info())
        for key in self.agree:
            got = [i.get(key) for i in infos]
            if None in got:
                raise Fail("%s: the %s does not report it" % (key, "server" if got[0] is None else "client"))
            if got[0] != got[1]:
                raise Fail("%s differs: server %s, client %s" % (key, got[0], got[1]))


class _KeyedGnutls:
    """gnutls-serv or gnutls-cli with a key log file (SSLKEYLOGFILE, of
    full handshakes only) and the exported keying material it prints."""

    def start(self, cfg, folder, *rest):
        self.keylog = os.path.join(folder, self.__class__.__name__ + ".keylog")
        self.env = {"SSLKEYLOGFILE": self.keylog}
        return super().start(cfg, folder, *rest)

    def info(self):
        m = re.findall(r"^- Key material: ([0-9a-fA-F]+)$", self.proc.output(), re.M)
        km = dict(keying_material=m[-1].upper()) if m else {}
        return dict(super().info(), **_keylog_file(self.keylog), **km)


class KeyedGnutlsServer(_KeyedGnutls, GnutlsServer):
    pass


class KeyedGnutlsClient(_KeyedGnutls, GnutlsClient):
    pass


EXPORT_SSL = ["-keymatexport", EXPORT_LABEL, "-keymatexportlen", str(EXPORT_LEN)]
EXPORT_OURS = ["--export", "%s:%d" % (EXPORT_LABEL, EXPORT_LEN)]
EXPORT_GNUTLS = ["--keymatexport", EXPORT_LABEL, "--keymatexportsize", str(EXPORT_LEN)]
RECONNECTED = ["New"] + ["Reused"] * 5  # s_client -reconnect: five reconnects


def gnutls_resumption(s, version):
    """The DHE rows of resumption and key logs with GnuTLS, for where OpenSSL
    lacks DHE: gnutls-cli --resume against our server, our client resuming
    against gnutls-serv; GnuTLS logs the full handshake only, so the master
    secrets are compared, not every connection's line."""
    prio = gnutls_priority(version, s.id)
    return (AgreeRow("gnutls-tirn %s %s --resume: master secrets agree" % ("tls" + version, s.openssl),
                     KeyedTirnServer(["--version", version, "--print-secrets"], resume=1, **s.server_files),
                     KeyedGnutlsClient(prio, ["--resume"], **TRUST), agree=("masters",),
                     version=version, suite=s.id, resumed=True, close_notify=True),
            AgreeRow("tirn-gnutls %s %s resumption, gnutls-serv's key log" % ("tls" + version, s.openssl),
                     KeyedGnutlsServer(prio, **s.server_files),
                     KeyedTirnClient(["--version", version, "--print-secrets"], resume=1, **TRUST),
                     agree=("masters",), version=version, suite=s.id, resumed=True, close_notify=True))


def gnutls_export(s, version):
    """The DHE rows of exported keying material and key logs with GnuTLS."""
    prio = gnutls_priority(version, s.id)
    return (AgreeRow("gnutls-tirn %s %s --keymatexport and key log" % ("tls" + version, s.openssl),
                     KeyedTirnServer(["--version", version, "--print-secrets"] + EXPORT_OURS, **s.server_files),
                     KeyedGnutlsClient(prio, EXPORT_GNUTLS, **TRUST),
                     agree=("keying_material", "keylog"), version=version, suite=s.id),
            AgreeRow("tirn-gnutls %s %s --keymatexport and key log" % ("tls" + version, s.openssl),
                     KeyedGnutlsServer(prio, EXPORT_GNUTLS, **s.server_files),
                     KeyedTirnClient(["--version", version, "--print-secrets"] + EXPORT_OURS, **TRUST),
                     agree=("keying_material", "keylog"), version=version, suite=s.id))

for version in ("1.2", "1.1", "1.0"):
    for s in (next(s for s in OLD_SUITES if s.kx == "ECDHE-RSA"), next(s for s in OLD_SUITES if s.ecdsa),
              next(s for s in OLD_SUITES if s.dhe)):
        v = VERSIONS[version]
        ssl_cipher = ["-cipher", openssl_cipher(s, version)]
        instead = gnutls_resumption(s, version) if s.dhe else ((), ())
        ROWS += [
            AgreeRow("openssl-tirn %s %s -reconnect: every reconnect Reused" % ("tls" + version, s.openssl),
                     KeyedTirnServer(["--version", version, "--print-secrets"], resume=5, **s.server_files),
                     KeyedOpensslClient([v, "-reconnect"] + ssl_cipher, **TRUST), agree=("masters",),
                     version=version, suite=s.id, resumed=True, sessions=RECONNECTED, close_notify=True,
                     instead=instead[:1]),
            AgreeRow("tirn-openssl %s %s resumption, s_server's key log" % ("tls" + version, s.openssl),
                     Unreachable(CLIENT_TLS10) if version == "1.0" else
                     KeyedOpensslServer([v] + ssl_cipher, accept=2, **s.server_files),
                     KeyedTirnClient(["--version", version, "--print-secrets"], resume=1, **TRUST),
                     agree=("keylog", "masters"), version=version, suite=s.id, resumed=True, close_notify=True,
                     instead=instead[1:]),
        ]
ROWS += [
    # The stored session is the one we made: its master secret is ours on
    # both connections, and it has the extended master secret. (Only
    # s_client stores sessions in files; our client without the extended
    # master secret is seen in s_server's ServerHello and key log.)
    AgreeRow("openssl-tirn tls1.2 -sess_out/-sess_in resumes our session",
             KeyedTirnServer(["--version", "1.2", "--print-secrets"], resume=1, **RSA),
             SessionFileClient(["-tls1_2"], **TRUST), agree=("masters",), resumed=True, stored_ems=True, ems=True,
             close_notify=True),
    AgreeRow("tirn-openssl tls1.2 without extended master secret, s_server's key log",
             KeyedOpensslServer(["-tls1_2"], **RSA),
             KeyedTirnClient(["--version", "1.2", "--print-secrets", "--no-ems"], **TRUST),
             agree=("keylog",), ems=False, close_notify=True),
    AgreeRow("tirn-openssl tls1.2 with extended master secret, s_server's key log",
             KeyedOpensslServer(["-tls1_2"], **ECC), KeyedTirnClient(["--version", "1.2", "--print-secrets"], **TRUST),
             agree=("keylog",), ems=True, close_notify=True),
    # A session made without a client certificate is not resumed where one
    # is required: the second connection is a full one, with the certificate.
    AgreeRow("openssl-tirn tls1.2 no resumption of an unauthenticated session where a certificate is required",
             AuthFromTirnServer(["--version", "1.2", "--auth-from", "1"], "client-cert.pem", resume=1, **RSA),
             SessionFileClient(["-tls1_2"], second_cert=CLIENT, **TRUST), resumed=False, sessions=["New"]),
]
for version in ("1.2", "1.1"):
    for s in (next(s for s in OLD_SUITES if s.ecdsa), next(s for s in OLD_SUITES if s.dhe)):
        v = VERSIONS[version]
        ssl_cipher = ["-cipher", openssl_cipher(s, version)]
        instead = gnutls_export(s, version) if s.dhe else ((), ())
        ROWS += [
            AgreeRow("openssl-tirn %s %s -keymatexport and -keylogfile" % ("tls" + version, s.openssl),
                     KeyedTirnServer(["--version", version, "--print-secrets"] + EXPORT_OURS, **s.server_files),
                     KeyedOpensslClient([v] + ssl_cipher + EXPORT_SSL, **TRUST),
                     agree=("keying_material", "keylog"), version=version, suite=s.id, instead=instead[:1]),
            AgreeRow("tirn-openssl %s %s -keymatexport and -keylogfile" % ("tls" + version, s.openssl),
                     KeyedOpensslServer([v] + ssl_cipher + EXPORT_SSL, echo=False, **s.server_files),
                     KeyedTirnClient(["--version", version, "--print-secrets"] + EXPORT_OURS, **TRUST), nbytes=0,
                     agree=("keying_material", "keylog"), version=version, suite=s.id, instead=instead[1:]),
        ]

# Client certificates whose messages span 512-byte records both ways (each
# server requires a verified one, so a completed row is a verified one).
CLIENT_ECC = dict(cert="client-ecc-cert.pem", key="client-ecc-key.pem")  # under ca-cert.pem
for version in ("1.2", "1.1"):
    v = VERSIONS[version]
    s = next(s for s in OLD_SUITES if s.dhe)
    frag = ["-cipher", openssl_cipher(s, version), "-max_send_frag", "512"]
    ROWS += [
        Row("tirn-openssl tls%s %s client certificate -max_send_frag 512" % (version, s.openssl),
            OpensslServer([v] + frag, ca="ca-cert.pem", **s.server_files),
            TirnClient(["--version", version], **CLIENT_ECC, **TRUST), nbytes=NBYTES, library=True,
            version=version, suite=s.id, close_notify=True),
        Row("openssl-tirn tls%s %s client certificate -max_send_frag 512" % (version, s.openssl),
            TirnServer(["--version", version], ca="ca-cert.pem", **s.server_files),
            OpensslClient([v] + frag, **CLIENT_ECC, **TRUST), nbytes=NBYTES, library=True,
            version=version, suite=s.id, close_notify=True),
    ]
