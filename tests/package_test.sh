#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree into a scratch directory, unpacks it
# and checks what a user's system would receive: the files and where they go, the desktop entry,
# the AppStream metadata, the icons' pixel sizes, the manual page, the changelog, and the control
# fields, Depends above all; and lintian's verdict on the whole package, with no error and no
# warning.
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

for tool in dpkg-deb dpkg-shlibdeps dpkg-parsechangelog od lintian appstreamcli desktop-file-validate man localedef; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

if ! (cd "$scratch" && "$cpack" --config "$build_dir/CPackConfig.cmake" -G DEB -B "$scratch/out") \
     >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  echo "FAIL: cpack could not build the package (is the tree built?)" >&2
  exit 1
fi

arch=$(dpkg --print-architecture)
version=1.00-1
deb="$scratch/out/tovanel_${version}_${arch}.deb"
if [ ! -f "$deb" ]; then
  ls -l "$scratch/out" >&2
  echo "FAIL: cpack made no $(basename "$deb")" >&2
  exit 1
fi

# Exactly these files, nothing else the build happens to install.
expected_files="./usr/bin/tovanel
./usr/share/applications/org.tovanel.Tovanel.desktop
./usr/share/doc/tovanel/changelog.Debian.gz
./usr/share/doc/tovanel/copyright
./usr/share/icons/hicolor/128x128/apps/tovanel.png
./usr/share/icons/hicolor/16x16/apps/tovanel.png
./usr/share/icons/hicolor/22x22/apps/tovanel.png
./usr/share/icons/hicolor/24x24/apps/tovanel.png
./usr/share/icons/hicolor/256x256/apps/tovanel.png
./usr/share/icons/hicolor/32x32/apps/tovanel.png
./usr/share/icons/hicolor/48x48/apps/tovanel.png
./usr/share/icons/hicolor/64x64/apps/tovanel.png
./usr/share/icons/hicolor/scalable/apps/tovanel.svg
./usr/share/lintian/overrides/tovanel
./usr/share/man/ja/man1/tovanel.1.gz
./usr/share/man/man1/tovanel.1.gz
./usr/share/metainfo/org.tovanel.Tovanel.metainfo.xml"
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

# The desktop entry: valid without a single hint, in one menu, and found in Japanese and English.
desktop="$root/usr/share/applications/org.tovanel.Tovanel.desktop"
if [ -f "$desktop" ]; then
  validation=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate refuses the desktop entry"
  [ -z "$validation" ] || fail "desktop-file-validate has remarks on the desktop entry:"$'\n'"$validation"
  for line in 'Type=Application' 'Name=Tovanel' 'Exec=tovanel' 'Icon=tovanel' 'Terminal=false' \
              'Categories=Network;' 'Comment[ja]=Webページが参照する画像ファイルを一覧にします'; do
    grep -qxF -- "$line" "$desktop" || fail "the desktop entry lacks the line $line"
  done
  for key in 'Comment' 'GenericName' 'GenericName\[ja\]' 'Keywords' 'Keywords\[ja\]'; do
    grep -qx -- "$key=..*" "$desktop" || fail "the desktop entry has no $key"
  done
else
  fail "no desktop entry at usr/share/applications/org.tovanel.Tovanel.desktop"
fi

# The AppStream metadata: valid on its own and together with the desktop entry it names, with its
# summary and description in Japanese as well as English.
metainfo="$root/usr/share/metainfo/org.tovanel.Tovanel.metainfo.xml"
if [ -f "$metainfo" ]; then
  appstreamcli validate --no-net "$metainfo" >"$scratch/appstream.log" 2>&1 \
    || fail "appstreamcli validate refuses the metadata:"$'\n'"$(cat "$scratch/appstream.log")"
  appstreamcli validate-tree --no-net "$root" >"$scratch/appstream-tree.log" 2>&1 \
    || fail "appstreamcli validate-tree refuses the installed tree:"$'\n'"$(cat "$scratch/appstream-tree.log")"
  for element in '<summary xml:lang="ja">' '<p xml:lang="ja">'; do
    grep -qF -- "$element" "$metainfo" || fail "the metadata has no $element"
  done
else
  fail "no AppStream metadata at usr/share/metainfo/org.tovanel.Tovanel.metainfo.xml"
fi

