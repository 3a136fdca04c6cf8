#!/usr/bin/env python3
"""What the machine's OpenSSL and GnuTLS can do, asked of each at run time.

Builds and settings differ from machine to machine (one OpenSSL has no DHE
suites at all, one GnuTLS priority file turns off the FFDHE groups), so a
row that leans on an ability first asks here. Each ability is probed the
way the rows use it: a handshake of the tool with itself (s_server with
s_client, gnutls-serv with gnutls-cli) under the peers' own environment,
held to that one suite, group, signature or version, and checked for what
it negotiated; a switch is looked up in the program's help. An answer is
"present", "absent" (with the reason: the tool and what it lacks) or
"missing" (the tool is not installed or could not start, which a CI run
counts as a failure).

Ability names:
    suite:<standard name>    each TLS 1.2 and TLS 1.3 suite of the library
    group:secp224r1          in TLS 1.2
    group:x25519             as the first share of a TLS 1.3 ClientHello
    group:ffdhe2048          in TLS 1.3
    sig:rsa-sha1, sig:rsa-sha224   signatures of TLS 1.2 handshakes
    version:1.0, version:1.1
    keyupdate                the interactive KeyUpdate commands
    switch:<program> <switch>   resumption and record-size switches

As a program it probes every ability of both tools and writes the answers
to a JSON file that the C++ tests and the interop rows read:

    abilities.py --certs DIR --preload PATH --json FILE [--work DIR]
"""

import argparse
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402

TOOLS = ("openssl", "gnutls")
PROGRAMS = {"openssl": "openssl", "gnutls": "gnutls-cli"}

# The switches rows may lean on, by program: resumption and record size.
SWITCHES = {
    "s_client": ["-reconnect", "-sess_out", "-sess_in", "-max_send_frag", "-record_padding"],
    "s_server": ["-max_send_frag", "-record_padding"],
    "gnutls-cli": ["--resume", "--recordsize"],
    "gnutls-serv": ["--recordsize"],
}
SWITCH_TOOL = {"s_client": "openssl", "s_server": "openssl", "gnutls-cli": "gnutls", "gnutls-serv": "gnutls"}

PROBED_GROUPS = ("secp224r1", "x25519", "ffdhe2048")
SIGS = {"sig:rsa-sha1": ("RSA+SHA1", "RSA-SHA1", "SHA-1 signatures"),
        "sig:rsa-sha224": ("RSA+SHA224", "RSA-SHA224", "SHA-224 signatures")}

RSA = dict(cert="server-cert.pem", key="server-key.pem")
ECC = dict(cert="server-ecc.pem", key="ecc-key.pem")
DH = dict(dh="dh2048.pem")
TRUST = dict(ca="ca-cert.pem")
ECDHE_RSA = 0xC02F
CBC_SHA = 0xC013  # ECDHE-RSA-AES128-SHA, of every version


def _suite(suite_id):
    return next(s for s in harness.SUITES if s[0] == suite_id)


SUITES = [s for s in harness.SUITES if s[2]]  # the ones another stack speaks
SUITE_BY_STANDARD = {s[1]: s for s in SUITES}


def all_abilities(tool):
    names = ["suite:" + s[1] for s in SUITES]
    names += ["group:" + g for g in PROBED_GROUPS] + list(SIGS) + ["version:1.0", "version:1.1", "keyupdate"]
    names += ["switch:%s %s" % (p, s) for p, switches in SWITCHES.items() if SWITCH_TOOL[p] == tool
              for s in switches]
    return names


def describe(ability):
    """What an ability is, in words, for the reasons."""
    kind, _, what = ability.partition(":")
    if kind == "suite":
        return "the suite " + what
    if kind == "group":
        return "x25519 as a first key share" if what == "x25519" else "the group " + what
    if kind == "sig":
        return "%s (%s)" % (SIGS[ability][2], SIGS[ability][0])
    if kind == "version":
        return "TLS " + what
    if kind == "keyupdate":
        return "the KeyUpdate commands"
    if kind == "switch":
        program, _, switch = what.partition(" ")
        return "the switch %s of %s" % (switch, program)
    return ability


# ---- the probes: each a row of the tool with itself ----------------------------


def _openssl_suite_row(s):
    std, name = s[1], s[2]
    if s[0] >> 8 == 0x13:
        args = ["-tls1_3", "-ciphersuites", name]
        files = RSA
    else:
        args = ["-tls1_2", "-cipher", name]
        files = dict(ECC if s[3] == "ECDHE-ECDSA" else RSA, **(DH if s[3] == "DHE-RSA" else {}))
    return harness.Row("probe openssl " + std, harness.OpensslServer(args, **files),
                       harness.OpensslClient(args, **TRUST), suite=s[0])


