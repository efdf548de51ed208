#!/usr/bin/env bash
# Fetches e00compr's source from Debian (the library ships only as a source package) into
# .deps/e00compr and applies our fixes; the build compiles its reader from there. Does
# nothing when it is already there with the current fixes.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dest="$top/.deps/e00compr"
fixes="$top/scripts/e00compr-fixes.patch"
stamp=$(sha256sum "$fixes" | cut -d' ' -f1)
[[ -f "$dest/.patched" && "$(cat "$dest/.patched")" == "$stamp" ]] && exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive

# Debian's source lists are often left out of a machine's sources: add them beside the
# binary ones, for the same archives and suites, under whatever file names the machine
# keeps them. In one of apt's two forms only: a machine may name the same archive in both
# (one with Signed-By, one without), and apt refuses every list that names an archive twice
# with different options. The .sources files when there are any, else the one-line lists.
if [[ -z "$(apt-cache showsrc e00compr 2>/dev/null)" ]]; then
  shopt -s nullglob
  deb822=""
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ "$file" == */grids-deb-src.sources ]] && continue
    deb822+=$(sed 's/^Types: deb$/Types: deb-src/' "$file")$'\n\n'
  done
  if [[ -n "$deb822" ]]; then
    printf '%s' "$deb822" | "${sudo[@]}" tee /etc/apt/sources.list.d/grids-deb-src.sources >/dev/null
  else
    one_line=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | grep '^deb ' |
               sed 's/^deb /deb-src /' || true)
    [[ -z "$one_line" ]] || echo "$one_line" | "${sudo[@]}" tee /etc/apt/sources.list.d/grids-deb-src.list >/dev/null
  fi
  "${sudo[@]}" apt-get update -qq
fi
command -v dpkg-source >/dev/null || "${sudo[@]}" apt-get install -y -qq --no-install-recommends dpkg-dev

work=$(mktemp -d "$top/.deps.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source -qq e00compr 2>&1 | grep -v '^W: Download is performed unsandboxed' || true)
source_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'e00compr-*' | head -n 1)
[[ -n "$source_dir" && -f "$source_dir/e00read.c" ]] || { echo "fetch-e00compr: apt-get source e00compr failed" >&2; exit 1; }
patch -s -d "$source_dir" -p1 <"$fixes"
mkdir -p "$top/.deps"
rm -rf "$dest"
mv "$source_dir" "$dest"
echo "$stamp" >"$dest/.patched"
echo "e00compr source in $dest"
