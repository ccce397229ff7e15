#!/usr/bin/env bash
# Installs the Debian packages Tovanel needs to build, run and test, when they are missing.
# Runs apt-get directly as root, through sudo otherwise.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  qt6-base-dev
  libcurl4-openssl-dev ca-certificates
  fonts-ipafont-gothic
  libgtest-dev libbenchmark-dev libcpp-httplib-dev zlib1g-dev libx11-dev
  clang libclang-rt-14-dev
  xvfb xdotool x11-utils
  dpkg-dev file
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then as_root=(); else as_root=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
