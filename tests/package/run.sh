#!/usr/bin/env bash
# Builds the Debian package from a build folder, installs it on this machine,
# checks what it put where, and removes it again: only the data may stay.
#   tests/package/run.sh [BUILD_DIR]       (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build_dir=${1:-build}

if [ "$(id -u)" -ne 0 ]; then
  echo "package test: skipped (dpkg -i needs root)"
  exit 0
fi

source "$root/tests/package/check.sh"

deb=$(scripts/package.sh --build-dir "$build_dir" | tail -n 1)
echo "package test: $deb"
check "file name is vyrmon_<version>_<arch>.deb" \
  bash -c "[[ \$(basename '$deb') =~ ^vyrmon_[0-9.]+_$(dpkg --print-architecture)\.deb$ ]]"
check "depends on the libraries it links (dpkg-shlibdeps)" \
  bash -c "dpkg-deb -f '$deb' Depends | grep -q libcairo2"

# A package left by an aborted run would hide what this one installs.
dpkg --purge vyrmon >/dev/null 2>&1 || true
# An environment file without the package is this machine's own: it is put
# aside while the test installs and purges, and back afterwards.
environment=/etc/default/vyrmon
kept_environment=""
if [ -e "$environment" ]; then
  kept_environment=$(mktemp)
  mv "$environment" "$kept_environment"
fi
restore_environment() {
  if [ -n "$kept_environment" ]; then mv "$kept_environment" "$environment"; fi
}
trap restore_environment EXIT
instance=/var/lib/vyrmon/packagetest
dpkg -i "$deb" >/dev/null

for f in /usr/bin/VYRMonComSvc /usr/bin/VYRMonDataSvc /usr/bin/vyrmon-settings \
         /usr/share/vyrmon/www/index.html /usr/share/vyrmon/examples/monitorlist.json \
         /usr/share/vyrmon/examples/prometheus/vyrmon-alerts.yml \
         /usr/share/vyrmon/examples/grafana/vyrmon-dashboard.json \
         /usr/share/vyrmon/examples/grafana/vyrmon-provisioning.yml \
         /usr/lib/systemd/system/vyrmon-com@.service /usr/lib/systemd/system/vyrmon-data@.service \
         /usr/lib/sysusers.d/vyrmon.conf; do
  check "installed $f" test -e "$f"
done
check "user vyrmon exists" getent passwd vyrmon
check "user vyrmon is in dialout" bash -c "id -nG vyrmon | tr ' ' '\n' | grep -qx dialout"
check "instance root /var/lib/vyrmon exists" test -d /var/lib/vyrmon
check "units run the installed programs" \
  grep -q '^ExecStart=/usr/bin/VYRMonDataSvc -name %i -dir /var/lib/vyrmon/%i$' \
  /usr/lib/systemd/system/vyrmon-data@.service
if command -v systemd-analyze >/dev/null; then
  for unit in vyrmon-com@packagetest.service vyrmon-data@packagetest.service; do
    check "systemd-analyze verify $unit" systemd-analyze verify --man=no "$unit"
  done
fi
check "vyrmon-settings --help runs from /usr/bin" /usr/bin/vyrmon-settings --help

# The time locale of the graphs: German where the machine has it, else C.UTF-8,
# and nothing that would change how the services write numbers.
if locale -a | grep -qix 'de_DE\.utf-\{0,1\}8'; then time_locale=de_DE.UTF-8; else time_locale=C.UTF-8; fi
check "$environment sets LC_TIME=$time_locale" grep -qx "LC_TIME=$time_locale" "$environment"
check "$environment sets no other locale variable" bash -c "! grep -E '^(LANG|LANGUAGE|LC_ALL|LC_NUMERIC)=' '$environment'"
for unit in vyrmon-com@.service vyrmon-data@.service; do
  check "$unit reads $environment" grep -qx "EnvironmentFile=-$environment" "/usr/lib/systemd/system/$unit"
done
printf '# the administrator'"'"'s choice\nLC_TIME=POSIX\n' >"$environment"
dpkg -i "$deb" >/dev/null
check "an upgrade keeps the administrator's $environment" grep -qx "LC_TIME=POSIX" "$environment"
check "VYRMonDataSvc --help runs from /usr/bin" /usr/bin/VYRMonDataSvc --help

# The data of an instance outlives the package.
mkdir -p "$instance"
/usr/bin/vyrmon-settings set "$instance/settings.dat" WebServerPort=8080 >/dev/null

dpkg --purge vyrmon >/dev/null
check "package gone from dpkg" bash -c "! dpkg -s vyrmon"
for f in /usr/bin/VYRMonComSvc /usr/bin/vyrmon-settings /usr/share/vyrmon \
         /usr/lib/systemd/system/vyrmon-com@.service /usr/lib/sysusers.d/vyrmon.conf; do
  check "removed $f" test ! -e "$f"
done
check "instance data kept" test -f "$instance/settings.dat"
check "purge removed $environment" test ! -e "$environment"
rm -rf "$instance"
rmdir /var/lib/vyrmon 2>/dev/null || true

if [ "$failures" -ne 0 ]; then
  echo "package test: $failures check(s) failed" >&2
  exit 1
fi
echo "package test: passed"
