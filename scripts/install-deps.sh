#!/usr/bin/env bash
# Installs the Debian packages Tovanel needs, when they are missing. Runs apt-get directly as root,
# through sudo otherwise.
#
#   install-deps.sh          what building and running the program need
#   install-deps.sh --test   that, and the test, packaging and benchmark tools
set -euo pipefail

run_packages=(
  cmake g++ make pkgconf
  qt6-base-dev qt6-svg-dev qt6-translations-l10n libxcb1-dev
  libcurl4-openssl-dev libidn2-dev ca-certificates libseccomp-dev
  zlib1g-dev libbrotli-dev libzstd-dev
  libproxy-dev
  fonts-ipafont-gothic
)
test_packages=(
  libgtest-dev libbenchmark-dev libcpp-httplib-dev libx11-dev libxtst-dev
  openssl libssl-dev
  clang libclang-rt-dev clang-format
  xvfb xdotool x11-utils openbox imagemagick adwaita-icon-theme weston qt6-wayland
  dpkg-dev file lintian appstream desktop-file-utils man-db locales
  debhelper devscripts autopkgtest python3 iproute2 mmdebstrap curl
  tinyproxy libproxy1-plugin-gsettings gsettings-desktop-schemas libproxy1-plugin-webkit
  # Qt's GTK platform theme, which a GNOME session loads beside libproxy's GLib modules.
  qt6-gtk-platformtheme
  nghttp2-server microsocks
  # dpkg-checkbuilddeps asks for it before any package build, whatever the Build-Depends say.
  build-essential
)

packages=("${run_packages[@]}")
case "${1:-}" in
  --test) packages+=("${test_packages[@]}") ;;
  "") ;;
  *) echo "usage: $0 [--test]" >&2; exit 2 ;;
esac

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
