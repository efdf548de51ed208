#!/usr/bin/env bash
# Runs the tools on the sample grids and says where the output went.
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/$build/demo"
mkdir -p "$out"
grids=()
for file in "$top"/examples/*; do
  [[ "$file" == *.hdr ]] || grids+=("$file")  # a band raster's header, not a grid
done
for grid in "${grids[@]}"; do
  name=$(basename "${grid%.*}")
  "$top/$build/bin/grid2png" "$grid" "$out/$name.png"
  "$top/$build/bin/grid2png" --size 128 "$grid" "$out/$name-thumbnail.png"
  echo "grid2png: $grid -> $out/$name.png, $out/$name-thumbnail.png"
done
echo
echo "gridinfo, the indexing host in small, loads the importer bundle and asks it about each file:"
"$top/$build/bin/gridinfo" "${grids[@]}" || true
echo
"$top/$build/bin/gridinfo" --json "${grids[@]}" | tee "$out/gridinfo.jsonl" || true
echo
echo "Previews and thumbnails are in $out; the JSON lines are in $out/gridinfo.jsonl"
