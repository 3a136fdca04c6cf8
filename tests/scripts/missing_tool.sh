#!/bin/sh
# A test whose tool, oracle or file is missing ends here: a skip (77) with
# the reason, and under CI=true, where everything must be installed, a
# failure with it.
#   missing_tool.sh <reason>
echo "$1"
if [ "${CI:-}" = true ]; then
  echo "needed in a CI run (CI=true): failing"
  exit 1
fi
exit 77
