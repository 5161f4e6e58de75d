#!/usr/bin/env bash
# scripts/wine-run passes a program's status through, but for Wine's crash on
# the way out of a program whose tests all passed, known by its signature:
#   wine_run_check.sh WINE_RUN PREFIX wine_exit_check.exe
set -uo pipefail
wine_run=$1 prefix=$2 program=$3
failures=0
# How the stand-in ends, the status wine-run gives, and whether the debugger's
# report may be on standard output.
while read -r how want; do
  out="$("$wine_run" --prefix "$prefix" "$program" "$how" 2>/dev/null)"
  got=$?
  if { [ "$want" = 0 ] && [ "$got" -ne 0 ]; } || { [ "$want" != 0 ] && [ "$got" -eq 0 ]; }; then
    echo "FAIL: $how: wine-run exited $got, want ${want/nonzero/non-zero}"
    failures=$((failures + 1))
  fi
  if grep -q -e '^Unhandled exception' -e '^Backtrace:' <<<"$out"; then
    echo "FAIL: $how: the debugger's report on standard output"
    failures=$((failures + 1))
  fi
  if ! grep -q '^\[==========\] 1 test' <<<"$out" && [ "$how" != wine-crash-before-summary ]; then
    echo "FAIL: $how: the program's output is missing from standard output"
    failures=$((failures + 1))
  fi
done <<'CASES'
pass 0
fail nonzero
pass-then-wine-crash 0
pass-then-own-crash nonzero
fail-then-wine-crash nonzero
wine-crash-before-summary nonzero
CASES
[ "$failures" -eq 0 ] && echo "wine-run: every case as expected"
exit $((failures > 0))
