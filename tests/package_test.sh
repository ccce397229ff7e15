#!/usr/bin/env bash
# Builds the Debian packages from this tree with scripts/build-package.sh (dpkg-buildpackage -us
# -uc, the test suite left out: it has just run) into a scratch directory and checks what a user's
# system would receive: the files and where they go, the -dbgsym package's debug symbols, the
# desktop entry, the AppStream metadata, the icons' pixel sizes, the manual page, the changelog and
# the program's version, the control fields (Depends above all), the distribution's hardening on
# the program, and lintian's verdict at --pedantic on the .changes (source and binaries) with no
# error and no warning. Last, as root, autopkgtest runs the package's own test against the package
# installed on this machine, with no network but the loopback, and the package is removed again.
#
# Usage: package_test.sh SOURCE_DIR
set -euo pipefail

source_dir=$1
scratch=$(mktemp -d)
installed_by_test=false
cleanup() {
  if $installed_by_test; then
    dpkg --purge tovanel >/dev/null 2>&1 || echo "FAIL: could not remove the tovanel package this test installed" >&2
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

for tool in dpkg-buildpackage dpkg-deb dpkg-parsechangelog dh od readelf lintian hardening-check \
            autopkgtest appstreamcli desktop-file-validate man localedef pkg-config; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/install-deps.sh --test installs it)" >&2; exit 1; }
done

jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
out="$scratch/out"
if ! DEB_BUILD_OPTIONS="nocheck parallel=$jobs" "$source_dir/scripts/build-package.sh" --out "$out" \
     >"$scratch/build-package.log" 2>&1; then
  cat "$scratch/build-package.log" >&2
  echo "FAIL: the packages could not be built" >&2
  exit 1
fi

arch=$(dpkg --print-architecture)
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
deb="$out/tovanel_${version}_${arch}.deb"
dbgsym="$out/tovanel-dbgsym_${version}_${arch}.deb"
changes="$out/tovanel_${version}_${arch}.changes"
for file in "$deb" "$dbgsym" "$changes" "$out/tovanel_${version}.dsc"; do
  if [ ! -f "$file" ]; then
    ls -l "$out" >&2
    echo "FAIL: the build made no $(basename "$file")" >&2
    exit 1
  fi
done

# Tovanel has no public web site, so its AppStream metadata names no homepage; appstreamcli 1.0
# and later warn url-homepage-missing for that. Where this machine's AppStream is 1.0 or later,
# the package carries lintian's override for it (debian/rules puts it in) and the metadata's
# checks below lower exactly that tag to an info; the AppStream before 1.0 has no such tag and
# refuses to hear of it, and Debian 12's lintian no such check.
appstream_version=$(appstreamcli --version | sed -n 's/^AppStream version: *//p')
appstream_waiver=()
appstream_override=""
if dpkg --compare-versions "$appstream_version" ge 1.0~; then
  appstream_waiver=(--override=url-homepage-missing=info)
  appstream_override=./usr/share/lintian/overrides/tovanel
fi

# Exactly these files, nothing else the build happens to install.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
download_helper="./usr/lib/$multiarch/tovanel/tovanel-download"
expected_files="./usr/bin/tovanel
$download_helper
./usr/share/applications/org.tovanel.Tovanel.desktop
./usr/share/doc/tovanel/changelog.gz
./usr/share/doc/tovanel/copyright
./usr/share/icons/hicolor/128x128/apps/tovanel.png
./usr/share/icons/hicolor/16x16/apps/tovanel.png
./usr/share/icons/hicolor/22x22/apps/tovanel.png
./usr/share/icons/hicolor/24x24/apps/tovanel.png
./usr/share/icons/hicolor/256x256/apps/tovanel.png
./usr/share/icons/hicolor/32x32/apps/tovanel.png
./usr/share/icons/hicolor/48x48/apps/tovanel.png
./usr/share/icons/hicolor/64x64/apps/tovanel.png
./usr/share/icons/hicolor/scalable/apps/tovanel.svg${appstream_override:+
$appstream_override}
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
# The HTTP client's libraries come with the private download helper, which confines itself: the
# program itself must not need libcurl, and the helper must, with the system-call filter's library.
helper="$root/${download_helper#./}"
[ -x "$helper" ] || fail "${download_helper#./} is not an executable"
readelf -d "$binary" | grep -q 'NEEDED.*\[libcurl\.' && fail "usr/bin/tovanel itself needs libcurl"
readelf -d "$helper" | grep -q 'NEEDED.*\[libcurl\.' || fail "${download_helper#./} does not need libcurl"
readelf -d "$helper" | grep -q 'NEEDED.*\[libseccomp\.' || fail "${download_helper#./} does not need libseccomp"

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
# summary and description in Japanese as well as English (url-homepage-missing waived as above).
metainfo="$root/usr/share/metainfo/org.tovanel.Tovanel.metainfo.xml"
if [ -f "$metainfo" ]; then
  appstreamcli validate --no-net "${appstream_waiver[@]}" "$metainfo" >"$scratch/appstream.log" 2>&1 \
    || fail "appstreamcli validate refuses the metadata:"$'\n'"$(cat "$scratch/appstream.log")"
  appstreamcli validate-tree --no-net "${appstream_waiver[@]}" "$root" >"$scratch/appstream-tree.log" 2>&1 \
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

