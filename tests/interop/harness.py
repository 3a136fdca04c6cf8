"""Runs real TLS peers against each other on 127.0.0.1 and checks what they
negotiated and whether the bytes came back.

A row names a server and a client (openssl s_server/s_client, gnutls-serv/
gnutls-cli, or the library's test peer) and what both must report. Every
listener picks its own port and reports it (s_server's ACCEPT line,
gnutls-serv through the preloaded loopback_bind.so, the test peer's ready
file); every wait has a deadline; every process runs in its own process
group and is stopped through its pid, never by name.

A row leans on its peers' abilities only after asking them (Row.needs,
abilities.py): where a peer of this machine lacks what a row needs, the row
is skipped as impossible here, or runs its instead= row with the other stack.

Data: the client sends a payload of palindromic lines and every server
sends back what it received (s_server -rev reverses each line, which leaves
a palindrome as it was; gnutls-serv --echo and the test peer echo), so a
client that sees its payload come back proves the bytes went both ways.
"""

import concurrent.futures
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# ---- suites and groups ---------------------------------------------------------

# The library's suites: id, standard name, OpenSSL's name (None: OpenSSL
# lacks it), and the GnuTLS key exchange, cipher and MAC that pick it.
SUITES = [
    (0x1301, "TLS_AES_128_GCM_SHA256", "TLS_AES_128_GCM_SHA256", None, "AES-128-GCM", "AEAD"),
    (0x1302, "TLS_AES_256_GCM_SHA384", "TLS_AES_256_GCM_SHA384", None, "AES-256-GCM", "AEAD"),
    (0x1303, "TLS_CHACHA20_POLY1305_SHA256", "TLS_CHACHA20_POLY1305_SHA256", None, "CHACHA20-POLY1305", "AEAD"),
    (0xC02B, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA", "AES-128-GCM", "AEAD"),
    (0xC02C, "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-ECDSA", "AES-256-GCM", "AEAD"),
    (0xC02F, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA", "AES-128-GCM", "AEAD"),
    (0xC030, "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384", "ECDHE-RSA", "AES-256-GCM", "AEAD"),
    (0x009E, "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256", "DHE-RSA-AES128-GCM-SHA256", "DHE-RSA", "AES-128-GCM", "AEAD"),
    (0x009F, "TLS_DHE_RSA_WITH_AES_256_GCM_SHA384", "DHE-RSA-AES256-GCM-SHA384", "DHE-RSA", "AES-256-GCM", "AEAD"),
    (0xCCA9, "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305", "ECDHE-ECDSA", "CHACHA20-POLY1305", "AEAD"),
    (0xCCA8, "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA-CHACHA20-POLY1305", "ECDHE-RSA", "CHACHA20-POLY1305", "AEAD"),
    (0xCCAA, "TLS_DHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "DHE-RSA-CHACHA20-POLY1305", "DHE-RSA", "CHACHA20-POLY1305", "AEAD"),
    (0xC027, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", "ECDHE-RSA-AES128-SHA256", "ECDHE-RSA", "AES-128-CBC", "SHA256"),
    (0xC023, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", "ECDHE-ECDSA-AES128-SHA256", "ECDHE-ECDSA", "AES-128-CBC", "SHA256"),
    (0xC028, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384", "ECDHE-RSA-AES256-SHA384", "ECDHE-RSA", "AES-256-CBC", "SHA384"),
    (0xC024, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384", "ECDHE-ECDSA-AES256-SHA384", "ECDHE-ECDSA", "AES-256-CBC", "SHA384"),
    (0xC00A, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA-AES256-SHA", "ECDHE-ECDSA", "AES-256-CBC", "SHA1"),
    (0xC009, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA-AES128-SHA", "ECDHE-ECDSA", "AES-128-CBC", "SHA1"),
    (0xC014, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA-AES256-SHA", "ECDHE-RSA", "AES-256-CBC", "SHA1"),
    (0xC013, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA-AES128-SHA", "ECDHE-RSA", "AES-128-CBC", "SHA1"),
    (0x006B, "TLS_DHE_RSA_WITH_AES_256_CBC_SHA256", "DHE-RSA-AES256-SHA256", "DHE-RSA", "AES-256-CBC", "SHA256"),
    (0x0067, "TLS_DHE_RSA_WITH_AES_128_CBC_SHA256", "DHE-RSA-AES128-SHA256", "DHE-RSA", "AES-128-CBC", "SHA256"),
    (0x0039, "TLS_DHE_RSA_WITH_AES_256_CBC_SHA", "DHE-RSA-AES256-SHA", "DHE-RSA", "AES-256-CBC", "SHA1"),
    (0x0033, "TLS_DHE_RSA_WITH_AES_128_CBC_SHA", "DHE-RSA-AES128-SHA", "DHE-RSA", "AES-128-CBC", "SHA1"),
    (0xCC14, "TLS_ECDHE_ECDSA_WITH_CHACHA20_OLD_POLY1305_SHA256", None, None, None, None),
    (0xCC13, "TLS_ECDHE_RSA_WITH_CHACHA20_OLD_POLY1305_SHA256", None, None, None, None),
    (0xCC15, "TLS_DHE_RSA_WITH_CHACHA20_OLD_POLY1305_SHA256", None, None, None, None),
]
SUITE_BY_OPENSSL = {s[2]: s[0] for s in SUITES if s[2]}
SUITE_BY_GNUTLS = {(s[3], s[4], s[5]): s[0] for s in SUITES if s[3]}
TLS13_BY_GNUTLS_CIPHER = {s[4]: s[0] for s in SUITES if s[0] >> 8 == 0x13}


def suite(openssl_name):
    """The id of a suite given by OpenSSL's name."""
    return SUITE_BY_OPENSSL[openssl_name]


def gnutls_priority(version, suite_id=None, group=None, sigs=None):
    """A GnuTLS priority string for one version ("1.0".."1.3") and, when
    given, one TLS 1.2 suite, one group and only the given signature
    algorithms (GnuTLS names without SIGN-)."""
    p = "NORMAL:-VERS-ALL:+VERS-TLS" + version
    if suite_id is not None:
        s = next(s for s in SUITES if s[0] == suite_id)
        if s[3]:
            p += ":-KX-ALL:+%s" % s[3]
        p += ":-CIPHER-ALL:+%s:-MAC-ALL:+%s" % (s[4], s[5])
    if group:
        p += ":-GROUP-ALL:+GROUP-" + group.upper()
    if sigs:
        p += ":-SIGN-ALL" + "".join(":+SIGN-" + sig for sig in sigs)
    return p


def norm_version(text):
    """'TLSv1.2', 'TLS1.2', '1.2' -> '1.2'; 'TLSv1' -> '1.0'."""
    m = re.search(r"(\d)(?:\.(\d))?$", text.strip())
    return "%s.%s" % (m.group(1), m.group(2) or "0") if m else text


GROUP_ALIASES = {"prime256v1": "secp256r1", "ecdhx25519": "x25519", "ecdhx448": "x448", "p224": "secp224r1",
                 "p256": "secp256r1", "p384": "secp384r1", "p521": "secp521r1"}


def norm_group(text):
    """'SECP384R1', 'secp384r1', 'FFDHE_2048', 'X25519', 'prime256v1' ->
    lower case without '_' or '-', by the SEC name."""
    name = text.strip().lower().replace("_", "").replace("-", "")
    return GROUP_ALIASES.get(name, name)


def same_group(expected, reported):
    # OpenSSL names a finite-field group only by its size ("dh2048"): that
    # agrees with any named group of that size.
    if reported.startswith("dh") and expected.startswith("ffdhe"):
        return reported[2:] == expected[5:]
    return expected == reported


# ---- payload -------------------------------------------------------------------


def payload(n):
    """n bytes of lines of at most 64 bytes, each ending in '\\n' and a
    palindrome without it, each starting with a digit (so no peer takes a
    line for one of its interactive commands). The test peer makes the same
    bytes (tests/tls/peer/payload.h; test_peer_payload compares them)."""
    out = bytearray()
    line = 0
    while len(out) < n:
        length = min(64, n - len(out))
        body = length - 1
        for j in range(body):
            m = min(j, body - 1 - j)
            out.append(0x30 + line % 10 if m == 0 else 0x61 + (line * 7 + m) % 26)
        out.append(0x0A)
        line += 1
    return bytes(out)


# ---- configuration -------------------------------------------------------------


# The peers' configuration files: the neutral ones here, unless these name
# others (tests/scripts/without_peer_abilities.sh takes abilities away so).
PEER_FILES = (("OPENSSL_CONF", "TIRN_PEER_OPENSSL_CONF", "openssl.cnf"),
              ("GNUTLS_SYSTEM_PRIORITY_FILE", "TIRN_PEER_GNUTLS_PRIORITY_FILE", "gnutls.config"))
GIVEN = "peers' configuration given:"  # run.py's first line when TIRN_PEER_* name one; check_skips.py reads it


class Config:
    """Where things are and the environment every peer runs in."""

    def __init__(self, certs, work, peer=None, preload=None, stock=False, timeout=10.0, abilities=None):
        """abilities: the JSON file of abilities.py, taken when it was made
        for the same peer environment (else every ability is probed here)."""
        self.certs = certs
        self.work = work
        # the test peer, or a Python script standing in for it
        self.peer = [sys.executable, peer] if peer and peer.endswith(".py") else [peer] if peer else None
        self.stand_in = bool(peer and peer.endswith(".py"))
        self.preload = preload
        self.stock = stock
        self.timeout = timeout
        self._probe = None
        self._probe_lock = threading.Lock()
        env = dict(os.environ)
        env["LC_ALL"] = "C"
        for k in ("OPENSSL_CONF", "GNUTLS_SYSTEM_PRIORITY_FILE", "LD_PRELOAD", "TIRN_READY_FILE"):
            env.pop(k, None)
        if not stock:
            for var, override, neutral in PEER_FILES:
                env[var] = os.environ.get(override) or os.path.join(HERE, neutral)
        self.env = env
        self.abilities_file = abilities
        self._abilities = None

    @property
    def abilities(self):
        """What the peers can do (abilities.Abilities), asked once."""
        with self._probe_lock:
            if self._abilities is None:
                import abilities  # it builds on this module
                preset = abilities.load(self.abilities_file, self.env) if self.abilities_file else None
                self._abilities = abilities.Abilities(self, preset)
            return self._abilities

    def cert(self, name):
        return os.path.join(self.certs, name)

    def peer_state(self, version="negotiate"):
        """None when the test peer can run handshakes of the version's
        method, else why not."""
        with self._probe_lock:
            return self._peer_state(version)

    def _peer_state(self, version):
        if self._probe is None:
            self._probe = {}
        if version not in self._probe:
            if not self.peer or not os.access(self.peer[-1], os.R_OK):
                self._probe[version] = "test peer not built"
            else:
                try:
                    r = subprocess.run(self.peer + ["--probe", "--version", version], env=self.env,
                                       timeout=self.timeout, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                    if r.returncode == 0:
                        self._probe[version] = ""
                    elif r.returncode == 3:
                        self._probe[version] = "handshake of %s not built yet" % version
                    else:
                        self._probe[version] = "test peer probe failed (%d): %s" % (
                            r.returncode, r.stdout.decode("latin-1").strip())
                except subprocess.TimeoutExpired:
                    self._probe[version] = "test peer probe timed out"
        return self._probe[version] or None


class Skip(Exception):
    """A row that cannot run here, with the reason."""


class Missing(Skip):
    """A row whose tool is missing or will not start: a skip, and under
    CI=true, where every tool is installed, a failure."""


IMPOSSIBLE = "impossible on this machine: "  # the mark tests/scripts/check_skips.py lists


class Impossible(Skip):
    """A row a peer of this machine cannot do (it was asked): a skip
    everywhere, with the peer and what it lacks."""

    def __init__(self, why):
        super().__init__(IMPOSSIBLE + why)


class Fail(Exception):
    """A row whose peers did not do what it expects."""


# ---- processes -----------------------------------------------------------------


class Proc:
    """One started program: its own process group, output in a file, input
    through a pipe, every wait bounded."""

    def __init__(self, cfg, folder, label, argv, env=None):
        self.cfg = cfg
        self.label = label
        self.argv = argv
        self.log = os.path.join(folder, label + ".log")
        self._out = open(self.log, "wb")
        with open(os.path.join(folder, label + ".cmd"), "w") as f:
            f.write(" ".join(argv) + "\n")
        try:
            self.p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=self._out, stderr=subprocess.STDOUT,
                                      env=env or cfg.env, start_new_session=True)
        except OSError as e:
            self._out.close()
            raise Missing("%s cannot run: %s" % (argv[0], e))

    def write(self, data, pause=0.0, ready=None):
        """Feeds data to the program's input from a thread of its own, so a
        program that stops reading blocks nobody; stopping the program
        ends the thread. data may be a list of pieces, each written alone,
        so that a program reading its input sees each piece at the start
        of a read (an interactive command, say): a piece goes once its
        test in ready (a list with one test of the program's output, or
        None, per piece) gives true, waited for boundedly; a piece after
        the first without a test goes after the pause."""
        pieces = data if isinstance(data, list) else [data]
        tests = ready or [None] * len(pieces)

        def feed():
            try:
                for i, (piece, test) in enumerate(zip(pieces, tests)):
                    if test:
                        self.wait_for(test)
                    elif i and pause:
                        time.sleep(pause)
                    self.p.stdin.write(piece)
                    self.p.stdin.flush()
            except (BrokenPipeError, ValueError, OSError):
                pass
        self._feeder = threading.Thread(target=feed, daemon=True)
        self._feeder.start()

    def close_input(self):
        feeder = getattr(self, "_feeder", None)
        if feeder is not None:
            feeder.join(self.cfg.timeout)
            if feeder.is_alive():
                return  # still blocked in a write; stop() ends it
        try:
            self.p.stdin.close()
        except (BrokenPipeError, ValueError, OSError):
            pass

    def output(self):
        with open(self.log, "rb") as f:
            return f.read().decode("latin-1")

    def running(self):
        return self.p.poll() is None

    def wait_for(self, test, timeout=None):
        """Polls the output until test(output) gives something true, the
        program ends, or the deadline passes; returns that value or None."""
        deadline = time.monotonic() + (timeout or self.cfg.timeout)
        while True:
            alive = self.running()
            got = test(self.output())
            if got or not alive or time.monotonic() > deadline:
                return got
            time.sleep(0.01)

    def wait_match(self, pattern, timeout=None):
        return self.wait_for(lambda out: re.search(pattern, out, re.M), timeout)

    def wait(self, timeout=None):
        """The exit status, or None when it still runs at the deadline."""
        try:
            return self.p.wait(timeout or self.cfg.timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        """Ends the process group started with this program."""
        if self.running():
            for sig, grace in ((signal.SIGTERM, 2.0), (signal.SIGKILL, 5.0)):
                try:
                    os.killpg(self.p.pid, sig)
                except ProcessLookupError:
                    break
                if self.wait(grace) is not None:
                    break
        feeder = getattr(self, "_feeder", None)
        if feeder is not None:
            feeder.join(self.cfg.timeout)
        try:
            self.p.stdin.close()
        except (BrokenPipeError, ValueError, OSError):
            pass
        self._out.close()

    def tail(self, lines=8):
        text = [l for l in self.output().splitlines() if l.strip() and not re.match(r"^[A-Za-z0-9+/=]{64}$", l)]
        return "\n".join("      %s| %s" % (self.label, l[:160]) for l in text[-lines:])


# ---- peers ---------------------------------------------------------------------
#
# Each peer's info() gives what it reports of the connection, in one
# vocabulary: version '1.2', suite id, group name, resumed (bool),
# verified (bool), and 'bytes' when it checked the data itself; s_client
# also secure_renegotiation and ems (extended master secret), the test
# peer close_notify (the peer's came on every connection).


class Peer:
    name = "peer"
    tool = None
    proc = None
    serves_count = False  # a server that ends by itself after its connections
    checks_data = False  # a client that checks the echo itself

    def __init__(self, args=(), needs=(), **files):
        """needs: abilities this side leans on that its options do not show
        (a default it keeps, say)."""
        self.args = list(args)
        self.asks = list(needs)
        self.files = files
        self.env = {}  # added to the peers' environment (gnutls: a key log file)

    def f(self, cfg, key):
        return cfg.cert(self.files[key])

    def shows(self, out, text):
        """Whether the program's output holds text (the echoed payload)."""
        return text in out

    def check_tool(self):
        if self.tool and shutil.which(self.tool) is None:
            raise Missing("%s not installed" % self.tool)

    def needs(self):
        """The abilities (abilities.py) this side asks of its tool."""
        return list(self.asks)


# ---- what a side asks of its tool ----------------------------------------------
# Read from the options the rows give, so that a row is asked for exactly
# what it uses; abilities.py names the abilities and probes them.

PROBED_GROUPS = ("secp224r1", "x25519", "ffdhe2048")
STANDARD_BY_ID = {s[0]: s[1] for s in SUITES if s[2]}  # the suites other stacks speak
OPENSSL_SWITCHES = {"s_client": ("-reconnect", "-sess_out", "-sess_in", "-max_send_frag", "-record_padding"),
                    "s_server": ("-max_send_frag", "-record_padding")}


def openssl_needs(program, args, key_update=None):
    args = list(args)
    needs = []
    for flag, version in (("-tls1", "1.0"), ("-tls1_1", "1.1")):
        if flag in args:
            needs.append("version:" + version)
    for option, value in zip(args, args[1:]):
        if option in ("-cipher", "-ciphersuites"):
            for name in value.split(":"):
                if name in SUITE_BY_OPENSSL:
                    needs.append("suite:" + STANDARD_BY_ID[SUITE_BY_OPENSSL[name]])
        elif option == "-groups":
            needs += ["group:" + g for g in map(norm_group, value.split(":")) if g in PROBED_GROUPS]
        elif option in ("-sigalgs", "-client_sigalgs"):
            needs += ["sig:rsa-" + h.lower() for h in ("SHA1", "SHA224") if re.search(r"\+%s\b" % h, value)]
    needs += ["switch:%s %s" % (program, a) for a in args if a in OPENSSL_SWITCHES[program]]
    if key_update:
        needs.append("keyupdate")
    return needs


def gnutls_needs(priority, key_update=None):
    items = priority.split(":")
    needs = []
    versions = [i[len("+VERS-TLS"):] for i in items if i.startswith("+VERS-TLS")]
    if len(versions) == 1 and versions[0] in ("1.0", "1.1"):
        needs.append("version:" + versions[0])
    picked = [[i[1:] for i in items if i[1:] in names] for names in
              ({s[3] for s in SUITES if s[3]}, {s[4] for s in SUITES if s[4]}, {s[5] for s in SUITES if s[5]})]
    if all(len(p) == 1 for p in picked) and tuple(p[0] for p in picked) in SUITE_BY_GNUTLS:
        needs.append("suite:" + STANDARD_BY_ID[SUITE_BY_GNUTLS[tuple(p[0] for p in picked)]])
    needs += ["group:" + g for g in (norm_group(i[len("+GROUP-"):]) for i in items if i.startswith("+GROUP-"))
              if g in PROBED_GROUPS]
    needs += ["sig:" + i[len("+SIGN-"):].lower() for i in items if i in ("+SIGN-RSA-SHA1", "+SIGN-RSA-SHA224")]
    if key_update:
        needs.append("keyupdate")
    return needs


class OpensslServer(Peer):
    """openssl s_server -rev; cert, key, chain (intermediates sent after
    cert), ca (asks for a client certificate and fails without one), dh, by
    file name under certs/. key_update "k" or "K": s_server sends the
    payload itself (no -rev: what comes in is only printed) with a TLS 1.3
    KeyUpdate halfway (K: asking the client to update too); the payload
    must then be small (a few KiB), so that each piece reaches s_server
    in one read and no read but the command's starts with a command
    letter."""
    name = "openssl"
    tool = "openssl"
    serves_count = True

    def __init__(self, args=(), accept=1, key_update=None, echo=True, **files):
        """echo=False: no -rev, for a client that sends nothing (s_server
        prints its -keymatexport values only then)."""
        super().__init__(args, **files)
        self.accept = accept
        self.key_update = key_update
        self.echo = echo

    def start(self, cfg, folder, nbytes):
        self.check_tool()
        rev = self.echo and not self.key_update
        argv = ["openssl", "s_server"] + (["-rev"] if rev else []) + [
            "-accept", "127.0.0.1:0", "-naccept", str(self.accept),
            "-cert", self.f(cfg, "cert"), "-key", self.f(cfg, "key")]
        if "chain" in self.files:
            argv += ["-cert_chain", self.f(cfg, "chain")]
        if "ca" in self.files:
            argv += ["-Verify", "1", "-verify_return_error", "-CAfile", self.f(cfg, "ca")]
        if "dh" in self.files:
            argv += ["-dhparam", self.f(cfg, "dh")]
        # the trace is where s_server says which group it chose
        self.trace = os.path.join(folder, "openssl-server.trace")
        argv += ["-trace", "-msgfile", self.trace]
        self.proc = Proc(cfg, folder, "openssl-server", argv + self.args)
        m = self.proc.wait_match(r"^ACCEPT 127\.0\.0\.1:(\d+)")
        if not m:
            raise Fail("s_server did not report its port")
        if self.key_update:
            # The first piece once the client's first line is in (the
            # connection is up and s_server reads its input); what s_server
            # sends shows nowhere at once, so the others after a pause.
            data = payload(nbytes)
            first = "^" + re.escape(data[:data.index(b"\n")].decode())
            self.proc.write(_around_command(data, self.key_update), pause=0.3,
                            ready=[lambda out: re.search(first, out, re.M), None, None])
        return int(m.group(1))

    def needs(self):
        return self.asks + openssl_needs("s_server", self.args, self.key_update)

    def info(self):
        out = self.proc.output()
        info = {}
        m = re.search(r"^Protocol version: (\S+)", out, re.M)
        if m:
            info["version"] = norm_version(m.group(1))
        m = re.search(r"^Ciphersuite: (\S+)", out, re.M)
        if m:
            info["suite"] = SUITE_BY_OPENSSL.get(m.group(1), m.group(1))
        m = re.search(r"^\s*(\d+) session cache hits", out, re.M)
        if m:
            info["resumed"] = int(m.group(1)) > 0
        try:
            with open(self.trace, encoding="latin-1") as f:
                trace = f.read()
        except OSError:
            trace = ""
        group = _sent_group(trace)
        if group:
            info["group"] = group
        info["key_update_received"] = _record_with(trace, "Received", KEY_UPDATE)
        info["key_update_sent"] = _record_with(trace, "Sent", KEY_UPDATE)
        # s_server answers a close_notify; s_client closes one way only, so
        # only the server can say whether the peer's came
        info["close_notify"] = _received_close_notify(trace)
        return info


# RFC 7919 primes all begin so; the length tells them apart.
FFDHE_PREFIX = "FFFFFFFFFFFFFFFFADF85458A2BB4A9AAFDC5620273D3CF1D8B9C583CE2D3695A9E13641146433FBCC939DCE249B3EF97D2F"


KEY_UPDATE = r"^\s*KeyUpdate"


def _record_with(trace, way, pattern):
    """Whether a -trace output shows a record that way ("Received": from
    the peer, "Sent": to it) with the pattern in it."""
    return any(block.startswith(way + " Record") and re.search(pattern, block, re.M)
               for block in re.split(r"^(?=Sent Record|Received Record)", trace, flags=re.M))


def _around_command(data, command):
    """data in two pieces at a line's end halfway, with the command line
    between them."""
    half = data.rfind(b"\n", 0, len(data) // 2) + 1
    return [data[:half], command.encode() + b"\n", data[half:]]


def _received_close_notify(trace):
    """Whether a -trace output shows a close_notify alert from the peer."""
    return any(block.startswith("Received Record") and "description=close notify(0)" in block
               for block in re.split(r"^(?=Sent Record|Received Record)", trace, flags=re.M))


def _received_alert(trace):
    """The description number of the last fatal alert a -trace output shows
    from the peer, or None."""
    alert = None
    for block in re.split(r"^(?=Sent Record|Received Record)", trace, flags=re.M):
        m = re.search(r"Level=fatal\(2\), description=[^(]*\((\d+)\)", block)
        if block.startswith("Received Record") and m:
            alert = int(m.group(1))
    return alert


def _sent_group(trace):
    """The group in the last key share or key exchange a server sent, from
    its -trace output."""
    group = None
    for block in re.split(r"^(?=Sent Record|Received Record)", trace, flags=re.M):
        if not block.startswith("Sent Record"):
            continue
        for m in re.finditer(r"(?:NamedGroup|named_curve): (\w+)", block):
            group = norm_group(m.group(1))
        m = re.search(r"KeyExchangeAlgorithm=DHE\s+dh_p \(len=(\d+)\): ([0-9A-F]+)", block)
        if m:
            bits = int(m.group(1)) * 8
            group = ("ffdhe%d" if m.group(2).startswith(FFDHE_PREFIX) else "dh%d") % bits
    return group


class OpensslClient(Peer):
    """openssl s_client; ca verifies the server (a failed check ends the
    handshake), cert and key are its own certificate. key_update "k" or "K"
    sends a TLS 1.3 KeyUpdate (K: asking the server to update too) halfway
    through the payload, which must then stay below one read of s_client's
    (16 KiB) so that no other piece starts with a command letter."""
    name = "openssl"
    tool = "openssl"

    def __init__(self, args=(), key_update=None, **files):
        super().__init__(args, **files)
        self.key_update = key_update

    def start(self, cfg, folder, port, data):
        self.check_tool()
        argv = ["openssl", "s_client", "-connect", "127.0.0.1:%d" % port]
        if not self.key_update:
            argv += ["-nocommands"]
        self.trace = os.path.join(folder, "openssl-client.trace")
        argv += ["-trace", "-msgfile", self.trace]
        if "ca" in self.files:
            argv += ["-CAfile", self.f(cfg, "ca"), "-verify_return_error"]
        if "cert" in self.files:
            argv += ["-cert", self.f(cfg, "cert"), "-key", self.f(cfg, "key")]
        self.proc = Proc(cfg, folder, "openssl-client", argv + self.args)
        if self.key_update:
            # the command once the first piece has come back, the rest once
            # s_client says it sent the KeyUpdate
            pieces = _around_command(data, self.key_update)
            self.proc.write(pieces, ready=[None, lambda out: pieces[0].decode() in out,
                                           lambda out: "KEYUPDATE\n" in out])
        else:
            self.proc.write(data)

    def shows(self, out, text):
        # s_client says KEYUPDATE where it sent one, amid the echo
        return text in (out.replace("KEYUPDATE\n", "") if self.key_update else out)

    def needs(self):
        return self.asks + openssl_needs("s_client", self.args, self.key_update)

    def info(self):
        out = self.proc.output()
        info = {}
        # with -reconnect the last connection is the one that counts; the
        # version in this line is the suite's, the session's comes below
        m = last(r"^(New|Reused), \S+, Cipher is (\S+)", out)
        if m:
            info["suite"] = SUITE_BY_OPENSSL.get(m.group(2), m.group(2))
            info["resumed"] = m.group(1) == "Reused"
        m = last(r"^\s+Protocol\s*: (\S+)", out)
        if m:
            info["version"] = norm_version(m.group(1))
        m = re.search(r"^Server Temp Key: (\w+), (?:(\w+), )?(\d+) bits", out, re.M)
        if m:
            info["group"] = norm_group(m.group(2)) if m.group(2) else (
                "dh" + m.group(3) if m.group(1) == "DH" else norm_group(m.group(1)))
        m = last(r"^Verification(: OK| error)", out)
        if m:
            info["verified"] = m.group(1) == ": OK"
        m = last(r"^Secure Renegotiation IS( NOT)? supported", out)
        if m:
            info["secure_renegotiation"] = not m.group(1)
        m = last(r"^\s+Extended master secret: (yes|no)", out)
        if m:
            info["ems"] = m.group(1) == "yes"
        try:
            with open(self.trace, encoding="latin-1") as f:
                trace = f.read()
            info["key_update_received"] = _record_with(trace, "Received", KEY_UPDATE)
            alert = _received_alert(trace)
            if alert is not None:
                info["alert_received"] = alert
        except OSError:
            pass
        return info


def last(pattern, text):
    m = None
    for m in re.finditer(pattern, text, re.M):
        pass
    return m


def _gnutls_info(out):
    """From the session description both tools print, e.g.
    (TLS1.2-X.509)-(ECDHE-SECP256R1)-(RSA-SHA256)-(AES-128-CBC)-(SHA1);
    below TLS 1.2 gnutls-cli leaves the signature out, and the server's key
    type comes from the certificate it printed."""
    info = {}
    m = last(r"^- Description: \((TLS[\d.]+)-[^)]*\)((?:-\([^)]*\))+)", out)
    if m:
        kx, *rest = re.findall(r"\(([^)]*)\)", m.group(2))
        sig = rest.pop(0) if rest and re.match(r"(RSA|ECDSA|EdDSA|DSA)", rest[0]) else None
        cipher = rest[0] if rest else ""
        mac = rest[1] if len(rest) > 1 else None
        info["version"] = norm_version(m.group(1))
        family, _, group = kx.partition("-")
        if family in ("ECDHE", "DHE") and group:
            info["group"] = norm_group(group)
        if info["version"] == "1.3":
            info["suite"] = TLS13_BY_GNUTLS_CIPHER.get(cipher, cipher)
        else:
            if sig is None:
                ecdsa = re.search(r"^- Certificate\[0\] info:\n.*EC/ECDSA key", out, re.M)
            else:
                ecdsa = sig.startswith("ECDSA")
            key = ("%s-%s" % (family, "ECDSA" if ecdsa else "RSA"), cipher, mac or "AEAD")
            info["suite"] = SUITE_BY_GNUTLS.get(key, "-".join(key))
    m = last(r"^- Status: The certificate is (NOT )?trusted", out)
    if m:
        info["verified"] = not m.group(1)
    if re.search(r"^\*\*\* This is a resumed session", out, re.M):
        info["resumed"] = True
    m = last(r"^\*\*\* Received alert \[(\d+)\]", out)
    if m:
        info["alert_received"] = int(m.group(1))
    return info


class GnutlsServer(Peer):
    """gnutls-serv --echo; priority, cert, key, ca (requires a verified
    client certificate), dh."""
    name = "gnutls"
    tool = "gnutls-serv"

    def __init__(self, priority, args=(), **files):
        super().__init__(args, **files)
        self.priority = priority

    def start(self, cfg, folder, nbytes):
        self.check_tool()
        if not cfg.preload or not os.path.exists(cfg.preload):
            raise Missing("loopback_bind.so not built (gnutls-serv cannot be kept to 127.0.0.1)")
        ready = os.path.join(folder, "gnutls-server.port")
        env = dict(cfg.env, LD_PRELOAD=cfg.preload, TIRN_READY_FILE=ready, **self.env)
        argv = ["gnutls-serv", "--echo", "--port", "0", "--priority", self.priority,
                "--x509certfile", self.f(cfg, "cert"), "--x509keyfile", self.f(cfg, "key")]
        if "ca" in self.files:
            argv += ["--require-client-cert", "--verify-client-cert", "--x509cafile", self.f(cfg, "ca")]
        else:
            argv += ["--disable-client-cert"]
        if "dh" in self.files:
            argv += ["--dhparams", self.f(cfg, "dh")]
        self.proc = Proc(cfg, folder, "gnutls-server", argv + self.args, env=env)
        return read_ready_file(self.proc, ready)

    def needs(self):
        return self.asks + gnutls_needs(self.priority)

    def info(self):
        return _gnutls_info(self.proc.output())


class GnutlsClient(Peer):
    """gnutls-cli; priority, ca (verifies the server; without it nothing is
    verified), cert and key. key_update "rekey1" or "rekey" sends a TLS 1.3
    KeyUpdate halfway through the payload (rekey: asking the server to
    update too) through an inline command."""
    name = "gnutls"
    tool = "gnutls-cli"

    def __init__(self, priority, args=(), key_update=None, **files):
        super().__init__(args, **files)
        self.priority = priority
        self.key_update = key_update

    def start(self, cfg, folder, port, data):
        self.check_tool()
        argv = ["gnutls-cli", "--port", str(port), "--priority", self.priority]
        if "ca" in self.files:
            argv += ["--x509cafile", self.f(cfg, "ca")]
        else:
            argv += ["--insecure"]
        if "cert" in self.files:
            argv += ["--x509certfile", self.f(cfg, "cert"), "--x509keyfile", self.f(cfg, "key")]
        if self.key_update:
            argv += ["--inline-commands"]
        self.proc = Proc(cfg, folder, "gnutls-client", argv + self.args + ["127.0.0.1"], env=dict(cfg.env, **self.env))
        if self.key_update:
            # the command once the first piece has come back, the rest once
            # the keys are updated
            pieces = _around_command(data, "^%s^" % self.key_update)
            self.proc.write(pieces, ready=[None, lambda out: pieces[0].decode() in out,
                                           lambda out: "- Rekey was completed" in out])
        else:
            self.proc.write(data)

    def shows(self, out, text):
        # gnutls-cli says so where it updated its keys, amid the echo
        return text in (out.replace("- Rekey was completed\n", "") if self.key_update else out)

    def needs(self):
        return self.asks + gnutls_needs(self.priority, self.key_update)

    def info(self):
        return _gnutls_info(self.proc.output())


def read_ready_file(proc, path):
    """The port a listener wrote to its ready file ("%d\\n")."""
    def port(_):
        try:
            with open(path) as f:
                text = f.read()
            return int(text) if text.endswith("\n") else None
        except (OSError, ValueError):
            return None
    got = proc.wait_for(port)
    if not got:
        raise Fail("%s wrote no port to its ready file" % proc.label)
    return got


def _tirn_args(cfg, files, args):
    argv = []
    for key, name in files.items():
        if key not in ("cert", "key", "ca", "dh"):
            raise ValueError("the test peer has no %s= file (a chain goes whole into cert=)" % key)
        argv += ["--" + key, cfg.cert(name)]
    return argv + list(args)


def _tirn_info(out):
    """The test peer's result lines, one per connection."""
    conns = []
    for line in out.splitlines():
        if line.startswith("result "):
            fields = dict(kv.split("=", 1) for kv in line.split()[1:] if "=" in kv)
            conns.append(fields)
    if not conns:
        return {}
    last = conns[-1]
    info = {"connections": len(conns)}
    if "version" in last:
        info["version"] = norm_version(last["version"])
    if "suite" in last:
        info["suite"] = int(last["suite"], 16)
    if last.get("group") == "unknown":
        info["unknown"] = {"group"}  # a stand-in that cannot tell
    elif last.get("group", "none") != "none":
        info["group"] = norm_group(last["group"])
    elif last.get("dh_bits", "0") != "0":
        info["group"] = "dh" + last["dh_bits"]
    info["resumed"] = last.get("resumed") == "yes"
    info["close_notify"] = all(c.get("close_notify") == "yes" for c in conns)
    # a server checks the byte count of its last connection only
    info["bytes"] = all(c.get("bytes") in ("ok", "unchecked") for c in conns)
    return info


def _tirn_version(args):
    """The --version a test peer row asks for."""
    args = list(args)
    return args[args.index("--version") + 1] if "--version" in args else "negotiate"


class TirnServer(Peer):
    """The library's test peer as the server: echoes, serves 1 + resume
    connections; cert, key, ca (requires a client certificate), dh; args
    are more of its options."""
    name = "tirn"
    serves_count = True

    def __init__(self, args=(), resume=0, **files):
        super().__init__(args, **files)
        self.resume = resume

    def start(self, cfg, folder, nbytes):
        why = cfg.peer_state(_tirn_version(self.args))
        if why:
            raise Skip(why)
        ready = os.path.join(folder, "tirn-server.port")
        argv = cfg.peer + ["--side", "server", "--ready", ready, "--timeout", str(int(cfg.timeout)),
                           "--bytes", str(nbytes)]
        if "ca" in self.files:
            argv += ["--auth", "require"]
        if self.resume:
            argv += ["--resume", str(self.resume)]
        self.proc = Proc(cfg, folder, "tirn-server", argv + _tirn_args(cfg, self.files, self.args))
        return read_ready_file(self.proc, ready)

    def info(self):
        return _tirn_info(self.proc.output())


class TirnClient(Peer):
    """The library's test peer as the client: sends the payload itself and
    checks that it comes back; reconnects resume times with the session."""
    name = "tirn"
    checks_data = True

    def __init__(self, args=(), resume=0, **files):
        super().__init__(args, **files)
        self.resume = resume

    def start(self, cfg, folder, port, data):
        why = cfg.peer_state(_tirn_version(self.args))
        if why:
            raise Skip(why)
        argv = cfg.peer + ["--side", "client", "--port", str(port), "--bytes", str(len(data)),
                           "--timeout", str(int(cfg.timeout))]
        if self.resume:
            argv += ["--resume", str(self.resume)]
        self.proc = Proc(cfg, folder, "tirn-client", argv + _tirn_args(cfg, self.files, self.args))
        self.proc.close_input()

    def info(self):
        return _tirn_info(self.proc.output())


# ---- rows ----------------------------------------------------------------------


class Row:
    """One pairing and what must come out of it. expect: any key of the
    peers' info() (version, suite id, group, resumed, verified,
    secure_renegotiation, ems, close_notify, alert_received: the number of
    the fatal alert a client got), which at least one side must report;
    refused=True when the handshake must fail (and what is expected of it
    still holds)."""

    def __init__(self, name, server, client, nbytes=4096, refused=False, stock=None, library=False, instead=(),
                 **expect):
        """library: the row tries what only the library's test peer does
        (Python's ssl module, which stands in for it, cannot choose a TLS
        1.3 suite, lacks no group, and sends no KeyUpdate). instead: rows
        that try the same with the other stack, run in this one's place
        (the first whose peers can) when a peer of this one lacks what it
        needs."""
        self.name = name
        self.library = library
        self.server = server
        self.client = client
        self.nbytes = nbytes
        self.refused = refused
        self.stock = stock  # why the machine's stock configuration refuses it, or None
        self.instead = list(instead)
        self.expect = expect
        self.probe = False  # a probe of abilities.py, which asks nothing itself
        self.moved = None  # the row that ran in this one's place, and why

    def needs(self, cfg):
        """(tool, ability) pairs the row leans on: what each outside side
        asks by its options, and of each side the suite, the old version and
        the probed group the row expects to be negotiated. Of the library's
        side nothing, unless Python's ssl module stands in for it."""
        wanted = []
        suite_id, version, group = (self.expect.get(k) for k in ("suite", "version", "group"))
        if suite_id in STANDARD_BY_ID:
            wanted.append("suite:" + STANDARD_BY_ID[suite_id])
        if version in ("1.0", "1.1"):
            wanted.append("version:" + version)
        # a TLS 1.2 DHE row reports ffdhe2048 from the parameters: its suite says enough
        if group in PROBED_GROUPS and (version == "1.3" or not group.startswith("ffdhe")):
            wanted.append("group:" + group)
        out = []
        for side in (self.server, self.client):
            name = getattr(side, "name", None)
            if name in ("openssl", "gnutls"):
                out += [(name, a) for a in side.needs() + wanted]
            elif name == "tirn" and cfg.stand_in:
                out += [("stand-in", a) for a in wanted if a.startswith(("suite:", "group:"))]
        return list(dict.fromkeys(out))

    def lacking(self, cfg):
        """Why the row's peers cannot do it here (empty when they can);
        Missing when a tool cannot be asked."""
        return [why for why in (cfg.abilities.lacks(tool, ability) for tool, ability in self.needs(cfg)) if why]

    def run(self, cfg, folder):
        os.makedirs(folder, exist_ok=True)
        data = payload(self.nbytes)
        self.server.proc = self.client.proc = None
        if self.library and cfg.stand_in:
            raise Skip("what it tries is the library's own; the stand-in peer cannot")
        why = [] if self.probe else self.lacking(cfg)
        if why:
            for other in self.instead:
                lacks = other.lacking(cfg)
                if not lacks:
                    self.moved = "moved to '%s': %s" % (other.name, "; ".join(why))
                    try:
                        return other.run(cfg, folder)
                    finally:
                        self.procs = getattr(other, "procs", [])
                why.append("in its place '%s': %s" % (other.name, "; ".join(lacks)))
            raise Impossible("; ".join(why))
        try:
            port = self.server.start(cfg, folder, self.nbytes)
            self.client.start(cfg, folder, port, data)
            cli = self.client.proc
            if self.client.checks_data:
                status = cli.wait()
                if status is None:
                    raise Fail("client did not finish in time")
                echoed = status == 0 and self.client.info().get("bytes", False)
            else:
                echoed = bool(cli.wait_for(lambda out: self.client.shows(out, data.decode())))
                cli.close_input()  # the client closes the connection
                status = cli.wait()
                if status is None:
                    raise Fail("client did not finish in time")
            if self.refused:
                if echoed or status == 0:
                    raise Fail("handshake completed but must be refused")
                if self.expect:
                    self.check()
                return
            if not echoed:
                raise Fail("payload of %d bytes did not come back (client status %s)" % (self.nbytes, status))
            if status != 0:
                raise Fail("client ended with status %d" % status)
            if self.server.serves_count:
                sstatus = self.server.proc.wait()
                if sstatus is None:
                    raise Fail("server did not finish in time")
                if sstatus != 0:
                    raise Fail("server ended with status %d" % sstatus)
            self.check()
        finally:
            self.procs = [p for p in (self.server.proc, self.client.proc) if p]
            for p in self.procs:
                p.stop()

    def check(self):
        """Every expected value must be reported by at least one side, and
        every side that reports it must agree."""
        infos = [("server", self.server, self.server.info()), ("client", self.client, self.client.info())]
        show = (lambda v: "%04x" % v if isinstance(v, int) and not isinstance(v, bool) else v)
        for key, want in self.expect.items():
            seen = False
            for side, peer, info in infos:
                if key not in info:
                    continue
                seen = True
                got = info[key]
                if not (same_group(want, got) if key == "group" else got == want):
                    raise Fail("%s %s reports %s %s, expected %s" % (side, peer.name, key, show(got), show(want)))
            if not seen and not any(key in info.get("unknown", ()) for _, _, info in infos):
                raise Fail("neither side reports its %s" % key)
        for side, peer, info in infos:
            if "bytes" in info and not info["bytes"]:
                raise Fail("%s %s reports a data mismatch" % (side, peer.name))


def run_row(i, row, cfg):
    """Runs one row in its own folder: (verdict, reason, seconds)."""
    folder = os.path.join(cfg.work, "%03d-%s" % (i, re.sub(r"[^A-Za-z0-9.]+", "_", row.name)))
    shutil.rmtree(folder, ignore_errors=True)
    row.procs = []
    start = time.monotonic()
    try:
        row.run(cfg, folder)
        verdict, why = "pass", row.moved or ""
    except Skip as e:
        verdict, why = "skip", str(e)
        if isinstance(e, Missing) and os.environ.get("CI") == "true":
            verdict, why = "fail", why + " (needed in a CI run)"
    except Fail as e:
        verdict, why = "fail", str(e) + (" (%s)" % row.moved if row.moved else "")
    if cfg.stock and verdict != "skip" and not row.moved:
        # Against the machine's own configuration the row must do what
        # its stock note says (one that ran another row in its place
        # stands as that row did).
        refused = verdict == "fail"
        if refused == bool(row.stock):
            verdict, why = "pass", ("refused as noted: " + row.stock) if row.stock else "as with the neutral one"
        else:
            verdict, why = "fail", ("accepted although noted as refused: " + row.stock) if row.stock else (
                "refused by the stock configuration (not noted): " + why)
    return verdict, why, time.monotonic() - start


def run_rows(rows, cfg, only=None, out=print, jobs=1):
    """Runs every row, up to jobs of them at a time (each row's peers pick
    their own ports), and prints one line each in row order, then the
    summary line; returns the number of failures."""
    picked = [(i, row) for i, row in enumerate(rows) if not only or re.search(only, row.name)]
    passed = failed = skipped = 0
    moved = impossible = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        futures = [(row, pool.submit(run_row, i, row, cfg)) for i, row in picked]
        for row, future in futures:
            verdict, why, took = future.result()
            line = "%s %s" % (verdict, row.name)
            if why:
                line += ": " + why
            out("%s (%.1fs)" % (line, took))
            if verdict == "fail":
                failed += 1
                for p in row.procs:
                    out(p.tail())
            elif verdict == "pass":
                passed += 1
                moved += row.moved is not None
            else:
                skipped += 1
                impossible += why.startswith(IMPOSSIBLE)
    if moved or impossible:
        out("rows moved to the other stack: %d; rows skipped as impossible here: %d" % (moved, impossible))
    summary = "%d passed, %d failed" % (passed, failed)
    if skipped:
        summary += ", %d skipped" % skipped
    out(summary)
    return failed


def scratch(work=None):
    if work:
        os.makedirs(work, exist_ok=True)
        return work
    return tempfile.mkdtemp(prefix="tirn-interop-")
