#!/usr/bin/env bash
# Runs the CI, or the command given, with the peers' abilities taken away:
# OpenSSL and GnuTLS read tests/interop/openssl-reduced.cnf and
# gnutls-reduced.config (no DHE, no FFDHE groups, no secp224r1, no SHA-1
# signatures, nothing below TLS 1.2) in place of the tests' neutral files.
# Only the peer processes get them: the tests hand them on from
# TIRN_PEER_OPENSSL_CONF and TIRN_PEER_GNUTLS_PRIORITY_FILE as OPENSSL_CONF
# and GNUTLS_SYSTEM_PRIORITY_FILE. The run must stay green, each row that
# leans on what is gone skipped as impossible on this machine (check_skips.py
# lists them by what the peer lacks) or run with the other stack.
#   tests/scripts/without_peer_abilities.sh [command...]   (default: bash .ci/run)
# e.g. tests/scripts/without_peer_abilities.sh ctest --test-dir build/default -j6
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
export TIRN_PEER_OPENSSL_CONF="$root/tests/interop/openssl-reduced.cnf"
export TIRN_PEER_GNUTLS_PRIORITY_FILE="$root/tests/interop/gnutls-reduced.config"
cd "$root"
[ $# -gt 0 ] || set -- bash .ci/run
echo "peers' abilities taken away: OPENSSL_CONF=$TIRN_PEER_OPENSSL_CONF" \
  "GNUTLS_SYSTEM_PRIORITY_FILE=$TIRN_PEER_GNUTLS_PRIORITY_FILE"
exec "$@"
