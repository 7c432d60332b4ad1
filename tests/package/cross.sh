#!/usr/bin/env bash
# The Debian package for another architecture: cross-builds it in build-ARCH/
# (scripts/package.sh --arch ARCH), checks its architecture, its Depends, its
# programs and their units, unpacks it and runs its programs under qemu-user
# (tests/package/cross_run.py).
#   tests/package/cross.sh [ARCH [NATIVE_BUILD_DIR]]    (default: arm64 build)
# NATIVE_BUILD_DIR holds the build host's programs: the controller emulator
# the package's com service reads, and the services whose units the
# package's must equal. Port 9997 must be free.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
arch=${1:-arm64}
native_bin="$root/${2:-build}/bin"

case "$arch" in
  arm64) qemu=qemu-aarch64 machine="ARM aarch64" ;;
  armhf) qemu=qemu-arm machine="ARM, EABI5" ;;
  *) echo "cross package test: no qemu-user run known for '$arch' (arm64, armhf)" >&2; exit 2 ;;
esac

# Checked before the build, which takes minutes; cross_run.py checks again.
if (exec 3<>/dev/tcp/127.0.0.1/9997) 2>/dev/null; then
  echo "cross package test FAILED: port 9997 is taken by another com service (ss -ltnp 'sport = :9997')" >&2
  exit 1
fi
for program in vyrmon-controller VYRMonComSvc VYRMonDataSvc; do
  if [ ! -x "$native_bin/$program" ]; then
    echo "cross package test FAILED: $native_bin/$program is missing; build the host's programs first" >&2
    exit 1
  fi
done

source "$root/tests/package/check.sh"

started=$SECONDS
output=$(scripts/package.sh --arch "$arch" --build-dir "$root/build-$arch" 2>&1) || {
  echo "$output" >&2
  echo "cross package test FAILED: scripts/package.sh --arch $arch" >&2
  exit 1
}
deb=$(tail -n 1 <<<"$output")
echo "cross package test: $deb (dependencies, build and package: $((SECONDS - started)) s)"

check "file name is vyrmon_<version>_$arch.deb" \
  bash -c "[[ \$(basename '$deb') =~ ^vyrmon_[0-9.]+_$arch\.deb$ ]]"
check "Architecture: $arch" test "$(dpkg-deb -f "$deb" Architecture)" = "$arch"
# dpkg-shlibdeps resolves the target's libraries, the C++ runtime included.
check "depends on the libraries it links (dpkg-shlibdeps)" \
  bash -c "dpkg-deb -f '$deb' Depends | grep 'libcairo2' | grep -q 'libstdc++6'"

unpacked=$(mktemp -d /tmp/vyrmon-cross-package.XXXXXX)
runner=""
stop_runner() {
  # cross_run.py stops the services and the emulator it started on SIGTERM.
  if [ -n "$runner" ]; then kill -TERM "$runner" 2>/dev/null || true; wait "$runner" 2>/dev/null || true; fi
  rm -rf "$unpacked"
}
trap stop_runner EXIT
trap 'exit 1' INT TERM
dpkg-deb -x "$deb" "$unpacked"
for program in "$unpacked"/usr/bin/*; do
  check "$(basename "$program") is built for $machine" bash -c "file -b '$program' | grep -qF '$machine'"
done
# The units are written by the programs themselves, here under qemu-user.
for pair in VYRMonComSvc:vyrmon-com VYRMonDataSvc:vyrmon-data; do
  program=${pair%%:*} unit=${pair#*:}
  check "$unit@.service is the build host's text" \
    cmp <("$native_bin/$program" -template-unit "/usr/bin/$program") \
    "$unpacked/usr/lib/systemd/system/$unit@.service"
done

started=$SECONDS
python3 tests/package/cross_run.py "$qemu" "$unpacked" "$native_bin" &
runner=$!
wait "$runner" || failures=$((failures + 1))
runner=""
echo "cross package test: programs under $qemu: $((SECONDS - started)) s"

if [ "$failures" -ne 0 ]; then
  echo "cross package test ($arch): $failures check(s) failed" >&2
  exit 1
fi
echo "cross package test ($arch): passed"
