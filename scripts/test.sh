#!/usr/bin/env bash
# The project's test command: installs what is missing, builds a normal and a
# sanitizer build (ASan + UBSan) and runs every test of both with CTest (the
# tests against real servers, label "peers", in the normal build only), the
# Debian package tests (also the arm64 package, cross-built and run under
# qemu-user), then each fuzz target for a short while (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

scripts/setup-deps.sh

build() {
  local dir=$1; shift
  cmake -S "$root" -B "$root/$dir" -DVYRMON_BUILD_TESTS=ON -DVYRMON_WERROR=ON "$@" >/dev/null
  cmake --build "$root/$dir" -j "$jobs"
}

run_tests() {
  local dir=$1; shift
  (cd "$root/$dir" && ctest --output-on-failure -j "$jobs" "$@")
}

# Each step tells how long it took, so the whole run can be kept short.
started=$SECONDS
step_started=$SECONDS
took() {
  echo "-- $1: $((SECONDS - step_started)) s (total $((SECONDS - started)) s)"
  step_started=$SECONDS
}

status=0
build build
took "normal build"
# -Og: the sanitizers' instrumentation makes -O2 three times as slow to
# compile (51 s against 15 s for one of the larger test files), and a Debug
# build keeps the assertions on. At -Og GCC warns maybe-uninitialized inside
# libstdc++ (std::stop_source), a known false positive; -O2 builds keep it.
build build-asan -DVYRMON_SANITIZE=ON -DVYRMON_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-Og -g -Wno-maybe-uninitialized"
took "sanitizer build"

echo "== tests: normal build"
run_tests build || status=1
took "tests, normal build"
echo "== tests: sanitizer build"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_tests build-asan -LE peers || status=1
took "tests, sanitizer build"

echo "== Debian package"
tests/package/run.sh build || status=1
took "Debian package"

echo "== arm64 package under qemu"
tests/package/cross.sh arm64 build || status=1
took "arm64 package"

if [ -x tests/browser/run.sh ]; then
  echo "== browser test"
  tests/browser/run.sh || status=1
  took "browser test"
fi

echo "== fuzz: every target briefly (Clang, ASan + UBSan), then the kept findings"
scripts/fuzz.sh --all 12 || status=1
took "fuzz"

exit $status
