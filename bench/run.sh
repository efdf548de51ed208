#!/usr/bin/env bash
# Times grid2png and gridinfo beside their peers on realistic inputs (bench/make-inputs.py
# writes them with GDAL from one noisy relief), with the files in the page cache, and
# reports peak memory. Usage: bench/run.sh [BUILD]   (run by `make bench`)
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
bin="$top/$build/bin"
data="$top/$build/bench"
# Debian's own python3, which has GDAL's bindings and numpy.
python=/usr/bin/python3

missing=()
command -v gdal_translate >/dev/null || missing+=(gdal-bin)
$python -c "from osgeo import gdal; import numpy" 2>/dev/null || missing+=(python3-gdal python3-numpy)
command -v hyperfine >/dev/null || missing+=(hyperfine)
command -v pnmtopng >/dev/null || missing+=(netpbm)
[[ -x /usr/bin/time ]] || missing+=(time)
if [[ ${#missing[@]} -gt 0 ]]; then
  sudo=(); [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

echo "Cross-check against GDAL's readers:"
$python "$top/bench/crosscheck.py" "$top/$build"
echo

echo "Writing the inputs (once; they stay in $data)..."
$python "$top/bench/make-inputs.py" "$data"

# Commands timed in alternation, round by round (bench/alternate.py): FILE NAME COMMAND ...
alternate() { local out=$1; shift; $python "$top/bench/alternate.py" --export-json "$out" "$@"; }
# Peak resident memory of a command, in KB.
peak() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1; }
# The width and height of a PNG.
size_of() { $python -c "import struct,sys; d=open(sys.argv[1],'rb').read(24); print(*struct.unpack('>II', d[16:24]))" "$1"; }

# name|input|peers (gdal: gdal_translate to the same size; cat: reads the file only;
# pnmtopng: netpbm's, which converts the whole raster; none)
inputs=(
  "ESRI ASCII grid|terrain.asc|gdal cat"
  "8-bit band raster|terrain8.bil|gdal"
  "16-bit band raster|terrain16.bil|gdal"
  "ESRI float grid|terrain.flt|gdal"
  "SRTM tile|N46E008.hgt|gdal"
  "Surfer text grid|surfer.grd|gdal"
  "Surfer 6 grid|surfer6.grd|gdal"
  "Surfer 7 grid|surfer7.grd|gdal"
  "USGS DEM|model.dem|gdal"
  "PGM bytes (P5)|bytes.pgm|gdal pnmtopng"
  "PGM text (P2)|text.pgm|pnmtopng"
  "E00 grid (no peer reads it)|grid.e00|none"
  "ESRI ASCII grid, landlab's header order|landlab.asc|gdal"
  "ENVI 16-bit, 4 bands by line|bands16.bil|gdal"
  "ENVI float, 3 bands by pixel|bands32.bip|gdal"
  "PGM two-byte samples, comments (P5)|geoid.pgm|gdal pnmtopng"
  "GeoTIFF Float32, Deflate predictor 3, tiles of 256|dem-float32.tif|gdal"
  "Cloud-Optimized GeoTIFF, 40000 x 20000, overviews|cog.tif|gdal"
)

gdal() {  # gdal_translate of the first band to a PNG of W x H: GDAL's nearest-neighbour decimation is the closest equivalent
  echo "gdal_translate -q -b 1 -of PNG -ot Byte -scale -r nearest -outsize $2 $3 $1 $data/peer.png"
}

results="$data/results.txt"
thumbs="$data/thumbnails.txt"
: >"$results"
: >"$thumbs"
for entry in "${inputs[@]}"; do
  IFS='|' read -r name input peers <<<"$entry"
  grid="$data/$input"
  cat "$grid" >/dev/null
  "$bin/grid2png" "$grid" "$data/ours.png"
  read -r width height < <(size_of "$data/ours.png")
  ours_kb=$(peak "$bin/grid2png" "$grid" "$data/ours.png")
  for peer in $peers; do
    case $peer in
      none) line=true; label="—" ;;
      cat) line="cat $grid > /dev/null"; label=cat ;;
      gdal) line=$(gdal "$grid" "$width" "$height"); label=gdal_translate ;;
      pnmtopng) line="pnmtopng $grid > $data/peer.png"; label=pnmtopng ;;
    esac
    alternate "$data/$input.$peer.json" --runs 7 grid2png "$bin/grid2png $grid $data/ours.png" peer "$line"
    echo "$name|$width x $height|$label|$data/$input.$peer.json|$ours_kb|$(peak sh -c "$line")|$(stat -c %s "$grid")" >>"$results"
  done
  # A 128-pixel thumbnail, beside GDAL's decimation to the same size.
  if [[ " $peers " == *" gdal "* ]]; then
    "$bin/grid2png" --size 128 "$grid" "$data/thumb.png"
    read -r width height < <(size_of "$data/thumb.png")
    alternate "$data/$input.thumb.json" --runs 7 grid2png "$bin/grid2png --size 128 $grid $data/thumb.png" \
      peer "$(gdal "$grid" "$width" "$height")"
    echo "$name|$width x $height|$data/$input.thumb.json" >>"$thumbs"
  fi
  echo "measured $name"
