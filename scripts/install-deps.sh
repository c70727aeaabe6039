#!/usr/bin/env bash
# Installs the Debian packages a purpose needs, in sets:
#   run    build and start the program (the window, tqtool, the service with its eBPF part)
#   ship   run + the Debian package and its checks, the Windows build and its tests
#          under wine, the fuzz targets (make package, test-package, test-windows, fuzz)
#   bench  run + the benchmarks (make bench)
#   test   everything make test runs (test-main, test-sanitize, test-fuzz, test-windows):
#          ship + GoogleTest and the tools the tests call + bench, whose programs the
#          test build compiles; a superset of every other set
# Usage:
#   scripts/install-deps.sh [SET...]          install what the sets lack (no SET: test)
#   scripts/install-deps.sh --list SET...     print the sets' packages, one a line
#   scripts/install-deps.sh --for TARGET...   install what these Makefile targets need
#                                             (./tq and the Makefile call this)
# Does nothing (and needs no network) when every package is present; apt-get runs
# through sudo when not root.
set -euo pipefail

# The pieces the sets are made of.
build_tools=(build-essential make cmake ninja-build pkg-config)
# Qt 6 (Widgets, Network, DBus, Charts for the History window, Test for the window gallery), OpenSSL, zlib, libsodium
# (Ed25519 signatures of subscribed lists), the nftables libraries, SQLite for the refusal
# history; fonts for the offscreen platform, xdg-open for web links and documents.
program=(qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev libssl-dev zlib1g-dev
         libsodium-dev libnftnl-dev libmnl-dev libsqlite3-dev qt6-charts-dev fonts-dejavu-core xdg-utils)
# The service's eBPF backend: clang -target bpf, llvm-strip, the bpftool skeleton, libbpf.
ebpf=(clang llvm libbpf-dev bpftool)
# cpack's dpkg-shlibdeps, the metainfo check, the lint; ip for the window-with-service check.
packaging=(dpkg-dev appstream lintian iproute2)
# xvfb: a virtual display for the Windows program's windows under wine; python3 makes the
# Windows program's icon and pictures from data/art.
windows=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine64 xvfb xauth python3)
# clang's libFuzzer and sanitizer runtimes are only a recommendation of clang.
fuzzing=(clang llvm libclang-rt-dev)
benchmarks=(libbenchmark-dev iprange time)
# GoogleTest, and the tools the tests drive: nft and ipset load exports in a network
# namespace of their own, python3 holds connections open for the guard script and serves
# the list tests, minisign signs their lists, dbus-daemon gives the notification tests a
# session bus of their own, systemd-analyze checks the units and rates the service's confinement,
# strace lists the calls the service makes for the check of its system call filter.
checks=(libgtest-dev libgmock-dev nftables ipset python3 procps iproute2 desktop-file-utils minisign dbus-daemon
        systemd strace)

set_packages() { # SET: its packages, one a line (duplicates included)
  case $1 in
    run) printf '%s\n' "${build_tools[@]}" "${program[@]}" "${ebpf[@]}" ;;
    ship) set_packages run; printf '%s\n' "${packaging[@]}" "${windows[@]}" "${fuzzing[@]}" ;;
    bench) set_packages run; printf '%s\n' "${benchmarks[@]}" ;;
    test) set_packages ship; set_packages bench; printf '%s\n' "${checks[@]}" ;;
    *) echo "install-deps.sh: unknown set '$1' (run, test, ship, bench)" >&2; return 2 ;;
  esac
}

target_set() { # Makefile target: the set it needs (nothing for a make option or VAR=value)
  case $1 in
    -* | *=*) ;;
    run | build-program | configure-program | install | screenshots | clean) echo run ;;
    package | test-package | windows | test-windows | screenshots-windows | fuzz | fuzz-build) echo ship ;;
    bench | build-bench | configure-bench) echo bench ;;
    *) echo test ;; # all, build, test and its parts, anything else
  esac
}

packages_of() { # SET...: the union, in order, each once
  local s
  for s in "$@"; do set_packages "$s" || exit 2; done | awk '!seen[$0]++'
}

case ${1:-} in
  --list)
    shift
    [ $# -gt 0 ] || { echo "usage: $0 --list SET..." >&2; exit 2; }
    for s in "$@"; do set_packages "$s" >/dev/null || exit 2; done
    packages_of "$@"
    exit 0 ;;
  --for)
    shift
    sets=()
    for t in "$@"; do
      set=$(target_set "$t")
      [ -z "$set" ] || sets+=("$set")
    done
    [ ${#sets[@]} -gt 0 ] || sets=("$(target_set all)") ;;
  -h | --help)
    sed -n '2,17s/^# \{0,1\}//p' "$0"
    exit 0 ;;
  *)
    sets=("${@:-test}") ;;
esac

for s in "${sets[@]}"; do set_packages "$s" >/dev/null || exit 2; done
mapfile -t packages < <(packages_of "${sets[@]}")

# One dpkg-query for all of them: what is not installed is missing.
declare -A installed=()
while read -r status name; do
  [[ $status == ?i ]] && installed[$name]=1
done < <(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages (${sets[*]}): ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
