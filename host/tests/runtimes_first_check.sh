#!/bin/sh
# picview names the C and C++ runtimes first among its libraries, in the
# order given, so that the dynamic loader's lookups reach them early; and
# none of the libraries after them defines a symbol of theirs, so the order
# changes what no lookup finds.
#   runtimes_first_check.sh PROGRAM RUNTIME...   (say stdc++ m c)
set -eu
program=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
readelf -d "$program" | sed -n 's/.*Shared library: \[\(.*\)\]$/\1/p' >"$work/needed"
# The file the loader finds for a library, as ldd reports it.
file_of() {
  ldd "$program" | awk -v n="$1" '$1 == n && $2 == "=>" { print $3 }'
}
defined() {
  nm -D --defined-only "$(file_of "$1")" | awk 'NF == 3 && $2 != "A" { sub(/@.*/, "", $3); print $3 }' | sort -u
}
: >"$work/runtimes"
i=1
for runtime in "$@"; do
  soname=$(sed -n "${i}p" "$work/needed")
  case $soname in
    "lib$runtime.so."[0-9]*) ;;
    *) echo "picview's library $i is ${soname:-missing}, not lib$runtime; all of them:" >&2
       cat "$work/needed" >&2
       exit 1 ;;
  esac
  defined "$soname" >>"$work/runtimes"
  i=$((i + 1))
done
sort -u -o "$work/runtimes" "$work/runtimes"
status=0
tail -n +"$i" "$work/needed" | while read -r soname; do
  both=$(defined "$soname" | comm -12 - "$work/runtimes" | tr '\n' ' ')
  if [ -n "$both" ]; then
    echo "$soname, after the runtimes, defines symbols of theirs: $both" >&2
    exit 1
  fi
done || status=1
[ $status -eq 0 ] && echo "picview's libraries begin with $*; no later one defines a symbol of theirs"
exit $status
