#!/usr/bin/env bash
# Archivematica validation command (bashScript): the outcome as the JSON
# object Archivematica reads from standard output, picview's report on
# standard error so that it is kept with the event.
set -uo pipefail
picview validate "%fileFullName%" >&2
status=$?
case $status in
  0) outcome=pass note="well-formed and valid" ;;
  1) outcome=fail note="not well-formed or not valid" ;;
  *) exit "$status" ;;
esac
printf '{"eventOutcomeInformation": "%s", "eventOutcomeDetailNote": "picview validate: %s"}\n' \
  "$outcome" "$note"
exit "$status"