# The manual pages as man shows them, 80 columns wide, each without a single warning from man or
# groff, with the sections a user looks for. man picks its output device by the locale: the
# English page must read whole on the ascii device of the C locale (the window's Japanese labels
# named in English words, no character the device lacks) and give the Japanese with the English
# beside it on the utf8 device of C.UTF-8 and ja_JP.UTF-8; the Japanese page, which man picks only
# under a Japanese locale, is read under ja_JP.UTF-8. That locale is made in the scratch
# directory, so the machine's own locales need not hold it.
mkdir -p "$scratch/locale"
localedef -i ja_JP -f UTF-8 "$scratch/locale/ja_JP.UTF-8" 2>"$scratch/localedef.log" \
  || fail "localedef cannot make the ja_JP.UTF-8 locale:"$'\n'"$(cat "$scratch/localedef.log")"
# render PAGE LOCALE NAME: the page as man shows it in LOCALE, into $scratch/NAME.txt.
render() {
  LOCPATH="$scratch/locale" LC_ALL=$2 MANWIDTH=80 man --warnings -l "$1" \
    >"$scratch/$3.txt" 2>"$scratch/$3.log" || fail "man cannot render $3 under $2"
  [ ! -s "$scratch/$3.log" ] || fail "man or groff warn about $3 under $2:"$'\n'"$(cat "$scratch/$3.log")"
}
manpage="$root/usr/share/man/man1/tovanel.1.gz"
if [ -f "$manpage" ]; then
  for locale in C C.UTF-8 ja_JP.UTF-8; do
    render "$manpage" "$locale" "man-$locale"
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS KEYS FILES MESSAGES 'EXIT STATUS'; do
      grep -qx -- "$section" "$scratch/man-$locale.txt" || fail "the manual page has no section $section under $locale"
    done
  done
  LC_ALL=C grep -n '[^ -~]' "$scratch/man-C.txt" >"$scratch/man-C-foreign" \
    && fail "the manual page under C holds characters beyond ASCII:"$'\n'"$(head -n 5 "$scratch/man-C-foreign")"
  for words in 'press Run.' 'Exit, or closing the window' 'a message box titled Report' \
               'under Address,' 'Processing is complete' 'The page could not be fetched'; do
    grep -qF -- "$words" <(tr -s ' \n' ' ' <"$scratch/man-C.txt") \
      || fail "the manual page under C does not say '$words'"
  done
  for locale in C.UTF-8 ja_JP.UTF-8; do
    for words in '実行 (Run)' '終了 (Exit)' '報告 (Report)' '処理が完了しました (Processing is complete)'; do
      grep -qF -- "$words" <(tr -s ' \n' ' ' <"$scratch/man-$locale.txt") \
        || fail "the manual page under $locale does not say '$words'"
    done
  done
else
  fail "no manual page at usr/share/man/man1/tovanel.1.gz"
fi
manpage_ja="$root/usr/share/man/ja/man1/tovanel.1.gz"
if [ -f "$manpage_ja" ]; then
  render "$manpage_ja" ja_JP.UTF-8 man-ja
  for section in 名前 書式 説明 オプション キー操作 ファイル メッセージ 終了ステータス; do
    grep -qx -- "$section" "$scratch/man-ja.txt" || fail "the Japanese manual page has no section $section"
  done
else
  fail "no manual page at usr/share/man/ja/man1/tovanel.1.gz"
fi

# The changelog's latest entry is the package's version, and the program names the same version.
changelog="$root/usr/share/doc/tovanel/changelog.gz"
if [ -f "$changelog" ]; then
  gzip -dc "$changelog" >"$scratch/changelog"
  changelog_version=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)
  [ "$changelog_version" = "$version" ] || fail "the changelog's latest entry is $changelog_version, the package $version"
else
  fail "no changelog at usr/share/doc/tovanel/changelog.gz"
