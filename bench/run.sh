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
command -v pnmtopng >/dev/null || missing+=(netpbm)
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

# name|input|description|peers (gdal_translate to the same size; netpbm's pnmtopng, which
# converts the whole raster, for gray maps; cat, which only reads the file)
inputs=(
  "ESRI ASCII grid|terrain.asc|8000 x 6000, 384 MB|gdal cat"
  "16-bit band raster|large.bil|12000 x 9000, 216 MB|gdal"
  "ESRI float grid|terrain.flt|8000 x 6000, 192 MB|gdal"
  "SRTM tile|N46E008.hgt|3601 x 3601, 26 MB|gdal"
  "Surfer text grid|surfer.grd|6000 x 4000, 179 MB|gdal"
  "Surfer 6 grid|surfer6.grd|8000 x 6000, 192 MB|gdal"
  "Surfer 7 grid|surfer7.grd|8000 x 6000, 384 MB|gdal"
  "USGS DEM|model.dem|4000 x 4000, 98 MB|gdal"
  "PGM bytes (P5)|bytes.pgm|8000 x 6000, 48 MB|gdal pnmtopng"
  "PGM text (P2)|text.pgm|6000 x 4000, 84 MB|pnmtopng"
  "E00 grid (no peer reads it)|grid.e00|3000 x 2000, 86 MB|none"
)

results="$data/results.txt"
: >"$results"
for entry in "${inputs[@]}"; do
  IFS='|' read -r name input description peers <<<"$entry"
  grid="$data/$input"
  cat "$grid" >/dev/null
  "$bin/grid2png" "$grid" "$data/ours.png"
  read -r width height < <(python3 -c "
import struct; d=open('$data/ours.png','rb').read(24); print(*struct.unpack('>II', d[16:24]))")
  ours_kb=$(peak "$bin/grid2png" "$grid" "$data/ours.png")
  for peer in $peers; do
    if [[ $peer == none ]]; then
      line=true
      label="—"
    elif [[ $peer == cat ]]; then
      line="cat $grid > /dev/null"
      label="cat"
    elif [[ $peer == gdal ]]; then
      # GDAL's nearest-neighbour decimation to the same size is the closest equivalent.
      line="gdal_translate -q -of PNG -ot Byte -scale -r nearest -outsize $width $height $grid $data/peer.png"
      label=gdal_translate
    else
      line="pnmtopng $grid > $data/peer.png"
      label=pnmtopng
    fi
    command=(sh -c "$line")
    hyperfine --style none --warmup 1 --runs 5 --export-json "$data/$input.$peer.json" \
      -n grid2png "$bin/grid2png $grid $data/ours.png" -n peer "$line" >/dev/null
    echo "$name|$description|$width x $height|$label|$data/$input.$peer.json|$ours_kb|$(peak "${command[@]}")|$(stat -c %s "$grid")" >>"$results"
  done
  echo "measured $name"
done

python3 - "$results" <<'PY'
import json, sys
print()
print("| input | output | grid2png | per MB | peer | peer's time | peer's time / ours | peak memory, ours / peer's |")
print("|---|---|---|---|---|---|---|---|")
for line in open(sys.argv[1]):
    name, description, size, peer, runs, ours_kb, peer_kb, length = line.rstrip("\n").split("|")
    means = {r["command"]: r["mean"] for r in json.load(open(runs))["results"]}
    ours, theirs = means["grid2png"], means["peer"]
    per_mb = f"{ours / (int(length) / 1e6) * 1000:.1f} ms"
    if peer == "—":
        print(f"| {name}, {description} | {size} | {ours:.3f} s | {per_mb} | — | — | — | {int(ours_kb) // 1024} MB |")
        continue
    # Against cat, which only reads the file, the ratio is how many times its time we take.
    ratio = f"{theirs / ours:.1f}x" if peer != "cat" else f"1 / {ours / theirs:.1f}"
    print(f"| {name}, {description} | {size} | {ours:.3f} s | {per_mb} | {peer} | {theirs:.3f} s | {ratio} "
          f"| {int(ours_kb) // 1024} MB / {int(peer_kb) // 1024} MB |")
PY

echo
echo "gridinfo over 1000 small grids in one process:"
small=("$data"/small-grids/*)
grids=()
for f in "${small[@]}"; do [[ $f == *.hdr ]] || grids+=("$f"); done
hyperfine --style none --warmup 1 --runs 10 --export-json "$data/small.json" \
  "$bin/gridinfo ${grids[*]}" >/dev/null
python3 - "$data/small.json" "${#grids[@]}" <<'PY'
import json, sys
mean = json.load(open(sys.argv[1]))["results"][0]["mean"]
print(f"  {sys.argv[2]} files in {mean * 1000:.1f} ms: {int(sys.argv[2]) / mean:,.0f} files a second")
PY

echo
echo "gridinfo against gdalinfo, one process a file:"
hyperfine --style basic --warmup 1 --runs 10 -n gridinfo "$bin/gridinfo $data/terrain.flt" \
  -n gdalinfo "gdalinfo $data/terrain.flt" 2>&1 | grep -E '^Benchmark|Time \(mean'
