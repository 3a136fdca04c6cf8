#!/bin/sh
# The crypto layer never includes the TLS layer: fails when a source or
# header under crypto/ names a tirnssl/ or tls/ header, or includes by quotes
# a file that is not inside crypto/ (found beside the includer, under crypto/
# or under crypto/include/, as the crypto target's include path has it).
#   check_layering.sh <source dir>
#   check_layering.sh --self-test <work dir>   the check on trees made to fail
set -eu

check() {
  root=$1
  crypto=$(cd "$root/crypto" && pwd -P)
  status=0
  for file in $(find "$crypto" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.inc' \) | sort); do
    dir=$(dirname "$file")
    # "name" or <name> of every #include line
    for inc in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*\([<"][^>"]*[>"]\).*/\1/p' "$file"); do
      name=$(printf '%s' "$inc" | cut -c2- | sed 's/.$//')
      case "$name" in
        tirnssl/* | */tirnssl/* | tls/* | */tls/*)
          echo "${file#"$crypto"/}: includes TLS header $name"
          status=1
          continue ;;
      esac
      case "$inc" in
        \"*) ;;
        *) continue ;;
      esac
      found=
      for base in "$dir" "$crypto" "$crypto/include"; do
        if [ -f "$base/$name" ]; then
          found=$(readlink -f "$base/$name")
          break
        fi
      done
      case "$found" in
        "$crypto"/*) ;;
        *)
          echo "${file#"$crypto"/}: includes $name, which is not in the crypto layer"
          status=1 ;;
      esac
    done
  done
  return $status
}

self_test() {
  work=$1
  rm -rf "$work"
  make_tree() {
    tree=$work/$1
    mkdir -p "$tree/crypto/base" "$tree/crypto/internal" "$tree/crypto/include/tirncrypt" \
      "$tree/tls/include/tirnssl"
    : >"$tree/crypto/internal/util.h"
    : >"$tree/crypto/include/tirncrypt/types.h"
    : >"$tree/tls/internal.h"
    : >"$tree/tls/include/tirnssl/ssl.h"
    printf '#include <stdint.h>\n#include "internal/util.h"\n#include "tirncrypt/types.h"\n%s\n' "$2" \
      >"$tree/crypto/base/unit.cpp"
  }
  make_tree good ''
  make_tree public '#include "tirnssl/ssl.h"'
  make_tree angle '#include <tirnssl/ssl.h>'
  make_tree relative '#include "../../tls/internal.h"'
  make_tree path '#include "tls/internal.h"'
  check "$work/good" >/dev/null || { echo "self-test: a clean tree fails"; return 1; }
  for bad in public angle relative path; do
    if check "$work/$bad" >/dev/null; then
      echo "self-test: the check misses the $bad include"
      return 1
    fi
  done
  echo "self-test: every bad include is caught"
}

if [ "$1" = --self-test ]; then
  self_test "$2"
else
  check "$1" && echo "no crypto unit includes the TLS layer"
fi
