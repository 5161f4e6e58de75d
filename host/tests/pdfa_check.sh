#!/usr/bin/env bash
# Every PDF picview writes by default is PDF/A-1b to PDFBox's Preflight:
# each chart in the folders given, under the options that change what the PDF holds (size,
# background, encoding, a page measured in larger units, dates, fonts pango
# falls back to). A plain PDF (--pdfa none) must fail it, so that a Preflight
# that accepts everything is caught too.
# Usage: pdfa_check.sh PICVIEW PICASM WORKDIR FOLDER...
set -euo pipefail
picview=$1 picasm=$2 work=$3
shift 3
charts=()
for folder in "$@"; do charts+=("$folder"/*.pic); done
jars=/usr/share/java
classpath=$jars/preflight.jar:$jars/pdfbox2.jar:$jars/xmpbox.jar:$jars/fontbox2.jar
classpath+=:$jars/commons-logging.jar:$jars/javax.activation.jar:$jars/jaxb-api.jar
rm -rf "$work" && mkdir -p "$work"
cd "$work"

# Strings in scripts the serif face lacks: pango falls back to other fonts.
cat > fallback.pic.txt <<'PIC'
move 100 2000
text 0x05 "Signs \xE1\x90\x81\xE1\x90\x83 and \xE0\xA4\x85\xE0\xA4\x95 here"
move 100 1000
text 0x05 "caf\xC3\xA9 \xE2\x82\xAC 5"
end
PIC
"$picasm" fallback.pic.txt -o fallback.pic

option_sets=(
  ""
  "-w 2000"
  "--dpi 30"
  "-b #204060"
  "-e LATIN1"
  "-w 32767"
)
list=()
n=0
for chart in "${charts[@]}"; do
  for options in "${option_sets[@]}"; do
    out=$n.pdf
    # shellcheck disable=SC2086
    "$picview" render "$chart" $options -o "$out"
    echo "$out: $chart $options" >> names.txt
    list+=("$out")
    n=$((n + 1))
  done
done
"$picview" render fallback.pic -e UTF-8 -o fallback.pdf
SOURCE_DATE_EPOCH=500000000 "$picview" render "${charts[0]}" -o dated.pdf
"$picview" render "${charts[0]}" --pdfa none -o plain.pdf
list+=(fallback.pdf dated.pdf plain.pdf)
printf '%s\n' "${list[@]}" > list.txt

java -cp "$classpath" org.apache.pdfbox.preflight.Validator_A1b xml group list.txt > /dev/null
report=list.txt.preflight.xml
status=0
for pdf in "${list[@]}"; do
  valid=$(xmllint --xpath "string(//preflight[@name='$pdf']/isValid)" "$report")
  want=true
  [ "$pdf" = plain.pdf ] && want=false
  if [ "$valid" != "$want" ]; then
    echo "FAIL: $pdf ($(grep "^$pdf:" names.txt || echo "$pdf")): PDF/A-1b is $valid" >&2
    xmllint --xpath "//preflight[@name='$pdf']/errors" "$report" >&2 || true
    echo >&2
    status=1
  fi
done
[ ${#charts[@]} -ge 6 ] || { echo "FAIL: only ${#charts[@]} charts found" >&2; status=1; }
[ $status -eq 0 ] && echo "${#list[@]} PDFs of ${#charts[@]} charts checked by Preflight"
exit $status