def _gnutls_suite_row(s):
    version = "1.3" if s[0] >> 8 == 0x13 else "1.2"
    files = dict(ECC if s[3] == "ECDHE-ECDSA" else RSA, **(DH if s[3] == "DHE-RSA" else {}))
    prio = harness.gnutls_priority(version, s[0])
    return harness.Row("probe gnutls " + s[1], harness.GnutlsServer(prio, **files), harness.GnutlsClient(prio, **TRUST),
                       suite=s[0])


def _rows(tool, ability):
    """The rows whose handshakes prove the ability (all must pass)."""
    O = tool == "openssl"  # else gnutls
    kind, _, what = ability.partition(":")
    if kind == "suite":
        s = SUITE_BY_STANDARD[what]
        return [_openssl_suite_row(s) if O else _gnutls_suite_row(s)]
    if ability == "group:secp224r1":
        if O:
            args = ["-tls1_2", "-cipher", _suite(ECDHE_RSA)[2], "-groups", "secp224r1"]
            return [harness.Row("probe", harness.OpensslServer(args, **RSA), harness.OpensslClient(args, **TRUST),
                                group="secp224r1")]
        prio = harness.gnutls_priority("1.2", ECDHE_RSA, "secp224r1")
        return [harness.Row("probe", harness.GnutlsServer(prio, **RSA), harness.GnutlsClient(prio, **TRUST),
                            group="secp224r1")]
    if ability == "group:ffdhe2048":
        if O:
            args = ["-tls1_3", "-groups", "ffdhe2048"]
            return [harness.Row("probe", harness.OpensslServer(args, **RSA), harness.OpensslClient(args, **TRUST),
                                group="ffdhe2048")]
        prio = harness.gnutls_priority("1.3", group="ffdhe2048")
        return [harness.Row("probe", harness.GnutlsServer(prio, **RSA), harness.GnutlsClient(prio, **TRUST),
                            group="ffdhe2048")]
    if ability == "group:x25519":
        if O:
            return [harness.Row("probe", harness.OpensslServer(["-tls1_3", "-groups", "x25519"], **RSA),
                                harness.OpensslClient(["-tls1_3", "-groups", "x25519:P-256"], **TRUST),
                                group="x25519")]
        base = harness.gnutls_priority("1.3") + ":-GROUP-ALL:+GROUP-X25519"
        return [harness.Row("probe", harness.GnutlsServer(base, **RSA),
                            harness.GnutlsClient(base + ":+GROUP-SECP256R1", **TRUST), group="x25519")]
    if kind == "sig":
        openssl_sig, gnutls_sig, _ = SIGS[ability]
        if O:
            args = ["-tls1_2", "-cipher", _suite(ECDHE_RSA)[2]]
            return [harness.Row("probe", harness.OpensslServer(args, **RSA),
                                harness.OpensslClient(args + ["-sigalgs", openssl_sig], **TRUST), version="1.2")]
        return [harness.Row("probe", harness.GnutlsServer(harness.gnutls_priority("1.2", ECDHE_RSA), **RSA),
                            harness.GnutlsClient(harness.gnutls_priority("1.2", ECDHE_RSA, sigs=[gnutls_sig]),
                                                 **TRUST), version="1.2")]
    if kind == "version":
        if O:
            args = [{"1.0": "-tls1", "1.1": "-tls1_1"}[what], "-cipher", _suite(CBC_SHA)[2] + ":@SECLEVEL=0"]
            return [harness.Row("probe", harness.OpensslServer(args, **RSA), harness.OpensslClient(args, **TRUST),
                                version=what)]
        prio = harness.gnutls_priority(what, CBC_SHA)
        return [harness.Row("probe", harness.GnutlsServer(prio, **RSA), harness.GnutlsClient(prio, **TRUST),
                            version=what)]
    if ability == "keyupdate":
        if O:
            # s_client's and s_server's K: a KeyUpdate that asks for one back
            return [harness.Row("probe", harness.OpensslServer(["-tls1_3"], **RSA),
                                harness.OpensslClient(["-tls1_3"], key_update="K", **TRUST),
                                key_update_received=True),
                    harness.Row("probe", harness.OpensslServer(["-tls1_3"], key_update="K", **RSA),
                                harness.OpensslClient(["-tls1_3"], **TRUST), key_update_sent=True)]
        prio = harness.gnutls_priority("1.3")
        return [harness.Row("probe", harness.GnutlsServer(prio, **RSA),
                            harness.GnutlsClient(prio, key_update="rekey", **TRUST), version="1.3")]
    raise ValueError("no probe for %s of %s" % (ability, tool))


