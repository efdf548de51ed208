#!/usr/bin/env bash
# Runs one fuzz campaign: scripts/fuzz-campaign.sh TARGET [SECONDS [RUNS]]
# (defaults: 1800 seconds or 10 million runs, whichever comes first). The corpus grows in
# build-fuzz/corpus/TARGET, seeded from the examples and test fixtures; findings land in
# build-fuzz/findings/TARGET. Inputs are kept below 64 KiB (the readers meet every
# structure of the formats long before that). Build the targets first with `make fuzz`.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
target=$1
seconds=${2:-1800}
runs=${3:-10000000}
corpus="$top/build-fuzz/corpus/$target"
findings="$top/build-fuzz/findings/$target"
mkdir -p "$corpus" "$findings"
cp -n "$top"/examples/* "$top"/tests/fixtures/* "$corpus"/ 2>/dev/null || true
cd "$findings"
# AddressSanitizer's quarantine of freed blocks (256 MB by default) and a corpus of thousands
# of files would pass the RSS limit by themselves; a smaller quarantine keeps the limit a
# test of the readers.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64}
exec "$top/build-fuzz/bin/fuzz_$target" -dict="$top/fuzz/grids.dict" -rss_limit_mb=512 -malloc_limit_mb=64 \
  -timeout=5 -max_len=65536 -max_total_time="$seconds" -runs="$runs" -print_final_stats=1 -artifact_prefix="$findings/" "$corpus"
