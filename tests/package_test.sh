#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree into a scratch directory, unpacks it
# and checks what a user's system would receive: the files and where they go, the desktop entry's
# keys, the icons' pixel sizes, and the control fields, Depends above all.
#
# Usage: package_test.sh BUILD_DIR CPACK_COMMAND
set -euo pipefail

build_dir=$1
cpack=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

for tool in dpkg-deb dpkg-shlibdeps od; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

if ! (cd "$scratch" && "$cpack" --config "$build_dir/CPackConfig.cmake" -G DEB -B "$scratch/out") \
     >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  echo "FAIL: cpack could not build the package (is the tree built?)" >&2
  exit 1
fi

arch=$(dpkg --print-architecture)
deb="$scratch/out/tovanel_1.00_${arch}.deb"
if [ ! -f "$deb" ]; then
  ls -l "$scratch/out" >&2
  echo "FAIL: cpack made no $(basename "$deb")" >&2
  exit 1
fi

# Exactly these files, nothing else the build happens to install.
expected_files="./usr/bin/tovanel
./usr/share/applications/tovanel.desktop
./usr/share/icons/hicolor/128x128/apps/tovanel.png
./usr/share/icons/hicolor/32x32/apps/tovanel.png"
actual_files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort)
if [ "$actual_files" != "$expected_files" ]; then
  fail "the package holds other files than expected:"$'\n'"$actual_files"
fi

root="$scratch/root"
dpkg-deb -x "$deb" "$root"

binary="$root/usr/bin/tovanel"
if [ ! -x "$binary" ] || [ "$(head -c 4 "$binary" | od -An -c | tr -d ' ')" != '177ELF' ]; then
  fail "usr/bin/tovanel is not an executable ELF program"
fi

desktop="$root/usr/share/applications/tovanel.desktop"
if [ -f "$desktop" ]; then
  [ "$(head -n 1 "$desktop")" = "[Desktop Entry]" ] || fail "the desktop entry does not begin with [Desktop Entry]"
  for line in 'Type=Application' 'Name=Tovanel' 'Exec=tovanel' 'Icon=tovanel' 'Terminal=false' \
              'Categories=Network;Utility;' 'Comment[ja]=Webページが参照する画像ファイルを一覧にします'; do
    grep -qxF -- "$line" "$desktop" || fail "the desktop entry lacks the line $line"
  done
  grep -qx 'Comment=..*' "$desktop" || fail "the desktop entry has no Comment"
else
  fail "no desktop entry at usr/share/applications/tovanel.desktop"
fi

# A PNG's signature, then the IHDR chunk: width and height as 4-byte big-endian numbers at 16 and 20.
png_size() {
  local signature
  signature=$(od -An -tx1 -N8 "$1" | tr -d ' \n')
  [ "$signature" = 89504e470d0a1a0a ] || { echo "not a PNG"; return; }
  od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", (($1*256+$2)*256+$3)*256+$4, (($5*256+$6)*256+$7)*256+$8 }'
}
for size in 32x32 128x128; do
  png="$root/usr/share/icons/hicolor/$size/apps/tovanel.png"
  if [ -f "$png" ]; then
    got=$(png_size "$png")
    [ "$got" = "$size" ] || fail "the icon under hicolor/$size is $got"
  else
    fail "no icon at usr/share/icons/hicolor/$size/apps/tovanel.png"
  fi
done

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tovanel ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = 1.00 ] || fail "Version is '$(field Version)'"
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)'"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[ -n "$(field Maintainer)" ] || fail "the Maintainer field is empty"
[ -n "$(field Description)" ] || fail "the Description field is empty"
depends=$(field Depends)
for package in libqt6widgets6 libcurl4 fonts-ipafont-gothic ca-certificates; do
  # Each entry of Depends is a package name, perhaps followed by a version in parentheses.
  tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/ *(.*//' | grep -qx -- "$package" \
    || fail "Depends lacks $package: $depends"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; package fields:" >&2
  dpkg-deb -f "$deb" >&2
  exit 1
fi
echo "$(basename "$deb"): files, desktop entry, icons and Depends as expected"
echo "Depends: $depends"
