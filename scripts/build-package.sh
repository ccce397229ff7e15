#!/usr/bin/env bash
# Builds Tovanel's Debian packages from a copy of this tree with dpkg-buildpackage -us -uc: the
# source package (.dsc, .tar.xz) and the binary ones (.deb, -dbgsym .deb), with the .buildinfo,
# the .changes and build.log, all in OUT. The tree itself is only read.
#
#   build-package.sh [--out OUT]               with the Build-Depends installed on this machine
#   build-package.sh --clean-room [--out OUT]  in a fresh minimal Debian 12 build root
#       (mmdebstrap --variant=buildd bookworm) that gets only the Build-Depends, built there by an
#       unprivileged user: shows the Build-Depends are complete. Needs root and the Debian mirror
#       this machine's apt uses; the build root is thrown away afterwards.
#
# OUT defaults to build-package/ in the tree. DEB_BUILD_OPTIONS passes through: "nocheck" leaves
# the test suite out (and needs none of the <!nocheck> Build-Depends), "parallel=N" sets the jobs.
set -euo pipefail
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$source_dir/build-package
clean_room=false
while [ $# -gt 0 ]; do
  case "$1" in
    --clean-room) clean_room=true ;;
    --out) out=${2:?--out needs a directory}; shift ;;
    *) echo "usage: $0 [--clean-room] [--out DIR]" >&2; exit 2 ;;
  esac
  shift
done

version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
name=tovanel-$version
mkdir -p "$out"
out=$(cd "$out" && pwd)
case "$out/" in
  "$source_dir"/build*/*) ;;
  "$source_dir"/*) echo "OUT inside the tree must be a build* folder, which the copy leaves out" >&2; exit 2 ;;
esac
# Only what an earlier build of this script left there.
rm -rf "${out:?}/$name" "$out"/tovanel_* "$out"/tovanel-dbgsym_* "$out/build.log" "$out/build-in-root"

# The tree without what builds and runs leave in it (anchored: only those at the top), under the
# name dpkg-source gives a source package's folder; dpkg-source itself leaves out version control.
mkdir "$out/$name"
tar -C "$source_dir" --anchored --exclude=./.git --exclude='./build*' --exclude='./obj-*' \
  --exclude=./.cache --exclude=./compile_commands.json --exclude=./work.html --exclude=./LIST.TXT \
  --exclude=./debian/.debhelper --exclude=./debian/tovanel --exclude=./debian/files \
  --exclude='./debian/*.substvars' --exclude=./debian/debhelper-build-stamp -cf - . \
  | tar -C "$out/$name" -xf -
dsc=tovanel_$version.dsc
build_options=${DEB_BUILD_OPTIONS:-}
profiles=()
case " $build_options " in *" nocheck "*) profiles=(--build-profiles=nocheck) ;; esac

if ! $clean_room; then
  (cd "$out/$name" && dpkg-buildpackage -us -uc "${profiles[@]}") >"$out/build.log" 2>&1 \
    || { tail -n 40 "$out/build.log" >&2; echo "the build failed: $out/build.log" >&2; exit 1; }
  rm -rf "${out:?}/$name"
else
  [ "$(id -u)" -eq 0 ] || { echo "the clean-room build needs root (mmdebstrap, chroot)" >&2; exit 1; }
  # The build root gets this machine's apt sources, so it uses the mirror this machine uses.
  sources=()
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -s "$file" ] && sources+=("$file")
  done
  [ ${#sources[@]} -gt 0 ] || { echo "this machine's apt has no sources" >&2; exit 1; }
  (cd "$out" && dpkg-source --build "$name" >/dev/null && rm -rf "${out:?}/$name")
  # Inside the root: the source package unpacked in /build, the Build-Depends installed by apt (as
  # a build daemon installs them, with the nocheck profile when the tests are left out), then the
  # build as the unprivileged user nobody; the results come back out through /build/out. The build
  # enters the root through pivot_root in a mount namespace of its own, not through chroot: the
  # kernel lets no process in a chroot make a user namespace, and the tests that fill a small disk
  # of their own make one when they do not run as root; they map their ids into it through /proc,
  # which mmdebstrap mounts read-only in the root, so the build gets a /proc of its own.
  cat >"$out/build-in-root" <<EOF
set -e
cd /build/$name
DEB_BUILD_OPTIONS='$build_options' dpkg-buildpackage -us -uc ${profiles[*]}
mkdir /build/out
mv /build/tovanel_* /build/tovanel-dbgsym_* /build/out/
EOF
  # shellcheck disable=SC2016 # expanded by the shell that enters the root
  enter_root='mount --rbind "$1" "$1" && cd "$1" && mkdir .old-root && pivot_root . .old-root
cd / && umount -l /.old-root && rmdir /.old-root && mount -t proc proc /proc
exec setpriv --reuid=nobody --regid=nogroup --clear-groups \
  env -i PATH=/usr/bin:/bin HOME=/build LC_ALL=C.UTF-8 sh /build/build-in-root'
  mmdebstrap --variant=buildd --mode=root \
    --customize-hook="mkdir \"\$1/build\"" \
    --customize-hook="copy-in $out/$dsc $out/tovanel_$version.tar.xz $out/build-in-root /build" \
    --customize-hook="chroot \"\$1\" sh -c 'cd /build && dpkg-source --extract $dsc $name >/dev/null'" \
    --customize-hook="chroot \"\$1\" env DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -q ${profiles[*]} /build/$name" \
    --customize-hook="chown -R nobody:nogroup \"\$1/build\"" \
    --customize-hook="unshare --mount --propagation private sh -ec '$enter_root' enter-root \"\$1\"" \
    --customize-hook="sync-out /build/out $out" \
    bookworm /dev/null "${sources[@]}" >"$out/build.log" 2>&1 \
    || { tail -n 40 "$out/build.log" >&2; echo "the clean-room build failed: $out/build.log" >&2; exit 1; }
  rm "$out/build-in-root"
fi
ls "$out"/tovanel_*.deb "$out"/tovanel-dbgsym_*.deb "$out"/tovanel_*.changes