# A PNG's signature, then the IHDR chunk: width and height as 4-byte big-endian numbers at 16 and 20.
png_size() {
  local signature
  signature=$(od -An -tx1 -N8 "$1" | tr -d ' \n')
  [ "$signature" = 89504e470d0a1a0a ] || { echo "not a PNG"; return; }
  od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", (($1*256+$2)*256+$3)*256+$4, (($5*256+$6)*256+$7)*256+$8 }'
}
for size in 16x16 22x22 24x24 32x32 48x48 64x64 128x128 256x256; do
  png="$root/usr/share/icons/hicolor/$size/apps/tovanel.png"
  if [ -f "$png" ]; then
    got=$(png_size "$png")
    [ "$got" = "$size" ] || fail "the icon under hicolor/$size is $got"
  else
    fail "no icon at usr/share/icons/hicolor/$size/apps/tovanel.png"
  fi
done

svg="$root/usr/share/icons/hicolor/scalable/apps/tovanel.svg"
grep -q '<svg ' "$svg" 2>/dev/null || fail "no SVG icon at usr/share/icons/hicolor/scalable/apps/tovanel.svg"

# The manual page renders without a single warning from man or groff (the way lintian reads it)
# and has the sections a user looks for.
manpage="$root/usr/share/man/man1/tovanel.1.gz"
if [ -f "$manpage" ]; then
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$manpage" >"$scratch/man.txt" 2>"$scratch/man.log" \
    || fail "man cannot render the manual page"
  [ ! -s "$scratch/man.log" ] || fail "man or groff warn about the manual page:"$'\n'"$(cat "$scratch/man.log")"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS KEYS FILES MESSAGES 'EXIT STATUS'; do
    grep -qx -- "$section" "$scratch/man.txt" || fail "the manual page has no section $section"
  done
else
  fail "no manual page at usr/share/man/man1/tovanel.1.gz"
fi

# The Japanese manual page, as a Japanese user's man shows it: in a ja_JP.UTF-8 locale (made in the
# scratch directory, so the machine's own locales need not hold it), 80 columns, no warning.
manpage_ja="$root/usr/share/man/ja/man1/tovanel.1.gz"
if [ -f "$manpage_ja" ]; then
  mkdir -p "$scratch/locale"
  localedef -i ja_JP -f UTF-8 "$scratch/locale/ja_JP.UTF-8" 2>"$scratch/localedef.log" \
    || fail "localedef cannot make the ja_JP.UTF-8 locale:"$'\n'"$(cat "$scratch/localedef.log")"
  LOCPATH="$scratch/locale" LC_ALL=ja_JP.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$manpage_ja" \
    >"$scratch/man-ja.txt" 2>"$scratch/man-ja.log" || fail "man cannot render the Japanese manual page"
  [ ! -s "$scratch/man-ja.log" ] \
    || fail "man or groff warn about the Japanese manual page:"$'\n'"$(cat "$scratch/man-ja.log")"
  for section in 名前 書式 説明 オプション キー操作 ファイル メッセージ 終了ステータス; do
    grep -qx -- "$section" "$scratch/man-ja.txt" || fail "the Japanese manual page has no section $section"
  done
else
  fail "no manual page at usr/share/man/ja/man1/tovanel.1.gz"
fi

# The changelog's latest entry is the package's version.
changelog="$root/usr/share/doc/tovanel/changelog.Debian.gz"
if [ -f "$changelog" ]; then
  gzip -dc "$changelog" >"$scratch/changelog"
  changelog_version=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)
  [ "$changelog_version" = "$version" ] || fail "the changelog's latest entry is $changelog_version, the package $version"
else
  fail "no changelog at usr/share/doc/tovanel/changelog.Debian.gz"
fi

# lintian as a distribution runs it; as root it must be told that is meant.
lintian_options=(--display-info --fail-on error,warning)
[ "$(id -u)" -ne 0 ] || lintian_options+=(--allow-root)
if ! lintian "${lintian_options[@]}" "$deb" >"$scratch/lintian.log" 2>&1; then
  fail "lintian finds errors or warnings:"$'\n'"$(cat "$scratch/lintian.log")"
fi

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tovanel ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)'"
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
echo "$(basename "$deb"): files, desktop entry, metadata, icons, manual page, changelog and Depends as expected"
echo "Depends: $depends"
echo "lintian (errors, warnings and information):"
cat "$scratch/lintian.log"
