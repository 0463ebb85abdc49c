#!/usr/bin/env bash
# Renders the PNG files the program loads from the SVG drawings beside them (rsvg-convert from
# Debian's librsvg2-bin). Run after changing a drawing; the PNG files are committed.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" program_icon.svg -o "program_icon_${size}.png"
done
rsvg-convert -w 190 -h 45 logo.svg -o logo.png
rsvg-convert -w 380 -h 90 logo.svg -o logo@2x.png
rsvg-convert -w 600 -h 352 bar_background.svg -o bar_background.png
rsvg-convert -w 1200 -h 704 bar_background.svg -o bar_background@2x.png