done

$python - "$results" "$thumbs" <<'PY'
import json, sys
def means(path):  # the medians of the alternating rounds
    return {r["command"]: r["median"] for r in json.load(open(path))["results"]}
def ratio(path):  # the median of the rounds' peer / ours
    return json.load(open(path))["ratios"]["peer"]
print()
print("Medians of 7 rounds, ours and the peer alternating; the ratio is the median of the rounds' ratios.")
print("| input | output | grid2png | per MB | peer | peer's time | peer's time / ours | peak memory, ours / peer's |")
print("|---|---|---|---|---|---|---|---|")
for line in open(sys.argv[1]):
    name, size, peer, runs, ours_kb, peer_kb, length = line.rstrip("\n").split("|")
    m = means(runs)
    ours, theirs = m["grid2png"], m["peer"]
    megabytes = int(length) / 1e6
    label = f"{name}, {megabytes:.0f} MB"
    per_mb = f"{ours / megabytes * 1000:.2f} ms"
    if peer == "—":
        print(f"| {label} | {size} | {ours:.3f} s | {per_mb} | — | — | — | {int(ours_kb) // 1024} MB |")
        continue
    # Against cat, which only reads the file, the ratio is how many times its time we take.
    times = ratio(runs)
    shown = f"{times:.1f}x" if peer != "cat" else f"1 / {1 / times:.1f}"
    print(f"| {label} | {size} | {ours:.3f} s | {per_mb} | {peer} | {theirs:.3f} s | {shown} "
          f"| {int(ours_kb) // 1024} MB / {int(peer_kb) // 1024} MB |")
# E00 beside the ESRI ASCII grid, per megabyte of text.
per_mb = {}
for line in open(sys.argv[1]):
    name, size, peer, runs, ours_kb, peer_kb, length = line.rstrip("\n").split("|")
    # The ESRI ASCII grid is timed once for each peer: its best time.
    time = means(runs)["grid2png"] / (int(length) / 1e6)
    per_mb[name.split(" (")[0]] = min(time, per_mb.get(name.split(" (")[0], time))
if "E00 grid" in per_mb and "ESRI ASCII grid" in per_mb:
    print()
    print(f"E00 per MB: {per_mb['E00 grid'] * 1000:.2f} ms, {per_mb['E00 grid'] / per_mb['ESRI ASCII grid']:.1f} times "
          "the ESRI ASCII grid's.")
print()
print("| thumbnail (--size 128) of | size | grid2png | gdal_translate -outsize | ratio |")
print("|---|---|---|---|---|")
for line in open(sys.argv[2]):
    name, size, runs = line.rstrip("\n").split("|")
    m = means(runs)
    print(f"| {name} | {size} | {m['grid2png'] * 1000:.1f} ms | {m['peer'] * 1000:.1f} ms | {ratio(runs):.1f}x |")
PY

