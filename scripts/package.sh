#!/usr/bin/env bash
# Builds the Debian package: dist/vyrmon_<version>_<arch>.deb.
#   scripts/package.sh                      a Release build in build-package/
#   scripts/package.sh --build-dir DIR      package an existing build folder
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

usage() {
  sed -n '2,4s/^# \{0,1\}//p' "$0"
}

build_dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=${2:?--build-dir needs a folder}; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "package.sh: unknown argument $1" >&2; usage >&2; exit 2 ;;
  esac
done

scripts/setup-deps.sh --build-only

if [ -z "$build_dir" ]; then
  build_dir="$root/build-package"
  cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
    -DVYRMON_BUILD_TESTS=OFF -DVYRMON_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build_dir" -j "$(nproc)"

mkdir -p "$root/dist"
(cd "$build_dir" && cpack -G DEB -B "$root/dist/cpack" >/dev/null)
deb=$(ls -t "$root"/dist/cpack/vyrmon_*.deb | head -n 1)
mv -f "$deb" "$root/dist/"
rm -rf "$root/dist/cpack"
echo "$root/dist/$(basename "$deb")"
