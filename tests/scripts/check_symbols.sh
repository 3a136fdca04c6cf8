#!/bin/sh
# Checks the undefined symbols of a relocatable object.
#   --object O    the object
#   --library A   the library archive; its defined names are "library names"
#   --allow L     comma-separated library names the object may refer to
#   --exact L     when given, the complete list of undefined names allowed
#   --nm N        nm to use
# Mangled names and C++ runtime names always fail.
set -eu
nm=nm object= library= allow= exact=
while [ $# -gt 0 ]; do
  case "$1" in
    --nm) nm=$2; shift 2 ;;
    --object) object=$2; shift 2 ;;
    --library) library=$2; shift 2 ;;
    --allow) allow=$2; shift 2 ;;
    --exact) exact=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -f "$object" ] || { echo "missing object $object" >&2; exit 1; }

undef=$("$nm" -u "$object" | awk '{print $NF}' | sort -u)
status=0
runtime=$(printf '%s\n' "$undef" | grep -E '^(_Z|__cxa_|__gxx_|_Unwind_|__dynamic_cast|__stack_chk_fail|__asan_|__ubsan_)' || true)
if [ -n "$runtime" ]; then
  echo "C++ runtime, mangled or instrumentation names in $object:"; printf '  %s\n' $runtime
  status=1
fi

if [ -n "$library" ]; then
  defined=$("$nm" --defined-only -g "$library" 2>/dev/null | awk 'NF==3 {print $3}' | sort -u)
  for s in $undef; do
    if printf '%s\n' "$defined" | grep -qx "$s"; then
      case ",$allow," in
        *",$s,"*) ;;
        *) echo "library name not allowed in $object: $s"; status=1 ;;
      esac
    fi
  done
fi

if [ -n "$exact" ]; then
  for s in $undef; do
    case ",$exact,$allow," in
      *",$s,"*) ;;
      *) echo "name outside the allowed set in $object: $s"; status=1 ;;
    esac
  done
fi

[ $status -eq 0 ] && echo "$object refers to: $(printf '%s ' $undef)"
exit $status
