#!/bin/sh
# Installs the build into a scratch prefix and builds the user program
# against the installed tree twice, through find_package(TirnSSL) and through
# pkg-config, running it each time. Exit 77 (skipped) after the CMake half
# when pkg-config is missing (a failure under CI).
#   install_check.sh <cmake> <build dir> <work dir> <generator> <C compiler> <libdir> <user project> [flags]
set -eu
cmake=$1 build=$2 work=$3 generator=$4 cc=$5 libdir=$6 user=$7 flags=${8:-}
prefix=$work/prefix
rm -rf "$work"
mkdir -p "$work"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log"

"$cmake" -S "$user" -B "$work/cmake" -G "$generator" -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$work/cmake.log"
"$cmake" --build "$work/cmake" >>"$work/cmake.log"
"$work/cmake/user_program"
echo "find_package(TirnSSL): built and ran"

command -v pkg-config >/dev/null 2>&1 || exec sh "$(dirname "$0")/../scripts/missing_tool.sh" "pkg-config not found: that half skipped"
pc_flags=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs tirnssl)
# shellcheck disable=SC2086 # the flags are words
"$cc" $flags "$user/user_program.c" "$user/user_shared.c" $pc_flags -o "$work/pkg_config_program"
"$work/pkg_config_program"
echo "pkg-config tirnssl: built and ran"