# A probe's handshake that failed says why in one of these lines.
WHY = re.compile(r"error|fail|no shared|no cipher|unsupported|not supported|cannot|unknown|invalid|insufficient|"
                 r"did not", re.I)


# Lines that match WHY but say nothing of the failure (gnutls-serv cannot
# bind IPv6 beside the 127.0.0.1 it is kept to).
BENIGN = re.compile(r"listening on|^Verif", re.I)
# OpenSSL's error queue: <id>:error:<code>:<library>:<function>:<reason>:<file>:<line>:
OPENSSL_ERROR = re.compile(r"^[0-9A-F]+:error:[0-9A-F]+:[^:]*:([^:]*):([^:]*):")


def _why(row, fail):
    """The line of the probe's output that tells why it failed: OpenSSL's
    first queued error, else the first line that says so, the client's
    before the server's (a server mostly sees only the end)."""
    said = []
    for p in reversed(getattr(row, "procs", [])):
        for line in p.output().splitlines():
            line = line.strip()
            m = OPENSSL_ERROR.match(line)
            if m:
                return "%s: %s: %s" % (p.label, m.group(1), m.group(2))
            if WHY.search(line) and not BENIGN.search(line):
                said.append("%s: %s" % (p.label, line[:140]))
    return said[0] if said else str(fail)


