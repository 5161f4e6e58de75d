#!/usr/bin/env bash
# The archive kit as an archive runs it: each Archivematica command with its
# placeholders filled in, on a real chart and on a file that is no chart, in
# folders whose names need quoting; and every XML file well-formed.
# Usage: archive_kit_check.sh PICVIEW_DIR KIT_DIR WORKDIR CHART
set -uo pipefail
bin=$1 kit=$2 work=$3 chart=$4
export PATH="$bin:$PATH"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

for xml in "$kit"/*.xml; do
  xmllint --noout "$xml" || fail "$xml is not well-formed"
done

rm -rf "$work" && mkdir -p "$work/in put" "$work/out put"
cp "$chart" "$work/in put/a chart.pic"
printf 'not a chart\n' > "$work/in put/not a chart.pic"

# Runs KIT's command NAME on INPUT (a file in "in put"), as Archivematica
# would: placeholders replaced, the script run by bash. Sets rc, out, err.
run() {
  local name=$1 input=$2 base=${2%.*} script=$work/$1-$2.sh
  sed -e "s|%fileFullName%|$work/in put/$input|g" \
      -e "s|%outputDirectory%|$work/out put/|g" \
      -e "s|%fileName%|$base|g" -e "s|%prefix%||g" -e "s|%postfix%|-uuid|g" \
      "$kit/archivematica/$name.sh" > "$script"
  grep -q '%[A-Za-z]*%' "$script" && fail "$name: a placeholder is left: $(grep -o '%[A-Za-z]*%' "$script")"
  out=$(bash "$script" 2> "$work/stderr")
  rc=$?
  err=$(cat "$work/stderr")
}

run normalize-svg "a chart.pic"
[[ $rc == 0 ]] || fail "normalize-svg: exit $rc: $err"
head -c 4096 "$work/out put/a chart-uuid.svg" 2>/dev/null | grep -q '<svg' \
  || fail "normalize-svg wrote no SVG"
run normalize-pdfa "a chart.pic"
[[ $rc == 0 ]] || fail "normalize-pdfa: exit $rc: $err"
pdf=$work/out\ put/a\ chart-uuid.pdf
{ [[ $(head -c 5 "$pdf" 2>/dev/null) == %PDF- ]] && grep -aq '<pdfaid:part>1</pdfaid:part>' "$pdf"; } \
  || fail "normalize-pdfa wrote no PDF/A-1"
run validate "a chart.pic"
[[ $rc == 0 && $out == *'"eventOutcomeInformation": "pass"'* ]] \
  || fail "validate on a chart: exit $rc, $out"
[[ $err == *valid* ]] || fail "validate kept no report: $err"
run characterize "a chart.pic"
[[ $rc == 0 && $out == *'"puid":"x-fmt/82"'* ]] || fail "characterize on a chart: exit $rc, $out"

for name in normalize-svg normalize-pdfa; do
  run "$name" "not a chart.pic"
  [[ $rc != 0 ]] || fail "$name on no chart: exit 0"
done
[[ -z $(ls "$work/out put" | grep 'not a chart') ]] || fail "an output was left for no chart"
run validate "not a chart.pic"
[[ $rc == 1 && $out == *'"eventOutcomeInformation": "fail"'* ]] \
  || fail "validate on no chart: exit $rc, $out"
run characterize "not a chart.pic"
[[ $rc == 0 && $out == *'"puid":null'* ]] || fail "characterize on no chart: exit $rc, $out"

[[ $failures == 0 ]] && echo "archive kit: all commands behave"
exit $((failures > 0))