fi
# Its first line the version; its second the confinement the installed helper applies here, found
# beside the program as on a user's system.
program_version=$("$binary" --version 2>&1) || fail "tovanel --version failed: $program_version"
[ "$(head -n 1 <<<"$program_version")" = "tovanel ${version%-*}" ] \
  || fail "the program says '$program_version', the package's version is $version"
grep -qxE 'sandbox: (Landlock ABI [0-9]+|no Landlock), (seccomp|no seccomp)' <<<"$program_version" \
  || fail "tovanel --version names no confinement of its download helper: $program_version"

# The debug symbols of exactly this program and its helper, under their build ids.
for elf in "$binary" "$helper"; do
  build_id=$(readelf -n "$elf" | sed -n 's/^ *Build ID: *//p')
  debug_file="./usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug"
  if [ -z "$build_id" ]; then
    fail "${elf#"$root"/} has no build id"
  elif ! dpkg-deb --fsys-tarfile "$dbgsym" | tar -t | grep -xF -- "$debug_file" >/dev/null; then
    fail "the -dbgsym package has no $debug_file for ${elf#"$root"/}"
  fi
done

# Debian's hardening, all of it. Fortify can only say yes when the program calls a fortifiable
# function with a size the compiler can check; should no such call be left, every compile line
# must still carry -D_FORTIFY_SOURCE=2 with optimisation (and lintian's
# hardening-no-fortify-functions would need an override saying so).
: >"$scratch/hardening.log"
fortify_unprotected=false
for elf in "$binary" "$helper"; do
  hardening-check --nocfprotection "$elf" >"$scratch/hardening-one.log" 2>&1 || true
  cat "$scratch/hardening-one.log" >>"$scratch/hardening.log"
  for feature in 'Position Independent Executable' 'Stack protected' 'Read-only relocations' 'Immediate binding'; do
    grep -qE "^ $feature: yes" "$scratch/hardening-one.log" \
      || fail "hardening-check ${elf#"$root"/}: $(grep -F "$feature" "$scratch/hardening-one.log")"
  done
  if ! grep -q '^ Fortify Source functions: yes' "$scratch/hardening-one.log"; then
    grep -qx ' Fortify Source functions: no, only unprotected functions found!' "$scratch/hardening-one.log" \
      || fail "hardening-check ${elf#"$root"/}: $(grep -F 'Fortify' "$scratch/hardening-one.log")"
    fortify_unprotected=true
  fi
done
if $fortify_unprotected; then
  grep -E '^cd [^ ]+/obj-[^ ]+ && /usr/bin/c\+\+ .* -c /' "$out/build.log" >"$scratch/compile-lines" || true
  [ -s "$scratch/compile-lines" ] || fail "the build log shows no compile line"
  if grep -v -e '-D_FORTIFY_SOURCE=2' "$scratch/compile-lines" | grep -q . \
     || grep -v -e ' -O2 ' "$scratch/compile-lines" | grep -q .; then
    fail "a compile line lacks -D_FORTIFY_SOURCE=2 -O2:"$'\n'"$(grep -v -e '-D_FORTIFY_SOURCE=2' -e ' -O2 ' "$scratch/compile-lines" | head -n 3)"
  fi
fi

# lintian as a distribution runs it, on the source and both binary packages; an override that no
# longer matches anything is a fault too. As root it must be told that is meant.
# The verdict is read from what lintian prints: Debian 12's lintian, shown the overrides, also
# fails on a warning it has overridden.
lintian_options=(--pedantic --display-info --display-experimental --show-overrides --fail-on none)
[ "$(id -u)" -ne 0 ] || lintian_options+=(--allow-root)
if ! lintian "${lintian_options[@]}" "$changes" >"$scratch/lintian.log" 2>&1; then
  fail "lintian failed:"$'\n'"$(cat "$scratch/lintian.log")"
elif grep -qE '^[EW]: ' "$scratch/lintian.log"; then
  fail "lintian finds errors or warnings:"$'\n'"$(cat "$scratch/lintian.log")"
fi
# The one exception: the source's override of newer-standards-version is for Debian 12's lintian,
# which knows Policy up to 4.6.2 only; a lintian that knows the package's Policy leaves it unused.
if grep -E 'unused-override|mismatched-override' "$scratch/lintian.log" \
     | grep -vE 'source: unused-override newer-standards-version [0-9.]+ \(current is 4\.6\.2\)( \[debian/source/lintian-overrides:[0-9]+\])?$'; then
  fail "a lintian override matches nothing"
