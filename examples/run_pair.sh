#!/usr/bin/env bash
# Builds the example server and client (default preset) and runs them against
# each other once on 127.0.0.1 with the default certs/: the client prints its
# report and the server's reply, then come the server's own lines.
#
#   examples/run_pair.sh            build with the default preset, then run
#   examples/run_pair.sh BUILD_DIR  run the programs already built there
#
# RUN_WRAPPER, when set, is put before both programs (the memcheck test
# runs them under valgrind); the waits are then ten times as long.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -ge 1 ]; then
  bin=$1
else
  bin=build/default
  echo "building the example programs (cmake preset default)..."
  log=$(mktemp)
  if ! { cmake --preset default && cmake --build --preset default --target server client; } >"$log" 2>&1; then
    cat "$log"
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
fi

wrap=()
waits=100
if [ -n "${RUN_WRAPPER:-}" ]; then
  read -r -a wrap <<<"$RUN_WRAPPER"
  waits=1000
fi

work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Port 0: the server takes a free port and writes it to the ready file.
"${wrap[@]}" "$bin/server" -p 0 -R "$work/ready" >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq $waits); do
  [ -s "$work/ready" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$work/ready" ]; then
  echo "the server did not start:"
  cat "$work/server.log"
  exit 1
fi

status=0
echo "--- client"
timeout $((waits * 6 / 10)) "${wrap[@]}" "$bin/client" -p "$(cat "$work/ready")" || status=$?

# The server ends by itself after its one connection.
for _ in $(seq $waits); do
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
server_status=0
if kill -0 "$server_pid" 2>/dev/null; then
  server_status=1
else
  wait "$server_pid" || server_status=$?
  server_pid=
fi
echo "--- server"
cat "$work/server.log"
[ "$status" -ne 0 ] || status=$server_status
exit "$status"