echo
echo "One decode and two at once (a thumbnail daemon runs several), wall time:"
for input in terrain.asc N46E008.hgt terrain16.bil; do
  grid="$data/$input"
  alternate "$data/pair.json" one "$bin/grid2png $grid $data/a.png" \
    two "$bin/grid2png $grid $data/a.png & $bin/grid2png $grid $data/b.png & wait"
  $python - "$data/pair.json" "$input" <<'PY'
import json, sys
m = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
print(f"  {sys.argv[2]}: one {m['one'] * 1000:.0f} ms, two at once {m['two'] * 1000:.0f} ms")
PY
done

echo
echo "What confinement costs a run (grid2png as shipped, whose reading child is handed the files"
echo "and confines itself, and with --unconfined, which reads the grid in grid2png's own process),"
echo "also counted in bare process starts (/bin/true: fork, exec, exit and wait):"
alternate "$data/start.json" --warmup 3 --runs 300 start /bin/true
$python - "$data/start.json" <<'PY'
import json, sys
print(f"  a bare process start: {json.load(open(sys.argv[1]))['results'][0]['median'] * 1000:.2f} ms")
PY
for case in "--size 128 $top/examples/hills.asc" "$top/examples/hills.asc" "--size 128 $data/terrain16.bil" \
            "$data/terrain16.bil" "$data/N46E008.hgt"; do
  runs=$([[ $case == "$top/examples/"* ]] && echo 300 || echo 20)
  alternate "$data/confined.json" --warmup 3 --runs "$runs" unconfined "$bin/grid2png --unconfined $case $data/b.png" \
    confined "$bin/grid2png $case $data/a.png"
  $python - "$data/confined.json" "$case" "$data/start.json" <<'PY'
import json, os, sys
run = json.load(open(sys.argv[1]))
m = {r["command"]: r["median"] for r in run["results"]}
start = json.load(open(sys.argv[3]))["results"][0]["median"]
words = sys.argv[2].split()
what = " ".join(words[:-1] + [os.path.basename(words[-1])])
extra = m["confined"] - m["unconfined"]
print(f"  {what}: confined {m['confined'] * 1000:.1f} ms, unconfined {m['unconfined'] * 1000:.1f} ms "
      f"({extra * 1000:+.1f} ms, {(run['ratios']['confined'] - 1) * 100:+.0f} %, {extra / start:.1f} process starts)")
PY
done

echo
echo "And from Python, where a confined read starts grids-decode (as Dolphin's plug-in does):"
PYTHONPATH="$top/$build/lib/python3/dist-packages" $python - "$top/examples/hills.asc" "$data/terrain16.bil" <<'PY'
import sys, time, grids
for path in sys.argv[1:]:
    for size in (128, None):
        times = {}
        for confined in (True, False) * 2:  # alternating, each its best of the rounds
            runs = 200 if size else 20
            start = time.perf_counter()
            for _ in range(runs):
                grids.png(path, size=size, confined=confined)
            times[confined] = min(times.get(confined, 1e9), (time.perf_counter() - start) / runs)
        what = f"{'--size 128 ' if size else ''}{path.rsplit('/', 1)[-1]}"
        print(f"  {what}: confined {times[True] * 1000:.1f} ms, in the caller {times[False] * 1000:.1f} ms "
              f"({(times[True] - times[False]) * 1000:+.1f} ms)")
PY

