#!/usr/bin/env bash
# Runs the tools on the sample grids and says where the output went.
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/$build/demo"
mkdir -p "$out"
for grid in "$top"/examples/*; do
  name=$(basename "${grid%.*}")
  "$top/$build/bin/grid2png" "$grid" "$out/$name.png"
  "$top/$build/bin/grid2png" --size 128 "$grid" "$out/$name-thumbnail.png"
  echo "grid2png: $grid -> $out/$name.png, $out/$name-thumbnail.png"
done
echo
echo "Previews and thumbnails are in $out"
