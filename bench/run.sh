#!/usr/bin/env bash
# Times grid2png and gridinfo against GDAL on large grids, and reports peak memory.
# Usage: bench/run.sh [BUILD]   (run by `make bench`)
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
bin="$top/$build/bin"
data="$top/$build/bench"

missing=()
command -v gdal_translate >/dev/null || missing+=(gdal-bin)
command -v hyperfine >/dev/null || missing+=(hyperfine)
[[ -x /usr/bin/time ]] || missing+=(time)
if [[ ${#missing[@]} -gt 0 ]]; then
  sudo=(); [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

echo "Cross-check against GDAL's readers:"
python3 "$top/bench/crosscheck.py" "$top/$build"
echo

python3 "$top/bench/make-inputs.py" "$data"
ls -l "$data"/large.asc "$data"/large.bil

peak() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1; }

for input in large.asc large.bil; do
  grid="$data/$input"
  echo
  echo "== $input"
  # GDAL's nearest-neighbour decimation to the same size is the closest equivalent.
  size=$("$bin/grid2png" "$grid" "$data/ours.png" && python3 -c "
import struct; d=open('$data/ours.png','rb').read(24); print(*struct.unpack('>II', d[16:24]))")
  read -r width height <<<"$size"
  hyperfine --warmup 1 --runs 3 --export-markdown "$data/$input.md" \
    -n grid2png "$bin/grid2png $grid $data/ours.png" \
    -n gdal_translate "gdal_translate -q -of PNG -ot Byte -scale -r nearest -outsize $width $height $grid $data/gdal.png" \
    -n gridinfo "$bin/gridinfo $grid" \
    -n gdalinfo "gdalinfo $grid"
  echo "peak memory (KB): grid2png $(peak "$bin/grid2png" "$grid" "$data/ours.png")," \
       "gdal_translate $(peak gdal_translate -q -of PNG -ot Byte -scale -r nearest -outsize "$width" "$height" "$grid" "$data/gdal.png")"
done
