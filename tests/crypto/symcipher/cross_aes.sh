#!/bin/sh
# Builds the AES units with a cross compiler and runs the path check under a
# user-mode emulator. Exit 77 (skipped) when either tool is missing, a
# failure under CI.
#   cross_aes.sh <source dir> <check source> <work dir> <compiler> <emulator>
set -eu
src=$1 check=$2 work=$3 cxx=$4 emu=$5
missing="$(dirname "$0")/../../scripts/missing_tool.sh"
command -v "$cxx" >/dev/null 2>&1 || exec sh "$missing" "no $cxx"
command -v "$emu" >/dev/null 2>&1 || exec sh "$missing" "no $emu"
mkdir -p "$work"
"$cxx" -std=c++20 -O2 -Wall -Wextra -Werror -fno-exceptions -fno-rtti -static \
  -I"$src/crypto" -I"$src/crypto/include" \
  "$src/crypto/symcipher/aes.cpp" "$src/crypto/symcipher/aes_portable.cpp" "$src/crypto/symcipher/aes_x86.cpp" \
  "$src/crypto/symcipher/aes_arm.cpp" "$src/crypto/base/cpu.cpp" "$check" -o "$work/aes_paths"
"$emu" "$work/aes_paths"
