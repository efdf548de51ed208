#!/usr/bin/env bash
# Keeps the README's promise checked: builds a minimal Debian root from Debian's packages
# (mmdebstrap, the machine's own suite and apt sources) with nothing but git and make
# added, clones this checkout's HEAD into it, and runs the README's two commands there as
# root, as a new user would. Needs root (chroot and mounts); `make fresh-check` runs it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# The whole run (install, two builds, the suite) is held to this; a hang fails instead.
limit=${FRESH_CHECK_LIMIT:-35m}

[[ $(id -u) -eq 0 ]] || { echo "fresh-debian-check: needs root (chroot, mounts)" >&2; exit 2; }
if ! command -v mmdebstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap >/dev/null
fi

suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
root=$(mktemp -d "${TMPDIR:-/tmp}/grids-fresh.XXXXXX")
log="$root.log"
# The machine's archives, binary packages only, as a fresh install has them (this
# machine may have source lists added since).
sources="$root.sources"
shopt -s nullglob
{
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ "$file" == */grids-deb-src.sources ]] || { sed 's/^Types: .*/Types: deb/' "$file"; echo; }
  done
} >"$sources"
if [[ ! -s "$sources" ]]; then
  sources="$root.list"
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | grep '^deb ' >"$sources"
fi

cleanup() {
  # Nothing of the host may stay mounted below the root when it is removed.
  umount -R "$root/proc" "$root/sys" "$root/dev" 2>/dev/null || true
  if findmnt -rn -o TARGET | grep -q "^$root/"; then
    echo "fresh-debian-check: $root still has mounts; left in place" >&2
    return
  fi
  rm -rf --one-file-system "$root" "$sources"
}
trap cleanup EXIT

echo "fresh-debian-check: a minimal $suite root in $root"
mmdebstrap --quiet --mode=root --variant=minbase --include=git,make "$suite" "$root" "$sources"
git clone --quiet "$top" "$root/root/grids"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"

echo "fresh-debian-check: make demo && make test, as the README says (output in $log)"
start=$SECONDS
if ! timeout "$limit" chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  bash -c 'cd /root/grids && make demo && make test' >"$log" 2>&1; then
  tail -n 150 "$log"
  echo "fresh-debian-check: FAILED after $((SECONDS - start)) s; the whole output is in $log" >&2
  exit 1
fi
grep -h "tests passed" "$log" || true
rm -f "$log"
echo "fresh-debian-check: passed in $((SECONDS - start)) s"
