#!/bin/sh
# Runs the constant-time check under valgrind memcheck; exit 77 (skipped)
# when valgrind is not installed.
if ! command -v valgrind >/dev/null 2>&1; then
  echo "valgrind not found: constant-time check skipped"
  exit 77
fi
exec valgrind -q --error-exitcode=1 --track-origins=yes "$@"
