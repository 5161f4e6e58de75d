#!/usr/bin/env bash
# Archivematica characterisation command (bashScript): picview's
# identification of the file, as JSON on standard output.
set -euo pipefail
picview identify --json "%fileFullName%"
