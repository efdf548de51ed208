#!/usr/bin/env bash
# Installs with apt whatever the build needs and the machine lacks; does nothing (and
# needs no network) when everything is there. `install-deps.sh fuzz` adds the fuzzing
# toolchain.
set -euo pipefail

packages=(g++ make cmake ninja-build pkg-config libgtest-dev libgmock-dev libpng-dev zlib1g-dev libplist-dev nlohmann-json3-dev)
if [[ "${1:-}" == fuzz ]]; then
  packages+=(clang libclang-rt-dev)
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