fi

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tovanel ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)'"
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)'"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[ -n "$(field Maintainer)" ] || fail "the Maintainer field is empty"
[ -n "$(field Description)" ] || fail "the Description field is empty"
# Each entry of a relation field is a package name, perhaps followed by a version in parentheses.
names() { tr ',|' '\n\n' <<<"$1" | sed 's/^ *//; s/ *(.*//; s/ *$//'; }
depends=$(field Depends)
# Each a package name, or a regular expression where releases name it apart: libcurl's library is
# libcurl4t64 from Debian 13 on.
for package in libqt6widgets6 'libcurl4(t64)?' libseccomp2 libidn2-0 fonts-ipafont-gothic ca-certificates; do
  names "$depends" | grep -qxE -- "$package" || fail "Depends lacks $package: $depends"
done
# Any Japanese Gothic font serves: IPA P Gothic, or whatever else provides the virtual package.
grep -qE '(^|, )fonts-ipafont-gothic \| fonts-japanese-gothic(,|$)' <<<"$depends" \
  || fail "Depends does not take fonts-japanese-gothic in place of fonts-ipafont-gothic: $depends"
recommends=$(field Recommends)
for package in qt6-translations-l10n adwaita-icon-theme; do
  names "$recommends" | grep -qx -- "$package" || fail "Recommends lacks $package: $recommends"
done
# The desktop's proxy settings: libproxy before 0.5 reads them through plugins packaged apart (KDE's
# through kreadconfig5), which the package names; from 0.5 those are empty transitional packages,
# which it must not name.
suggests=$(field Suggests)
libproxy_version=$(pkg-config --modversion libproxy-1.0)
if dpkg --compare-versions "$libproxy_version" lt 0.5~; then
  for package in libproxy1-plugin-gsettings libproxy1-plugin-kconfig libkf5config-bin; do
    names "$recommends" | grep -qx -- "$package" \
      || fail "built against libproxy $libproxy_version, Recommends lacks $package: $recommends"
  done
  names "$suggests" | grep -qx -- libproxy1-plugin-webkit \
    || fail "built against libproxy $libproxy_version, Suggests lacks libproxy1-plugin-webkit: $suggests"
elif names "$recommends"$'\n'"$suggests" | grep -qE '^(libproxy1-plugin-|libkf5config-bin$)'; then
  fail "built against libproxy $libproxy_version, the package names its transitional plugin packages: Recommends: $recommends; Suggests: $suggests"
fi

# The package's own test (debian/tests) against the package installed on this machine. Its
# dependencies must be installed already, so that nothing but the package comes and goes; the
# network is cut off (a namespace with only the loopback) where that can be done.
autopkgtest_result="not run"
if [ "$(id -u)" -ne 0 ]; then
  autopkgtest_result="skipped: installing the package needs root"
elif dpkg-query -W -f='${db:Status-Status}' tovanel 2>/dev/null | grep -qx installed; then
  autopkgtest_result="skipped: a tovanel package is installed on this machine, which the test would replace"
else
  test_depends=$(sed -n 's/^Depends: *//p' "$source_dir/debian/tests/control" | tr ',' '\n' | sed 's/^ *//; s/ *$//' | grep -vx '@')
  for package in $test_depends; do
    dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -qx installed \
      || fail "$package, which debian/tests/control names, is not installed (scripts/install-deps.sh --test installs it)"
  done
  offline=()
  if unshare --net ip link set lo up 2>/dev/null; then
    offline=(unshare --net sh -c 'ip link set lo up && exec "$@"' offline)
  fi
  if [ "$failures" -eq 0 ]; then
    installed_by_test=true
    # One package test at a time installs and removes the package on this machine.
    if flock /run/lock/tovanel-package-test.lock "${offline[@]}" \
         autopkgtest "$changes" -- null >"$scratch/autopkgtest.log" 2>&1; then
      autopkgtest_result="passed${offline:+ (offline)}"
    else
      fail "autopkgtest fails:"$'\n'"$(tail -n 40 "$scratch/autopkgtest.log")"
    fi
    dpkg --purge tovanel >/dev/null || fail "the package could not be removed after autopkgtest"
    installed_by_test=false
  fi
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; package fields:" >&2
  dpkg-deb -f "$deb" >&2
  exit 1
fi
echo "$(basename "$deb") and $(basename "$dbgsym"): files, debug symbols, desktop entry, metadata, icons, manual page, changelog, version and Depends as expected"
echo "Depends: $depends"
echo "hardening-check --nocfprotection:"
cat "$scratch/hardening.log"
echo "lintian --pedantic on $(basename "$changes") (errors, warnings, information and overrides):"
cat "$scratch/lintian.log"
echo "autopkgtest: $autopkgtest_result"
