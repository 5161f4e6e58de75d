#!/usr/bin/env bash
# Archivematica normalisation command (bashScript): Lotus PIC to SVG.
# Output location: %outputDirectory%%prefix%%fileName%%postfix%.svg
set -euo pipefail
picview render -f svg -o "%outputDirectory%%prefix%%fileName%%postfix%.svg" "%fileFullName%"