class Abilities:
    """The answers for one peer environment, probed once each and kept;
    preset answers (read from the JSON file) are taken as they are."""

    def __init__(self, cfg, preset=None):
        self.cfg = cfg
        self._answers = {}
        self._locks = {}
        self._lock = threading.Lock()
        for tool, answers in (preset or {}).items():
            for ability, answer in answers.items():
                self._answers[(tool, ability)] = answer

    def answer(self, tool, ability):
        """{"state": "present"|"absent"|"missing", "why": text}."""
        key = (tool, ability)
        with self._lock:
            if key in self._answers:
                return self._answers[key]
            lock = self._locks.setdefault(key, threading.Lock())
        with lock:
            with self._lock:
                if key in self._answers:
                    return self._answers[key]
            got = self._probe(tool, ability)
            with self._lock:
                self._answers[key] = got
            return got

    def lacks(self, tool, ability):
        """None when the tool has the ability, else the reason ("<tool> lacks
        ..."); raises harness.Missing when the tool cannot be asked."""
        got = self.answer(tool, ability)
        if got["state"] == "missing":
            raise harness.Missing(got["why"])
        return got["why"] if got["state"] == "absent" else None

    def _probe(self, tool, ability):
        if tool == "stand-in":
            return self._stand_in(ability)
        program = PROGRAMS[tool]
        if shutil.which(program) is None:
            return {"state": "missing", "why": "%s not installed" % program}
        if ability.startswith("switch:"):
            return self._switch(tool, ability)
        folder = os.path.join(self.cfg.work, "probes", "%s-%s" % (tool, re.sub(r"[^A-Za-z0-9.]+", "_", ability)))
        why = None
        for attempt in range(2):  # once more, so that one slow start is not taken for an absence
            why = None
            for i, row in enumerate(_rows(tool, ability)):
                shutil.rmtree(folder + "-%d" % i, ignore_errors=True)
                row.probe = True
                try:
                    row.run(self.cfg, folder + "-%d" % i)
                except harness.Missing as e:
                    return {"state": "missing", "why": str(e)}
                except (harness.Skip, harness.Fail) as e:
                    why = _why(row, e)
                    break
            if why is None:
                return {"state": "present", "why": ""}
        return {"state": "absent", "why": "%s lacks %s (%s)" % (tool, describe(ability), why)}

    def _switch(self, tool, ability):
        program, _, switch = ability[len("switch:"):].partition(" ")
        argv = ["openssl", program, "-help"] if tool == "openssl" else [program, "--help"]
        try:
            r = subprocess.run(argv, env=self.cfg.env, timeout=self.cfg.timeout, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        except (OSError, subprocess.TimeoutExpired) as e:
            return {"state": "missing", "why": "%s cannot run: %s" % (" ".join(argv), e)}
        if re.search(r"(^|\s)%s(\s|=|$)" % re.escape(switch), r.stdout.decode("latin-1"), re.M):
            return {"state": "present", "why": ""}
        return {"state": "absent", "why": "%s lacks %s (not in its help)" % (tool, describe(ability))}

    def _stand_in(self, ability):
        """The stand-in peer is Python's ssl module over the machine's
        libssl: it says itself whether it can take a suite; its groups
        (which it cannot choose) are tried with s_client."""
        kind, _, what = ability.partition(":")
        if kind == "group" and self.cfg.peer:
            return self._stand_in_group(ability)
        s = SUITE_BY_STANDARD.get(what) if kind == "suite" else None
        if s is None or not self.cfg.peer:
            return {"state": "present", "why": ""}
        version = "1.3" if s[0] >> 8 == 0x13 else "1.2"
        try:
            r = subprocess.run(self.cfg.peer + ["--probe", "--version", version, "--ciphers", s[2]], env=self.cfg.env,
                               timeout=self.cfg.timeout, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        except (OSError, subprocess.TimeoutExpired) as e:
            return {"state": "missing", "why": "stand-in peer cannot run: %s" % e}
        if r.returncode == 0:
            return {"state": "present", "why": ""}
        return {"state": "absent", "why": "the stand-in peer (Python's ssl) lacks %s (%s)" % (
            describe(ability), r.stdout.decode("latin-1").strip()[-140:])}


    def _stand_in_group(self, ability):
        group = ability[len("group:"):]
        tls12 = group == "secp224r1"
        server = ["--version", "1.2", "--groups", group] if tls12 else ["--version", "1.3"]
        client = ["-tls1_2", "-cipher", _suite(ECDHE_RSA)[2], "-groups", group] if tls12 else \
            ["-tls1_3", "-groups", group + (":P-256" if group == "x25519" else "")]
        row = harness.Row("probe", harness.TirnServer(server, **RSA), harness.OpensslClient(client, **TRUST),
                          group=group)
        row.probe = True
        folder = os.path.join(self.cfg.work, "probes", "stand-in-" + group)
        shutil.rmtree(folder, ignore_errors=True)
        try:
            row.run(self.cfg, folder)
        except harness.Missing as e:
            return {"state": "missing", "why": str(e)}
        except (harness.Skip, harness.Fail) as e:
            return {"state": "absent", "why": "the stand-in peer (Python's ssl) lacks %s (with s_client: %s)" % (
                describe(ability), _why(row, e))}
        return {"state": "present", "why": ""}


def versions(env):
    out = {}
    for tool, argv in (("openssl", ["openssl", "version"]), ("gnutls", ["gnutls-cli", "--version"])):
        try:
            r = subprocess.run(argv, env=env, timeout=10, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            out[tool] = r.stdout.decode("latin-1").splitlines()[0].strip() if r.returncode == 0 else None
        except (OSError, subprocess.TimeoutExpired, IndexError):
            out[tool] = None
    return out


def load(path, env):
    """The answers of a JSON file made for this peer environment, or None."""
    try:
        with open(path) as f:
            data = json.load(f)
    except (OSError, ValueError):
        return None
    if data.get("env") != peer_files(env):
        return None
    return data.get("abilities")


def peer_files(env):
    return {k: env.get(k, "") for k in ("OPENSSL_CONF", "GNUTLS_SYSTEM_PRIORITY_FILE")}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--certs", required=True)
    ap.add_argument("--preload", help="loopback_bind.so, which keeps gnutls-serv on 127.0.0.1")
    ap.add_argument("--json", required=True, help="where the answers go")
    ap.add_argument("--work", help="folder for the probes' logs (default: a new temporary folder)")
    ap.add_argument("--timeout", type=float, default=10.0)
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    args = ap.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="tirn-abilities-")
    os.makedirs(work, exist_ok=True)
    cfg = harness.Config(os.path.abspath(args.certs), work, preload=args.preload, timeout=args.timeout)
    probes = Abilities(cfg)
    asked = [(tool, a) for tool in TOOLS for a in all_abilities(tool)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        answers = list(pool.map(lambda ta: probes.answer(*ta), asked))
    result = {"env": peer_files(cfg.env), "tools": versions(cfg.env), "abilities": {t: {} for t in TOOLS}}
    for (tool, ability), got in zip(asked, answers):
        result["abilities"][tool][ability] = got
    tmp = "%s.%d.tmp" % (args.json, os.getpid())
    with open(tmp, "w") as f:
        json.dump(result, f, indent=1, sort_keys=True)
    os.replace(tmp, args.json)
    print("peer environment: %s" % ", ".join("%s=%s" % kv for kv in result["env"].items()))
    for tool in TOOLS:
        got = result["abilities"][tool]
        print("%s (%s): %d of %d abilities present" % (
            tool, result["tools"][tool] or "not installed", sum(a["state"] == "present" for a in got.values()),
            len(got)))
        for ability, a in sorted(got.items()):
            if a["state"] != "present":
                print("  %s %s: %s" % (a["state"], ability, a["why"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
