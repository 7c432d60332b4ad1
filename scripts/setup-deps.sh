#!/usr/bin/env bash
# Installs the Debian packages the project needs. This is the one place where
# dependencies are listed. Idempotent and quiet: when everything is installed
# it only checks and returns.
#   scripts/setup-deps.sh                 everything scripts/test.sh needs (its arm64
#                                         package test adds --cross arm64 itself)
#   scripts/setup-deps.sh --build-only    a build with the default options (tests,
#                                         benchmarks) and the demo
#   scripts/setup-deps.sh --package       only a Release build of the programs and
#                                         its Debian package (scripts/package.sh)
#   scripts/setup-deps.sh --cross ARCH    the same for Debian architecture ARCH
#                                         (arm64, armhf): cross compiler, the ARCH
#                                         libraries (multiarch) and qemu-user
set -euo pipefail

# The compiler and the tools of a build and its package.
TOOLS=(build-essential cmake pkg-config dpkg-dev)
# Header-only: the build host's copy serves every target architecture.
HEADER_LIBRARIES=(libboost-dev nlohmann-json3-dev)
# Linked into the programs: a cross build needs them in the target architecture.
LINKED_LIBRARIES=(
  libcairo2-dev libfreetype-dev libpng-dev zlib1g-dev
  libturbojpeg0-dev libjpeg62-turbo-dev libsystemd-dev libmosquitto-dev
)
# Read by the programs at run time (the package depends on them).
RUNTIME_FILES=(fonts-dejavu-core media-types)
# The tests, the benchmarks and the fuzz targets.
TEST_BUILD=(libgtest-dev libgmock-dev libbenchmark-dev libxml2-dev clang libclang-rt-14-dev)
# What the tests run beside our programs.
TEST_TOOLS=(python3 file python3-jinja2 socat wrk php-cli rrdtool chromium prometheus mosquitto mosquitto-clients nginx
  libreoffice-calc-nogui)

usage() {
  sed -n '5,13s/^# \{0,1\}//p' "$0"
}

# cross_packages ARCH: the build of the programs for ARCH on this machine, and
# qemu-user to run them (the package build runs them to write the units).
# The cross compiler brings its own C++ runtime outside multiarch; the
# programs under qemu and dpkg-shlibdeps need the one of ARCH's libstdc++6.
cross_packages() {
  local arch=$1
  printf '%s\n' "${TOOLS[@]}" "${HEADER_LIBRARIES[@]}" "crossbuild-essential-$arch" qemu-user
  printf "%s:$arch\n" pkg-config libstdc++6 "${LINKED_LIBRARIES[@]}"
}

mode=all
cross_arches=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build-only) mode=build ;;
    --package) mode=package ;;
    --cross)
      [ -n "${2:-}" ] || { echo "setup-deps: --cross needs a Debian architecture (arm64, armhf)" >&2; exit 2; }
      mode=cross; cross_arches+=("$2"); shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "setup-deps: unknown argument $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done

wanted=()
case "$mode" in
  package) wanted=("${TOOLS[@]}" "${HEADER_LIBRARIES[@]}" "${LINKED_LIBRARIES[@]}") ;;
  build) wanted=("${TOOLS[@]}" "${HEADER_LIBRARIES[@]}" "${LINKED_LIBRARIES[@]}" "${RUNTIME_FILES[@]}"
                 "${TEST_BUILD[@]}") ;;
  all) wanted=("${TOOLS[@]}" "${HEADER_LIBRARIES[@]}" "${LINKED_LIBRARIES[@]}" "${RUNTIME_FILES[@]}"
               "${TEST_BUILD[@]}" "${TEST_TOOLS[@]}")
       # Node.js comes with npm on some machines and without it on others.
       if ! command -v node >/dev/null 2>&1; then wanted+=(nodejs); fi
       if ! command -v npm >/dev/null 2>&1; then wanted+=(npm); fi ;;
  cross) for arch in "${cross_arches[@]}"; do
           mapfile -t -O "${#wanted[@]}" wanted < <(cross_packages "$arch")
         done ;;
esac

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# A foreign architecture's packages come through multiarch: dpkg must know the
# architecture before apt fetches its package lists.
new_arches=()
for arch in "${cross_arches[@]}"; do
  if [ "$arch" != "$(dpkg --print-architecture)" ] &&
     ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    new_arches+=("$arch")
  fi
done

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$pkg")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

for arch in "${new_arches[@]}"; do
  echo "setup-deps: adding the architecture $arch"
  $SUDO dpkg --add-architecture "$arch"
done
echo "setup-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
