#!/bin/sh
# Inkscape with the extension in a profile of its own, headless: a chart
# exported to PDF holds every string picview finds in it, and a file that is
# no chart gives no PDF.
#   extension_check.sh INKSCAPE PICVIEW_BIN_DIR EXTENSION_DIR CHART
set -eu
inkscape=$1
export PATH="$2:$PATH"
extension=$3
chart=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export INKSCAPE_PROFILE_DIR="$work/profile" HOME="$work"
mkdir -p "$INKSCAPE_PROFILE_DIR/extensions"
cp "$extension/lotus_pic_input.inx" "$extension/lotus_pic_input.sh" "$INKSCAPE_PROFILE_DIR/extensions/"

fail() { echo "extension_check: $*" >&2; exit 1; }
squeeze() { tr -s ' \n\t' '   '; }

"$inkscape" "$chart" --export-type=pdf --export-filename="$work/chart.pdf" 2> "$work/err" ||
  fail "inkscape failed: $(cat "$work/err")"
[ -s "$work/chart.pdf" ] || fail "no PDF: $(cat "$work/err")"
text=$(pdftotext "$work/chart.pdf" - | squeeze)
picview text "$chart" > "$work/strings"
[ -s "$work/strings" ] || fail "picview finds no strings in $chart"
while IFS= read -r line; do
  want=$(printf '%s' "$line" | squeeze | sed 's/^ //; s/ $//')
  [ -z "$want" ] && continue
  case "$text" in *"$want"*) ;; *) fail "'$want' is not in the PDF's text: $text" ;; esac
done < "$work/strings"

printf 'hello, this is no chart\n' > "$work/notes.pic"
"$inkscape" "$work/notes.pic" --export-type=pdf --export-filename="$work/none.pdf" 2> /dev/null || true
[ ! -e "$work/none.pdf" ] || fail "a text file became a PDF"
echo "extension_check: ok"
