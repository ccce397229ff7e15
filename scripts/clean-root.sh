#!/usr/bin/env bash
# Runs a command in a bare Debian root, as a newcomer's machine would: a root with apt and git only
# (mmdebstrap --variant=apt from Debian's archive), a clone of this checkout's committed HEAD in
# /root/project, the command run there as root with an empty environment (no locale set), nothing
# installed by hand. What is not committed is not in the root.
#
#   clean-root.sh [--suite SUITE] [--log FILE] [--minutes N] [COMMAND...]
#
#   clean-root.sh --suite trixie ./scripts/test.sh     the README's test command in a Debian 13
#   clean-root.sh --suite bookworm ./scripts/test.sh   the same in a Debian 12
#
# SUITE defaults to bookworm, COMMAND to ./scripts/test.sh. The root is a mount point of its own
# (bound onto itself, private), as a machine's root is, so the tests that make private mounts run;
# /proc, /sys, /dev, /dev/pts and /dev/shm are the host's. The command is stopped after N minutes
# (60 unless given). The whole log goes to FILE (${TMPDIR:-/var/tmp}/clean-root-SUITE.log unless
# given); its last lines are printed (on a failure, its first error lines too), and the script fails
# when the command does. Whatever way it ends, the processes left in the root are ended, everything
# mounted in it is unmounted and the root is removed. Needs root (through sudo otherwise) and
# mmdebstrap (scripts/install-deps.sh --test installs it); the root takes a few GiB under
# ${TMPDIR:-/var/tmp}.
set -uo pipefail
if [ "$(id -u)" -ne 0 ]; then exec sudo -E "$0" "$@"; fi

suite=bookworm
log=
minutes=60
while [ $# -gt 0 ]; do
  case "$1" in
    --suite) suite=${2:?--suite needs a name: bookworm or trixie}; shift 2 ;;
    --log) log=${2:?--log needs a file}; shift 2 ;;
    --minutes) minutes=${2:?--minutes needs a number}; shift 2 ;;
    --) shift; break ;;
    -*) echo "usage: $0 [--suite SUITE] [--log FILE] [--minutes N] [COMMAND...]" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || set -- ./scripts/test.sh
cmd="$*"
case $suite in bookworm) release="Debian 12" ;; trixie) release="Debian 13" ;; *) release="Debian $suite" ;; esac
work_dir=${TMPDIR:-/var/tmp}
log=${log:-$work_dir/clean-root-$suite.log}

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
head=$(git -C "$source_dir" rev-parse HEAD) || { echo "$source_dir is no git checkout" >&2; exit 2; }
command -v mmdebstrap >/dev/null \
  || { echo "mmdebstrap is missing (scripts/install-deps.sh --test installs it)" >&2; exit 1; }
if [ -n "$(git -C "$source_dir" status --porcelain --untracked-files=no)" ]; then
  echo "note: the checkout has changes that are not committed; the root gets HEAD without them"
fi

w=$(mktemp -d "$work_dir/clean-root.XXXXXX") || exit 1
root=$w/root

# Mounts at or under the root, deepest first.
mounts_in_root() {
  findmnt -rn -o TARGET | awk -v r="$root" '$0 == r || index($0, r "/") == 1' | sort -r
}
cleanup() {
  trap '' INT TERM
  # What the command left running in the root (a server, an X server) holds its mounts.
  local p _
  for _ in 1 2 3; do
    for p in /proc/[0-9]*; do
      [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && kill -KILL "${p#/proc/}" 2>/dev/null
    done
    sleep 0.5
  done
  local m
  for m in $(mounts_in_root); do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null; done
  if [ -n "$(mounts_in_root)" ]; then
    echo "still mounted in $root, left as it is:" >&2
    mounts_in_root >&2
    return
  fi
  rm -rf --one-file-system "$w"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "making a bare $release ($suite) root in $root ..."
if ! mmdebstrap --variant=apt --include=git,ca-certificates "$suite" "$root" >"$w/mmdebstrap.log" 2>&1; then
  tail -n 20 "$w/mmdebstrap.log"
  echo "FAILED: mmdebstrap could not make the $suite root"
  exit 1
fi
# apt inside resolves the archive's name as the host does.
cp -L --remove-destination /etc/resolv.conf "$root/etc/resolv.conf"

# The committed HEAD, whatever branch (or none) the checkout is on.
if ! { git -c init.defaultBranch=project init -q "$root/root/project" &&
       git -C "$source_dir" -c safe.directory='*' bundle create -q "$w/head.bundle" HEAD &&
       git -C "$root/root/project" fetch -q "$w/head.bundle" HEAD &&
       git -C "$root/root/project" checkout -q --detach FETCH_HEAD; }; then
  echo "FAILED: could not clone $head into the root"
  exit 1
fi
rm -f "$w/head.bundle"

if ! { mount --bind "$root" "$root" && mount --make-private "$root"; }; then
  echo "FAILED: cannot bind the root onto itself"
  exit 1
fi
for m in proc sys dev dev/pts dev/shm; do
  if ! { mount --bind "/$m" "$root/$m" && mount --make-private "$root/$m"; }; then
    echo "FAILED: cannot bind /$m into the root"
    exit 1
  fi
done

echo "running $cmd at ${head:0:12} in it (as root, no locale set; log: $log) ..."
start=$(date +%s)
# In the background, so that a signal to this script ends the run at once (through the cleanup)
# rather than once the command is done.
timeout --kill-after=30s "${minutes}m" chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  /bin/bash -c "cd /root/project && $cmd" >"$log" 2>&1 </dev/null &
wait $!
rc=$?
took=$(( $(date +%s) - start ))
if [ $rc -ne 0 ]; then
  [ $rc -eq 124 ] && echo "(stopped after $minutes minutes)" >>"$log"
  echo "---- the first errors in the $release root's run"
  grep -n -m 10 -E ' error: |\*\*\*Failed|\(Failed\)|^E: ' "$log" | cut -c1-300
  echo "---- last lines of the $release root's run"
  tail -n 40 "$log"
  echo "FAILED: $cmd exited $rc after ${took}s in a bare $release root (whole log: $log)"
  exit 1
fi
echo "---- last lines of the $release root's run"
tail -n 5 "$log"
echo "passed: $cmd in a bare $release root in ${took}s"
