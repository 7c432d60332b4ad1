#!/usr/bin/env bash
# Runs the libFuzzer targets of tests/fuzz under ASan + UBSan.
#
#   scripts/fuzz.sh --list               the targets
#   scripts/fuzz.sh TARGET SECONDS       one target for SECONDS; findings are kept
#   scripts/fuzz.sh --all SECONDS        every target for SECONDS, then every kept
#                                        regression input once; fails on any finding
#   scripts/fuzz.sh --regressions        only the kept regression inputs
#
# The fuzz build lives in build-fuzz/ (Clang; configured and built as needed).
# A target's corpus grows in build-fuzz/corpus-work/TARGET, seeded from
# tests/fuzz/corpus/TARGET; a crashing, leaking or hanging input is written to
# build-fuzz/findings/TARGET/. Once fixed, copy it to tests/fuzz/regressions/TARGET/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build-fuzz"
fuzzdir="$root/tests/fuzz"

targets() {
  for f in "$fuzzdir"/*_fuzz.cpp; do basename "$f" _fuzz.cpp; done
}

ensure_built() {
  if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DVYRMON_FUZZ=ON -DVYRMON_BUILD_TESTS=OFF \
      -DVYRMON_BUILD_BENCH=OFF -DVYRMON_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  local names=()
  for t in "$@"; do names+=(--target "${t}_fuzz"); done
  nice cmake --build "$build" -j 2 "${names[@]}" >"$build/build.log" 2>&1 || {
    tail -n 40 "$build/build.log"
    echo "fuzz: build failed (see $build/build.log)" >&2
    return 1
  }
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# run_target TARGET SECONDS: 0 when the run ended without a finding.
run_target() {
  local target=$1 seconds=$2
  local work="$build/corpus-work/$target" findings="$build/findings/$target" log="$build/logs/$target.log"
  mkdir -p "$work" "$findings" "$build/logs"
  if [ -d "$fuzzdir/corpus/$target" ]; then cp -n "$fuzzdir/corpus/$target"/* "$work"/ 2>/dev/null || true; fi
  local dict=()
  if [ -f "$fuzzdir/$target.dict" ]; then dict=(-dict="$fuzzdir/$target.dict"); fi
  local status=0
  # Standard error of the code under test (its log lines) is closed; the
  # fuzzer's and the sanitizers' reports still reach the log.
  nice "$build/bin/${target}_fuzz" "$work" "${dict[@]}" -max_total_time="$seconds" -timeout=25 \
    -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$findings/" >"$log" 2>&1 || status=$?
  local runs rate
  runs=$(awk '/^stat::number_of_executed_units/ {print $2}' "$log")
  rate=$(awk '/^stat::average_exec_per_sec/ {print $2}' "$log")
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "fuzz: $target FAILED after a finding (exit $status); input in $findings/, log $log" >&2
    return 1
  fi
  echo "fuzz: $target clean for ${seconds} s: ${runs:-?} runs, ${rate:-?} exec/s"
  echo "fuzz: $target last line: $(grep -v '^stat::' "$log" | tail -n 1)"
}

# Every kept regression input, each run once as a plain input.
run_regressions() {
  local failed=0
  for target in $(targets); do
    local dir="$fuzzdir/regressions/$target"
    [ -d "$dir" ] && [ -n "$(ls -A "$dir")" ] || continue
    if "$build/bin/${target}_fuzz" -close_fd_mask=3 "$dir"/* >"$build/logs/$target.regressions.log" 2>&1; then
      echo "fuzz: $target regressions pass ($(ls "$dir" | wc -l) inputs)"
    else
      tail -n 60 "$build/logs/$target.regressions.log"
      echo "fuzz: $target regression FAILED" >&2
      failed=1
    fi
  done
  return $failed
}

case "${1:-}" in
  --list)
    targets
    ;;
  --all)
    seconds=${2:?seconds}
    mapfile -t all < <(targets)
    ensure_built "${all[@]}"
    mkdir -p "$build/logs"
    status=0
    for target in "${all[@]}"; do run_target "$target" "$seconds" || status=1; done
    run_regressions || status=1
    exit $status
    ;;
  --regressions)
    mapfile -t all < <(targets)
    ensure_built "${all[@]}"
    mkdir -p "$build/logs"
    run_regressions
    ;;
  ""|-h|--help)
    sed -n '2,14p' "$0"
    ;;
  *)
    target=$1
    seconds=${2:?seconds}
    if ! grep -qx "$target" <<<"$(targets)"; then
      echo "fuzz: no target $target (scripts/fuzz.sh --list)" >&2
      exit 2
    fi
    ensure_built "$target"
    run_target "$target" "$seconds"
    ;;
esac
