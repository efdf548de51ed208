#!/usr/bin/env bash
# Installs with apt whatever the build needs and the machine lacks; does nothing (and
# needs no network) when everything is there. `install-deps.sh fuzz` adds the fuzzing
# toolchain.
set -euo pipefail

# e00compr: its e00conv makes the compressed E00 files of the tests; the library itself
# is built from Debian's source package (scripts/fetch-e00compr.sh).
# shared-mime-info, libglib2.0-bin (gio), tumbler, dbus-daemon, python3-gi, python3-png and
# groff: the desktop tests run the real database tools, thumbnail daemon and manual page
# formatter, and read PNGs.
# KDE: libkf5filemetadata-dev and libkf5kio-dev for the indexer's and Dolphin's plug-ins,
# kio-extras (the thumbnail worker) for their test.
# GNOME: libtracker-sparql-3.0-dev for the indexer's module; tracker and tracker-extract,
# gir1.2-gnomedesktop-3.0 (the thumbnail factory) and bubblewrap (its sandbox) for the tests.
# file and lintian: cpack's Debian packages ask the one of every file, the other checks them.
# libseccomp-dev and libcap-ng-dev: the confined decoder's system call filter and its dropped
# capabilities. libtiff-dev: the GeoTIFF reader; libproj-dev (with proj-data) and
# libsqlite3-dev (its database's, for the State Plane zones): where grids lie, in WGS 84; python3-jsonschema: the test that the STAC catalogue validates;
# python3-affine: grids.info's transform as rasterio users have it, for its test;
# libgdk-pixbuf2.0-bin (GNOME's image thumbnailer) for the test of the TIFF thumbnailer.
# pybind11-dev, python3-dev and python3-numpy: the Python module; python3-dask,
# python3-distributed and python3-tqdm: its archive indexer; python3-pytest: their tests.
# locales: the locale sources from which the tests make a decimal-comma and a Turkish locale.
packages=(g++ gcc make cmake ninja-build pkg-config patch dpkg-dev file lintian libgtest-dev libgmock-dev libpng-dev
          libisal-dev zlib1g-dev libseccomp-dev libcap-ng-dev libtiff-dev libproj-dev libsqlite3-dev libgdk-pixbuf2.0-bin libplist-dev nlohmann-json3-dev e00compr shared-mime-info libglib2.0-bin tumbler
          dbus-daemon python3 python3-gi python3-png groff-base locales
          libkf5filemetadata-dev libkf5kio-dev kio-extras
          libtracker-sparql-3.0-dev tracker tracker-extract gir1.2-gnomedesktop-3.0 bubblewrap
          pybind11-dev python3-dev python3-numpy python3-dask python3-distributed python3-tqdm python3-pytest
          python3-jsonschema python3-affine)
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