echo
echo "gridinfo -r over a folder of 1000 grids of every format and 1000 other files:"
walk="$data/walk"
$python - "$top/examples" "$walk" <<'PY'
import os, random, shutil, sys
examples, walk = sys.argv[1], sys.argv[2]
if not os.path.isdir(walk):
    os.makedirs(os.path.join(walk, "grids"))
    os.makedirs(os.path.join(walk, "others"))
    grids = sorted(n for n in os.listdir(examples) if not n.endswith(".hdr"))
    for i in range(1000):
        name = grids[i % len(grids)]
        base = os.path.splitext(name)[0]
        shutil.copy(os.path.join(examples, name), os.path.join(walk, "grids", f"{i:04d}-{name}"))
        if os.path.exists(os.path.join(examples, base + ".hdr")):
            shutil.copy(os.path.join(examples, base + ".hdr"), os.path.join(walk, "grids", f"{i:04d}-{base}.hdr"))
    random.seed(1)
    kinds = [(".txt", lambda: b"lorem ipsum dolor sit amet\n" * random.randint(1, 200)),
             (".csv", lambda: b"a,b,c\n1,2,3\n" * random.randint(1, 500)),
             (".png", lambda: b"\x89PNG\r\n\x1a\n" + random.randbytes(random.randint(100, 20000))),
             (".jpg", lambda: b"\xff\xd8\xff\xe0" + random.randbytes(random.randint(1000, 50000))),
             (".zip", lambda: b"PK\x03\x04" + random.randbytes(random.randint(100, 30000))),
             (".pdf", lambda: b"%PDF-1.4\n" + random.randbytes(random.randint(1000, 40000))),
             (".md", lambda: b"# Title\n\nSome text.\n" * random.randint(1, 100))]
    for i in range(1000):
        extension, make = kinds[i % len(kinds)]
        open(os.path.join(walk, "others", f"{i:04d}{extension}"), "wb").write(make())
PY
files=$(find "$walk" -type f | wc -l)
hyperfine -i --style none --warmup 2 --runs 20 --export-json "$data/walk.json" "$bin/gridinfo -r $walk" >/dev/null
$python - "$data/walk.json" "$files" <<'PY'
import json, sys
mean = json.load(open(sys.argv[1]))["results"][0]["mean"]
print(f"  {sys.argv[2]} files in {mean * 1000:.1f} ms: {int(sys.argv[2]) / mean:,.0f} files a second")
PY

echo
echo "gridinfo against gdalinfo, one process a file:"
alternate "$data/info.json" --runs 10 gridinfo "$bin/gridinfo $data/terrain.flt" gdalinfo "gdalinfo $data/terrain.flt"
$python - "$data/info.json" <<'PY'
import json, sys
run = json.load(open(sys.argv[1]))
m = {r["command"]: r["median"] for r in run["results"]}
print(f"  gridinfo {m['gridinfo'] * 1000:.1f} ms, gdalinfo {m['gdalinfo'] * 1000:.1f} ms ({run['ratios']['gdalinfo']:.0f}x)")
PY

echo
echo "Where grids lie: gridinfo --geo --json over the examples and fixtures (one process, a confined"
echo "decoder a file), beside gdalinfo -json (a process a file) and gdal.Info in one Python process:"
geo_files=()
for f in "$top"/examples/* "$top"/tests/fixtures/*; do
  [[ -f $f ]] || continue
  case ${f,,} in *.hdr|*.prj|*.wld|*.blw|*.e00) continue ;; esac  # companions; E00, which GDAL does not read
  geo_files+=("$f")
done
printf '%s\n' "${geo_files[@]}" >"$data/geo-files.txt"
alternate "$data/geo.json" gridinfo "$bin/gridinfo --geo --json ${geo_files[*]} || true" \
  gdalinfo "while read -r f; do gdalinfo -json \"\$f\" >/dev/null 2>&1; done <$data/geo-files.txt" \
  gdal.Info "$python -c 'import sys; from osgeo import gdal; [gdal.Info(d, format=\"json\") for d in filter(None, map(gdal.Open, open(sys.argv[1]).read().splitlines()))]' $data/geo-files.txt"
$python - "$data/geo.json" "${#geo_files[@]}" <<'PY'
import json, sys
run = json.load(open(sys.argv[1]))
m = {r["command"]: r["median"] for r in run["results"]}
files = int(sys.argv[2])
ours = files / m["gridinfo"]
for peer in ("gdalinfo", "gdal.Info"):
    theirs = files / m[peer]
    print(f"  {files} files: gridinfo --geo {ours:,.0f} files a second, {peer} {theirs:,.0f} "
          f"({run['ratios'][peer]:.1f}x)")
PY

echo
echo "An archive indexed on Dask (python3 -m grids.index), beside the same job with GDAL's Python"
echo "bindings under the same harness:"
PYTHONPATH="$top/$build/lib/python3/dist-packages:$top/bench" $python "$top/bench/archive.py" "$data" "$top/examples" \
  "$top/tests/fixtures"
