#!/usr/bin/python3
"""Records real exchanges between OpenSSL and GnuTLS peers as seeds of the
handshake fuzz targets.

For each peer (openssl s_client against s_server, gnutls-cli against
gnutls-serv) and each version, the client talks to the server through a relay
on 127.0.0.1 that keeps every byte each way. The client's bytes seed the
server-side targets and the server's bytes the client-side ones, behind the
mode byte each target reads first. The servers use the certificates and keys
of certs/, the ones the targets load, so our side's verification of the
recorded Certificate gets through. Peers run through tests/interop/harness.py:
ports the listeners report, bounded waits, every process stopped by its pid.

    /usr/bin/python3 fuzz/record_exchanges.py --preload build/default/tests/interop/loopback_bind.so
"""

import argparse
import os
import shutil
import socket
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "interop"))
import harness  # noqa: E402

# Mode bytes. fuzz_handshake_server/client (handshake_fuzz.h): bit 0 a
# negotiating method (TLS 1.3 offered, TLS 1.1 taken) instead of TLS 1.2
# only, bit 1 ECDSA credentials, bit 2 client authentication.
# fuzz_handshake13: bit 0 the server side, bit 2 a negotiating method.
NEGOTIATE, ECDSA, CLIENT_AUTH = 1, 2, 4
HS13_SERVER, HS13_NEGOTIATE = 1, 4

VERSIONS = ["1.1", "1.2", "1.3"]
OPENSSL_VERSION = {"1.1": "-tls1_1", "1.2": "-tls1_2", "1.3": "-tls1_3"}
# (name, server cert, key, ECDSA)
CREDENTIALS = [("rsa", "server-cert.pem", "server-key.pem", False), ("ecdsa", "server-ecc.pem", "ecc-key.pem", True)]
PAYLOAD = b"seed exchange\n"


class Relay:
    """Listens on 127.0.0.1 (a port of its own choosing), takes one client
    and carries bytes both ways to the server, keeping each direction."""

    def __init__(self, server_port, timeout):
        self.server_port = server_port
        self.timeout = timeout
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.sock.settimeout(timeout)
        self.port = self.sock.getsockname()[1]
        self.sent = {"client": bytearray(), "server": bytearray()}
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _pump(self, src, dst, key):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                self.sent[key] += data
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def _run(self):
        try:
            client, _ = self.sock.accept()
        except OSError:
            return
        server = socket.create_connection(("127.0.0.1", self.server_port), timeout=self.timeout)
        for s in (client, server):
            s.settimeout(self.timeout)
        ways = [threading.Thread(target=self._pump, args=(client, server, "client"), daemon=True),
                threading.Thread(target=self._pump, args=(server, client, "server"), daemon=True)]
        for t in ways:
            t.start()
        for t in ways:
            t.join(self.timeout)
        client.close()
        server.close()

    def finish(self):
        self.thread.join(self.timeout)
        self.sock.close()


def peers(version, cert, key, client_auth):
    files = dict(cert=cert, key=key)
    client_files = dict(ca="ca-cert.pem")
    if client_auth:
        files["ca"] = "client-cert.pem"
        client_files.update(cert="client-cert.pem", key="client-key.pem")
    yield ("openssl", harness.OpensslServer(args=[OPENSSL_VERSION[version]], **files),
           harness.OpensslClient(args=[OPENSSL_VERSION[version]], **client_files))
    priority = harness.gnutls_priority(version)
    yield ("gnutls", harness.GnutlsServer(priority, **files), harness.GnutlsClient(priority, **client_files))


def record(cfg, folder, server, client):
    """The bytes each side sent in one connection through the relay."""
    port = server.start(cfg, folder, len(PAYLOAD))
    relay = Relay(port, cfg.timeout)
    try:
        client.start(cfg, folder, relay.port, PAYLOAD)
        deadline = time.monotonic() + cfg.timeout
        while time.monotonic() < deadline and relay.thread.is_alive() and client.proc.running():
            if PAYLOAD.strip() in client.proc.output().encode("latin-1") or \
                    PAYLOAD.strip()[::-1] in client.proc.output().encode("latin-1"):
                break
            time.sleep(0.05)
        time.sleep(0.2)
    finally:
        client.proc.stop()
        server.proc.stop()
        relay.finish()
    return bytes(relay.sent["client"]), bytes(relay.sent["server"])


def write(path, mode, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(bytes([mode]) + data)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--preload", help="loopback_bind.so, which keeps gnutls-serv on 127.0.0.1")
    p.add_argument("--corpus", default=os.path.join(ROOT, "fuzz", "corpus"))
    args = p.parse_args()
    cfg = harness.Config(os.path.join(ROOT, "certs"), tempfile.mkdtemp(prefix="i25-record-"),
                         preload=args.preload and os.path.abspath(args.preload))
    made = 0
    for version in VERSIONS:
        for cred, cert, key, ecdsa in CREDENTIALS:
            for client_auth in (False, True):
                for tool, server, client in peers(version, cert, key, client_auth):
                    name = "%s_tls%s_%s%s" % (tool, version.replace(".", ""), cred, "_mutual" if client_auth else "")
                    folder = os.path.join(cfg.work, name)
                    os.makedirs(folder)
                    try:
                        # a stack of this machine may lack TLS 1.1 (its build or settings)
                        why = cfg.abilities.lacks(tool, "version:1.1") if version == "1.1" else None
                        if why:
                            raise harness.Impossible(why)
                        to_server, to_client = record(cfg, folder, server, client)
                    except (harness.Skip, harness.Fail) as e:
                        print("%s: %s" % (name, e))
                        continue
                    if not to_server or not to_client:
                        print("%s: nothing recorded" % name)
                        continue
                    tls13 = version == "1.3"
                    mode = (0 if version == "1.2" else NEGOTIATE) | (ECDSA if ecdsa else 0) | (CLIENT_AUTH if client_auth else 0)
                    write(os.path.join(args.corpus, "handshake_server", name + ".bin"), mode, to_server)
                    write(os.path.join(args.corpus, "handshake_client", name + ".bin"), mode, to_client)
                    if tls13:
                        write(os.path.join(args.corpus, "handshake13", name + "_client.bin"),
                              HS13_SERVER | HS13_NEGOTIATE, to_server)
                        write(os.path.join(args.corpus, "handshake13", name + "_server.bin"), HS13_NEGOTIATE,
                              to_client)
                    print("%s: %d bytes to the server, %d to the client" % (name, len(to_server), len(to_client)))
                    made += 1
    print("%d exchanges recorded" % made)
    shutil.rmtree(cfg.work, ignore_errors=True)
    return 0 if made else 1


if __name__ == "__main__":
    sys.exit(main())
