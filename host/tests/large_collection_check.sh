#!/usr/bin/env bash
# Runs the worked example of docs/large-collections.md as it stands, on a
# collection of 1,000 charts made here, then checks every output is there.
#   large_collection_check.sh DOC PICVIEW_BIN_DIR CHART...
set -euo pipefail
doc=$(realpath "$1") bindir=$(realpath "$2")
shift 2
charts=()
for chart in "$@"; do charts+=("$(realpath "$chart")"); done
command -v parallel >/dev/null || { echo "GNU parallel is not installed (scripts/install-deps)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
i=0
while [ $i -lt 1000 ]; do
  for chart in "${charts[@]}"; do
    [ $i -lt 1000 ] || break
    mkdir -p "archive/$((i / 100))"
    # Names repeat from folder to folder, as in real archives.
    cp "$chart" "archive/$((i / 100))/$((i % 100))-$(basename "$chart")"
    i=$((i + 1))
  done
done
# The shell block after the marker, as the page shows it.
awk '/<!-- worked example -->/ { on = 1; next }
     on && /^```sh/ { inside = 1; next }
     inside && /^```/ { exit }
     inside { print }' "$doc" > example.sh
[ -s example.sh ] || { echo "no worked example in $doc" >&2; exit 1; }
PATH="$bindir:$PATH" bash -euo pipefail example.sh
outputs=$(find converted -type f -name '*.png' | wc -l)
[ "$outputs" -eq 1000 ] || { echo "$outputs outputs for 1000 inputs" >&2; exit 1; }
# Each in its input's folder, none taken for another's.
for input in archive/*/*; do
  out="converted/${input#archive/}"
  [ -f "${out%.*}.png" ] || { echo "no output for $input" >&2; exit 1; }
done
! grep -q '"outcome":"skipped"' reports/*.jsonl || { echo "a shard skipped another's output" >&2; exit 1; }
[ "$(ls reports | wc -l)" -eq 4 ] || { echo "not four shards: $(ls reports)" >&2; exit 1; }
