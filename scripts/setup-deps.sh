#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and benchmark.
# This is the one place where dependencies are listed. Idempotent and quiet:
# when everything is installed it only checks and returns.
set -euo pipefail

BUILD_PACKAGES=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost-dev nlohmann-json3-dev
  libcairo2-dev libfreetype-dev fonts-dejavu-core
  libpng-dev zlib1g-dev libturbojpeg0-dev libjpeg62-turbo-dev
  libsystemd-dev media-types dpkg-dev libmosquitto-dev
  libxml2-dev
  clang libclang-rt-14-dev
)
TEST_PACKAGES=(python3 python3-jinja2 socat wrk php-cli rrdtool chromium prometheus mosquitto mosquitto-clients nginx
  libreoffice-calc-nogui)

wanted=("${BUILD_PACKAGES[@]}")
if [ "${1:-}" != "--build-only" ]; then
  wanted+=("${TEST_PACKAGES[@]}")
fi
# Node.js comes with npm on some machines and without it on others.
if ! command -v node >/dev/null 2>&1; then wanted+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then wanted+=(npm); fi

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$pkg")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
