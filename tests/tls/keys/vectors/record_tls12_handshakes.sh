#!/bin/sh
# Records TLS 1.1 and 1.2 handshakes between openssl s_server and s_client on
# 127.0.0.1 and writes, per handshake, the version, suite, master secret and
# every handshake message in wire order (Finished included) to stdout:
#   sh record_tls12_handshakes.sh > tls12_handshakes.txt
# Run once; the Finished test reads the file. Needs openssl and python3.
set -eu
work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
  -subj /CN=recording -days 2 2>/dev/null

record() { # version-flag suite-name
  : > "$work/srv.out"
  sleep 20 | openssl s_server -accept 127.0.0.1:0 -cert "$work/cert.pem" -key "$work/key.pem" \
    "$1" -cipher "$2:@SECLEVEL=0" -naccept 1 -no_ticket > "$work/srv.out" 2>&1 &
  server_pid=$!
  port=
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    port=$(sed -n 's/^ACCEPT 127.0.0.1:\([0-9]*\).*/\1/p' "$work/srv.out")
    [ -n "$port" ] && break
    sleep 0.5
  done
  [ -n "$port" ] || { echo "s_server did not start" >&2; exit 1; }
  rm -f "$work/keys.log"
  timeout 10 openssl s_client -connect "127.0.0.1:$port" "$1" -cipher "$2:@SECLEVEL=0" -msg \
    -keylogfile "$work/keys.log" < /dev/null > "$work/cli.out" 2>&1 || true
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
  /usr/bin/python3 - "$work/cli.out" "$work/keys.log" "$1" "$2" <<'PY'
import re, sys
out, keys, flag, name = sys.argv[1:]
print("handshake", flag, name)
for line in open(keys):
    f = line.split()
    if f and f[0] == "CLIENT_RANDOM":
        print("master", f[2])
msgs, cur = [], None
for line in open(out):
    m = re.match(r"^(<<<|>>>) (TLS|SSL)\S* \S+, (\S+) \[length ([0-9a-f]+)\]", line)
    if m:
        cur = [] if m.group(3) == "Handshake" else None
        if cur is not None:
            msgs.append(cur)
        continue
    if line.startswith(("<<<", ">>>")):
        cur = None
        continue
    if cur is not None and re.match(r"^\s+([0-9a-f]{2} ?)+\s*$", line):
        cur.append("".join(line.split()))
for m in msgs:
    print("message", "".join(m))
print("end")
PY
}

record -tls1_2 ECDHE-RSA-AES128-GCM-SHA256
record -tls1_2 ECDHE-RSA-AES256-GCM-SHA384
record -tls1_2 ECDHE-RSA-AES128-SHA
record -tls1_1 ECDHE-RSA-AES128-SHA
