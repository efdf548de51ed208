#!/usr/bin/env bash
# Installs with apt whatever the build needs and the machine lacks; does nothing (and
# needs no network) when everything is there. `install-deps.sh fuzz` adds the fuzzing
# toolchain.
set -euo pipefail

# e00compr: its e00conv makes the compressed E00 files of the tests; the library itself
# is built from Debian's source package (scripts/fetch-e00compr.sh).
# shared-mime-info, libglib2.0-bin (gio), tumbler, dbus-daemon, python3-gi and groff: the
# desktop tests run the real database tools, thumbnail daemon and manual page formatter.
# libkf5filemetadata-dev: the extractor for KDE's file indexer.
# file: cpack's Debian packages (make package, and the desktop test) ask it of every file.
# locales: the locale sources from which the tests make a decimal-comma and a Turkish locale.
packages=(g++ gcc make cmake ninja-build pkg-config patch dpkg-dev file libgtest-dev libgmock-dev libpng-dev libisal-dev
          zlib1g-dev libplist-dev nlohmann-json3-dev e00compr shared-mime-info libglib2.0-bin tumbler dbus-daemon
          python3 python3-gi groff-base locales libkf5filemetadata-dev)
if [[ "${1:-}" == fuzz ]]; then
  packages+=(clang libclang-rt-dev)
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "Installing: ${missing[*]}"
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
"$(dirname "$0")/fetch-e00compr.sh"
