#!/usr/bin/env bash
# Builds the Debian package: dist/vyrmon_<version>_<arch>.deb.
#   scripts/package.sh                      a Release build in build-package/
#   scripts/package.sh --arch ARCH          a cross build for the Debian architecture
#                                           ARCH (arm64, armhf) in build-package-ARCH/
#   scripts/package.sh --build-dir DIR      package the build in DIR; a folder without
#                                           a build is configured as above first
# It installs only what the package build needs (scripts/setup-deps.sh
# --package, or --cross ARCH). The last line of its output is the package.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

usage() {
  sed -n '2,9s/^# \{0,1\}//p' "$0"
}

host_arch=$(dpkg --print-architecture)
arch=$host_arch
build_dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --arch) arch=${2:?--arch needs a Debian architecture}; shift 2 ;;
    --build-dir) build_dir=${2:?--build-dir needs a folder}; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "package.sh: unknown argument $1" >&2; usage >&2; exit 2 ;;
  esac
done

configure=(-DCMAKE_BUILD_TYPE=Release -DVYRMON_BUILD_TESTS=OFF -DVYRMON_BUILD_BENCH=OFF)
if [ "$arch" = "$host_arch" ]; then
  scripts/setup-deps.sh --package
  default_dir=build-package
else
  # The toolchain files are named after the architecture's multiarch triplet.
  case "$arch" in
    arm64) triplet=aarch64-linux-gnu ;;
    armhf) triplet=arm-linux-gnueabihf ;;
    *) echo "package.sh: no cross build for the architecture '$arch' (arm64, armhf)" >&2; exit 2 ;;
  esac
  scripts/setup-deps.sh --cross "$arch"
  configure+=("-DCMAKE_TOOLCHAIN_FILE=$root/cmake/toolchains/$triplet.cmake")
  default_dir="build-package-$arch"
fi

# The default folder is configured as a package build every time; a given
# one only when it has no build yet.
given_dir=$build_dir
build_dir=${build_dir:-$root/$default_dir}
if [ -z "$given_dir" ] || [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build_dir" "${configure[@]}" >/dev/null
fi
cmake --build "$build_dir" -j "$(nproc)"

mkdir -p "$root/dist"
rm -rf "$root/dist/cpack"
(cd "$build_dir" && cpack -G DEB -B "$root/dist/cpack" >/dev/null)
deb=$(ls -t "$root"/dist/cpack/vyrmon_*.deb | head -n 1)
built_arch=$(dpkg-deb -f "$deb" Architecture)
if [ "$built_arch" != "$arch" ]; then
  echo "package.sh: $build_dir builds for $built_arch, not $arch" >&2
  rm -rf "$root/dist/cpack"
  exit 1
fi
mv -f "$deb" "$root/dist/"
rm -rf "$root/dist/cpack"
echo "$root/dist/$(basename "$deb")"
