#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need.
# Does nothing (and needs no network) when they are all present.
set -euo pipefail

packages=(
  build-essential make cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev libssl-dev zlib1g-dev
  clang llvm libbpf-dev bpftool
  iprange time procps iproute2 xdg-utils desktop-file-utils
  libnftnl-dev libmnl-dev nftables
  fonts-dejavu-core
  appstream lintian dpkg-dev
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine64
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
