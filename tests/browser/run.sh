#!/usr/bin/env bash
# Browser test: starts the demo (controller emulator, both services, web site,
# a week of history) with a few of the controller's messages in its history,
# and a second data service on the same com service whose catalogue cannot be
# read as it is, drives their dashboards in Debian's Chromium through
# playwright-core, and takes
# the README's pictures of it (docs/dashboard.png, docs/dashboard-phone.png;
# VYRMON_PICTURES names another folder, an empty one takes none).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ ! -x /usr/bin/chromium ]; then
  echo "browser test: /usr/bin/chromium is missing (scripts/setup-deps.sh installs it)" >&2
  exit 1
fi
if [ ! -d "$here/node_modules/playwright-core" ]; then
  (cd "$here" && npm install --no-audit --no-fund --silent)
fi

port=18080
while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done

# The controller's messages the dashboard shows, in place before the data
# service starts (the demo keeps its Log/ from run to run).
rm -rf "$root/demo-run/Log/Messages"
node "$here/messages.mjs" "$root/demo-run"

log=$(mktemp)
"$root/scripts/demo.sh" --port "$port" >"$log" 2>&1 &
demo=$!
broken=$(mktemp -d)
broken_data=""
cleanup() {
  # A background job of a script ignores SIGINT: stop the demo with SIGTERM.
  if [ -n "$broken_data" ]; then kill -TERM "$broken_data" 2>/dev/null || true; wait "$broken_data" 2>/dev/null || true; fi
  kill -TERM "$demo" 2>/dev/null || true
  wait "$demo" 2>/dev/null || true
  rm -f "$log"
  rm -rf "$broken"
}
trap cleanup EXIT

for _ in $(seq 300); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  if ! kill -0 "$demo" 2>/dev/null; then cat "$log" >&2; exit 1; fi
  sleep 1
done

# The second data service: the demo's catalogue without monitor 8, broken off
# by an entry that is no monitor (the service runs on with those before it).
broken_port=$((port + 1))
while (exec 3<>"/dev/tcp/127.0.0.1/$broken_port") 2>/dev/null; do broken_port=$((broken_port + 1)); done
cp -r "$root/www" "$broken/www"
python3 - "$root/examples/monitorlist.json" "$broken/monitorlist.json" <<'PY'
import json, sys
catalogue = json.load(open(sys.argv[1], encoding="cp1252"))
catalogue["SH"] = [m for m in catalogue["SH"] if m["Index"] != 8] + ["no monitor"]
json.dump(catalogue, open(sys.argv[2], "w", encoding="utf-8"), ensure_ascii=False, indent=1)
PY
"$root/build/bin/vyrmon-settings" set "$broken/settings.dat" "WebServerPort=$broken_port" \
  MonitorListe=3,8,10,11,12,15,75,102,27,16,28,17,22,23,7,40 >/dev/null
"$root/build/bin/VYRMonDataSvc" -dir "$broken" >"$broken/datasvc.log" 2>&1 &
broken_data=$!
for _ in $(seq 30); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$broken_port") 2>/dev/null; then break; fi
  sleep 1
done

# The test pauses the com service itself (SIGUSR1) to see the dashboard's warning.
com_pid=$(pgrep -f "^$root/demo-run/VYRMonComSvc" | head -n 1 || true)
# and makes the controller emulator send a message at once (SIGUSR2).
controller_pid=$(pgrep -f "^$root/build/bin/vyrmon-controller --link $root/demo-run/boiler" | head -n 1 || true)

status=0
VYRMON_COM_PID="$com_pid" VYRMON_CONTROLLER_PID="$controller_pid" VYRMON_URL="http://127.0.0.1:$port/" \
  VYRMON_BROKEN_URL="http://127.0.0.1:$broken_port/" VYRMON_SCREENSHOT="${VYRMON_SCREENSHOT:-}" \
  VYRMON_PICTURES="${VYRMON_PICTURES-$root/docs}" node "$here/dashboard.test.mjs" || status=$?
if [ $status -ne 0 ]; then
  echo "--- demo output" >&2
  cat "$log" >&2
  echo "--- the second data service's output" >&2
  cat "$broken/datasvc.log" >&2
fi
exit $status
