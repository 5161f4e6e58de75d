#!/usr/bin/env bash
# Archivematica normalisation command (bashScript): Lotus PIC to PDF/A-1b,
# picview's default PDF.
# Output location: %outputDirectory%%prefix%%fileName%%postfix%.pdf
set -euo pipefail
picview render -f pdf -o "%outputDirectory%%prefix%%fileName%%postfix%.pdf" "%fileFullName%"
