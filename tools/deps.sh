#!/usr/bin/env bash
# Installs the Debian packages Keel builds and tests with, and only those that are missing,
# so that a warm machine pays nothing and a fresh one needs no manual step.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang-format
  libluajit-5.1-dev lua-cjson-dev
  libprotobuf-dev protobuf-compiler
  libasio-dev
  libcurl4-openssl-dev libssl-dev openssl
  libpugixml-dev nlohmann-json3-dev libzip-dev zlib1g-dev libstb-dev
  libfmt-dev libcli11-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  hyperfine nginx-light socat unzip curl luajit
  libsdl2-dev fonts-wqy-microhei libzstd-dev lua-check
  xvfb xdotool imagemagick
  zip time
)

# Extra packages named on the command line (e.g. clang for `make fuzz`) join the list.
PACKAGES+=("$@")

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if [[ ${#missing[@]} -eq 0 ]]; then
  echo "deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

echo "deps: installing ${missing[*]}"
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
echo "deps: done"
