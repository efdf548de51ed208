#!/usr/bin/env bash
# Times grid2png against GDAL's gdal_translate (to a PNG of the same size) on one large grid
# of each format, with the files in the page cache, and reports peak memory; then gridinfo
# against gdalinfo. Usage: bench/run.sh [BUILD]   (run by `make bench`)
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

# Peak resident memory of a command, in KB.
peak() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1; }

# name|input|description
inputs=(
  "ESRI ASCII grid|large.asc|6000 x 4000, 144 MB"
  "16-bit band raster|large.bil|12000 x 9000, 216 MB"
  "ESRI float grid|terrain.flt|8000 x 6000, 192 MB"
  "SRTM tile|N46E008.hgt|3601 x 3601, 26 MB"
  "Surfer text grid|surfer.grd|6000 x 4000, 179 MB"
  "Surfer 6 grid|surfer6.grd|8000 x 6000, 192 MB"
  "Surfer 7 grid|surfer7.grd|8000 x 6000, 384 MB"
  "USGS DEM|model.dem|4000 x 4000, 98 MB"
)

results="$data/results.txt"
: >"$results"
for entry in "${inputs[@]}"; do
  IFS='|' read -r name input description <<<"$entry"
  grid="$data/$input"
  cat "$grid" >/dev/null
  "$bin/grid2png" "$grid" "$data/ours.png"
  read -r width height < <(python3 -c "
import struct; d=open('$data/ours.png','rb').read(24); print(*struct.unpack('>II', d[16:24]))")
  # GDAL's nearest-neighbour decimation to the same size is the closest equivalent.
  gdal=(gdal_translate -q -of PNG -ot Byte -scale -r nearest -outsize "$width" "$height" "$grid" "$data/gdal.png")
  hyperfine --style none --warmup 1 --runs 5 --export-json "$data/$input.json" \
    -n grid2png "$bin/grid2png $grid $data/ours.png" -n gdal_translate "${gdal[*]}" >/dev/null
  echo "$name|$description|$width x $height|$data/$input.json|$(peak "$bin/grid2png" "$grid" "$data/ours.png")|$(peak "${gdal[@]}")" >>"$results"
  echo "measured $name"
done

python3 - "$results" <<'PY'
import json, sys
print()
print("| input | output | grid2png | gdal_translate | ratio | peak memory, ours / GDAL |")
print("|---|---|---|---|---|---|")
for line in open(sys.argv[1]):
    name, description, size, runs, ours_kb, gdal_kb = line.rstrip("\n").split("|")
    means = {r["command"]: r["mean"] for r in json.load(open(runs))["results"]}
    ours, gdal = means["grid2png"], means["gdal_translate"]
    print(f"| {name}, {description} | {size} | {ours:.3f} s | {gdal:.3f} s | {gdal / ours:.1f}x "
          f"| {int(ours_kb) // 1024} MB / {int(gdal_kb) // 1024} MB |")
PY

echo
echo "gridinfo against gdalinfo, one process a file:"
hyperfine --style basic --warmup 1 --runs 10 -n gridinfo "$bin/gridinfo $data/terrain.flt" \
  -n gdalinfo "gdalinfo $data/terrain.flt" 2>&1 | grep -E '^Benchmark|Time \(mean'
