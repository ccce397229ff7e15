#!/usr/bin/env bash
# Installs what is missing, builds Tovanel and starts it in the current directory, where it
# writes work.html and LIST.TXT.
set -euo pipefail
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir="$source_dir/build"

"$source_dir/scripts/install-deps.sh"
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build_dir" --target tovanel -j "$(nproc)"
exec "$build_dir/shell/tovanel" "$@"
