#!/bin/sh
# ImageMagick with the delegate on its configure path, as docs/desktop.md
# enables it: a chart given as lpic: and one known by content become the
# pixels picview draws; a file that is no chart is refused with nothing written.
#   delegate_check.sh CONVERT PICVIEW_BIN_DIR FRAGMENT_DIR CHART
set -eu
convert=$1
export PATH="$2:$PATH"
export MAGICK_CONFIGURE_PATH="$3"
chart=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "delegate_check: $*" >&2; exit 1; }
pixels() { "$convert" "$1" rgba:- | od -An -tx1 | cksum; }

picview render --quiet --format png --output "$work/want.png" "$chart"
want=$(pixels "$work/want.png")

cp "$chart" "$work/CHART"
for input in "lpic:$chart" "$work/CHART"; do
  rm -f "$work/got.png"
  "$convert" "$input" "$work/got.png" || fail "$convert $input failed"
  [ "$(identify -format '%m %wx%h' "$work/got.png")" = "PNG 512x370" ] ||
    fail "$input: $(identify "$work/got.png")"
  [ "$(pixels "$work/got.png")" = "$want" ] || fail "$input: not picview's pixels"
done

printf 'hello, this is no chart\n' > "$work/notes.pic"
if "$convert" "lpic:$work/notes.pic" "$work/none.png" 2> "$work/err"; then
  fail "a text file was converted"
fi
[ ! -e "$work/none.png" ] || fail "a refused input left an output"
grep -q "not a Lotus PIC file" "$work/err" || fail "no reason given: $(cat "$work/err")"
echo "delegate_check: ok"
