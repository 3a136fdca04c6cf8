"""Small servers for the example client's tests, on 127.0.0.1 with a port
the system picks (written to the ready file), serving one connection with
every wait bounded.

  smtp          an SMTP server that offers STARTTLS: a greeting sent in two
                pieces, a multi-line EHLO answer split across sends, the
                220 to STARTTLS, then TLS through Python's ssl module, where
                it answers QUIT. --inject puts plaintext right after the 220;
                --no-bye leaves QUIT unanswered until the client closes.
  smtp-554      a greeting that refuses service.
  smtp-454      refuses STARTTLS after a good EHLO answer.
  echo          TLS at once; echoes what arrives until the client closes,
                then prints the size of each piece it read (one record each).
  reply-close   TLS at once; reads the client's message and closes the TLS
                connection without a reply.
  reply-stall   TLS at once; reads the client's message and never answers,
                holding the connection until the client closes it.
  echo-once     TLS at once; echoes the first --block bytes and nothing after,
                holding the connection until the client closes it.

Exit status 0 when the client did what the mode expects, 3 when it sent
something else, 4 when it went silent or away too early.
"""

import argparse
import os
import socket
import ssl
import sys
import time

TIMEOUT = 20.0


class Mismatch(Exception):
    pass


def read_line(sock, pending):
    """One line ending in LF from the plain socket; pending keeps what came
    after it."""
    while b"\n" not in pending[0]:
        chunk = sock.recv(4096)
        if not chunk:
            raise EOFError("the client closed before a full line")
        pending[0] += chunk
    line, _, rest = pending[0].partition(b"\n")
    pending[0] = rest
    return line + b"\n"


def send_pieces(sock, *pieces):
    for piece in pieces:
        sock.sendall(piece)
        time.sleep(0.15)


def drain(tls):
    """Reads and drops what comes until the client closes."""
    while True:
        try:
            if not tls.recv(65536):
                return
        except (ssl.SSLError, OSError):
            return


def tls_context(certs):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(certs, "server-cert.pem"), os.path.join(certs, "server-key.pem"))
    return ctx


def expect(got, wanted):
    if got != wanted:
        raise Mismatch("expected %r, got %r" % (wanted, got))


def serve_smtp(conn, args):
    pending = [b""]
    send_pieces(conn, b"220 smtp.test ES", b"MTP ready\r\n")
    ehlo = read_line(conn, pending)
    if not (ehlo.startswith(b"EHLO ") and ehlo.endswith(b"\r\n") and len(ehlo) > 7):
        raise Mismatch("not an EHLO line: %r" % ehlo)
    send_pieces(conn, b"250-smtp.test greets you\r\n250-PIPEL", b"INING\r\n250 STARTTLS\r\n")
    expect(read_line(conn, pending), b"STARTTLS\r\n")
    if args.mode == "smtp-454":
        conn.sendall(b"454 4.7.0 TLS not available\r\n")
        return
    ready = b"220 2.0.0 Ready to start TLS\r\n"
    conn.sendall(ready + (b"250 injected plaintext\r\n" if args.inject else b""))
    tls = tls_context(args.certs).wrap_socket(conn, server_side=True)
    got = b""
    while not got.endswith(b"\r\n"):
        chunk = tls.recv(4096)
        if not chunk:
            raise EOFError("the client closed before QUIT")
        got += chunk
    expect(got, b"QUIT\r\n")
    if args.no_bye:
        drain(tls)
        return
    tls.sendall(b"221 2.0.0 Bye\r\n")
    try:
        tls.unwrap()
    except (ssl.SSLError, OSError):
        pass


def serve_echo_once(conn, args):
    tls = tls_context(args.certs).wrap_socket(conn, server_side=True)
    got = b""
    while len(got) < args.block:
        chunk = tls.recv(args.block - len(got))
        if not chunk:
            raise EOFError("the client closed before the first block")
        got += chunk
    tls.sendall(got)
    # Everything after the first block is read and dropped.
    drain(tls)


def serve_echo(conn, args):
    tls = tls_context(args.certs).wrap_socket(conn, server_side=True)
    sizes = []
    while True:
        try:
            chunk = tls.recv(65536)
        except ssl.SSLError:
            break
        if not chunk:
            break
        sizes.append(len(chunk))
        tls.sendall(chunk)
    print(",".join(str(n) for n in sizes))


def serve_no_reply(conn, args):
    tls = tls_context(args.certs).wrap_socket(conn, server_side=True)
    if not tls.recv(4096):
        raise EOFError("the client closed before its message")
    if args.mode == "reply-close":
        try:
            tls.unwrap()
        except (ssl.SSLError, OSError):
            pass
        return
    drain(tls)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--mode", required=True, choices=["smtp", "smtp-554", "smtp-454", "echo", "echo-once", "reply-close", "reply-stall"])
    p.add_argument("--ready", required=True)
    p.add_argument("--certs", required=True)
    p.add_argument("--inject", action="store_true")
    p.add_argument("--no-bye", action="store_true")
    p.add_argument("--block", type=int, default=16384)
    args = p.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(TIMEOUT)
    # A stalling server outwaits the client's own limit.
    conn_timeout = 3 * TIMEOUT if args.mode == "reply-stall" or args.no_bye else TIMEOUT
    tmp = args.ready + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % listener.getsockname()[1])
    os.rename(tmp, args.ready)

    conn, _ = listener.accept()
    conn.settimeout(conn_timeout)
    try:
        if args.mode == "smtp-554":
            conn.sendall(b"554 5.3.2 no service here\r\n")
            # The client must give up without a word.
            pending = [b""]
            try:
                line = read_line(conn, pending)
            except EOFError:
                return 0
            raise Mismatch("the client answered a 554 greeting with %r" % line)
        if args.mode == "echo":
            serve_echo(conn, args)
        elif args.mode == "echo-once":
            serve_echo_once(conn, args)
        elif args.mode.startswith("reply-"):
            serve_no_reply(conn, args)
        else:
            serve_smtp(conn, args)
    except Mismatch as e:
        print("mismatch: %s" % e, file=sys.stderr)
        return 3
    except (EOFError, socket.timeout, ssl.SSLError, OSError) as e:
        print("client gone: %s" % e, file=sys.stderr)
        return 4
    finally:
        conn.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
