#!/usr/bin/env python3
"""A stand-in for the test peer (tests/tls/peer/) over Python's ssl module:
the same options, the same ready file and result lines. Running the rows
that use the test peer with --peer pointing here checks those rows and the
harness's side of them, whatever state the library's handshake is in.

What Python's ssl module cannot do is left out: --groups only names the
ECDHE curve of TLS 1.2 (TLS 1.3 and FFDHE groups are left to the other
side), and the result line reports group=unknown, which the harness takes
as "this side cannot tell".
"""

import argparse
import os
import select
import socket
import ssl
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import SUITE_BY_OPENSSL, payload  # noqa: E402

VERSIONS = {"1.0": ssl.TLSVersion.TLSv1, "1.1": ssl.TLSVersion.TLSv1_1, "1.2": ssl.TLSVersion.TLSv1_2,
            "1.3": ssl.TLSVersion.TLSv1_3}


def options():
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", action="store_true")
    ap.add_argument("--side", choices=("client", "server"))
    ap.add_argument("--version", default="negotiate", choices=list(VERSIONS) + ["negotiate"])
    ap.add_argument("--ciphers")
    ap.add_argument("--groups")
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--ca")
    ap.add_argument("--auth", default="none", choices=("require", "none"))
    ap.add_argument("--dh")
    ap.add_argument("--host")
    ap.add_argument("--resume", type=int, default=0)
    ap.add_argument("--bytes", type=int, default=0)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--ready")
    ap.add_argument("--timeout", type=int, default=10)
    o = ap.parse_args()
    if not o.probe and not o.side:
        ap.error("--side is required")
    return o


def context(o):
    server = o.side == "server"
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER if server else ssl.PROTOCOL_TLS_CLIENT)
    if o.version == "negotiate":
        ctx.minimum_version = ssl.TLSVersion.TLSv1
    else:
        ctx.minimum_version = ctx.maximum_version = VERSIONS[o.version]
    # Python's own default list would raise the security level again.
    ctx.set_ciphers((o.ciphers or "ALL") + ":@SECLEVEL=0")
    if o.groups:
        first = o.groups.split(":")[0]
        if first.startswith("secp"):
            ctx.set_ecdh_curve("prime256v1" if first == "secp256r1" else first)
    if o.cert:
        ctx.load_cert_chain(o.cert, o.key)
    if o.ca:
        ctx.load_verify_locations(o.ca)
    if o.dh:
        ctx.load_dh_params(o.dh)
    if server:
        ctx.verify_mode = ssl.CERT_REQUIRED if o.auth == "require" else ssl.CERT_NONE
    else:
        ctx.check_hostname = bool(o.host)
        ctx.verify_mode = ssl.CERT_REQUIRED if o.ca else ssl.CERT_NONE
    return ctx


def report(conn, s, data_state):
    """Prints the result line; sends our close_notify last (which ends what
    the socket can tell)."""
    name, version, reused = s.cipher()[0], s.version(), s.session_reused
    close_notify = close(s)
    print("result conn=%d version=%s suite=%04x suite_name=%s group=unknown dh_bits=0 resumed=%s bytes=%s "
          "close_notify=%s" % (conn, version, SUITE_BY_OPENSSL.get(name, 0), name, "yes" if reused else "no",
                               data_state, "yes" if close_notify else "no"), flush=True)


def fail(conn, step, e):
    print("error conn=%d step=%s code=-1 text=%s" % (conn, step, e), flush=True)
    sys.exit(1)


def close(s):
    """Sends our close_notify; whether the peer's came back."""
    try:
        s.unwrap()
        return True
    except (ssl.SSLError, OSError):
        return False


def client(o, ctx):
    data = payload(o.bytes)
    session = None
    for conn in range(o.resume + 1):
        raw = socket.create_connection(("127.0.0.1", o.port), timeout=o.timeout)
        try:
            s = ctx.wrap_socket(raw, server_hostname=o.host or None, session=session)
        except (ssl.SSLError, OSError) as e:
            fail(conn, "handshake", e)
        try:
            s.sendall(data)
            back = b""
            while len(back) < len(data):
                chunk = s.recv(16384)
                if not chunk:
                    break
                back += chunk
        except (ssl.SSLError, OSError) as e:
            fail(conn, "data", e)
        if conn == 0:
            session = s.session
        same = back == data
        report(conn, s, "ok" if same else "mismatch")
        raw.close()
        if not same:
            return 1
    return 0


def server(o, ctx):
    listener = socket.socket()
    listener.bind(("127.0.0.1", o.port))
    listener.listen(8)
    port = listener.getsockname()[1]
    print("listening port=%d" % port, flush=True)
    if o.ready:
        with open(o.ready + ".tmp", "w") as f:
            f.write("%d\n" % port)
        os.rename(o.ready + ".tmp", o.ready)
    status = 0
    for conn in range(o.resume + 1):
        if not select.select([listener], [], [], o.timeout)[0]:
            fail(conn, "accept", "timed out")
        raw, _ = listener.accept()
        raw.settimeout(o.timeout)
        try:
            s = ctx.wrap_socket(raw, server_side=True)
        except (ssl.SSLError, OSError) as e:
            fail(conn, "handshake", e)
        echoed = 0
        try:
            while True:
                chunk = s.recv(16384)
                if not chunk:
                    break
                s.sendall(chunk)
                echoed += len(chunk)
        except (ssl.SSLEOFError, ConnectionResetError):
            pass
        except (ssl.SSLError, OSError) as e:
            fail(conn, "data", e)
        checked = o.bytes > 0 and conn == o.resume
        ok = not checked or echoed == o.bytes
        report(conn, s, "ok" if ok and checked else "mismatch" if checked else "unchecked")
        raw.close()
        if not ok:
            status = 1
    return status


def main():
    o = options()
    if o.probe:
        # with --ciphers: whether this machine's libssl has them (exit 1 when not)
        if o.ciphers and o.version != "1.3":
            try:
                ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT).set_ciphers(o.ciphers + ":@SECLEVEL=0")
            except ssl.SSLError as e:
                print("%s: %s" % (o.ciphers, e))
                return 1
        print("handshake built (stand-in)")
        return 0
    ctx = context(o)
    return server(o, ctx) if o.side == "server" else client(o, ctx)


if __name__ == "__main__":
    sys.exit(main())
