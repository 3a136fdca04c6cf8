#!/bin/sh
# Fails when a shared object exports a unique global symbol (nm: u), which
# an inline C++ constant of the archive becomes; such a symbol leaks the
# library's internals and keeps the object from being unloaded.
#   check_exports.sh <nm> <shared object>
set -eu
nm=$1 so=$2
unique=$("$nm" -D --defined-only "$so" | awk '$2 == "u" { print $3 }')
if [ -n "$unique" ]; then
  echo "unique global symbols exported by $so:"
  echo "$unique"
  exit 1
fi
echo "no unique global symbols in $so"
