#!/bin/sh
# Inkscape's input extension for Lotus PIC charts: the chart Inkscape names
# last, as SVG with its strings as text, on standard output. picview's own
# message on standard error is what Inkscape shows when a file is refused.
for chart; do :; done
exec picview render --quiet --format svg --output - -- "$chart"
