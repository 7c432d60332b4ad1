#!/usr/bin/env bash
# Browser test: starts the demo (controller emulator, both services, web site,
# a week of history) with a few of the controller's messages in its history,
# drives its dashboard in Debian's Chromium through playwright-core, and takes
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
cleanup() {
  # A background job of a script ignores SIGINT: stop the demo with SIGTERM.
  kill -TERM "$demo" 2>/dev/null || true
  wait "$demo" 2>/dev/null || true
  rm -f "$log"
}
trap cleanup EXIT

for _ in $(seq 300); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  if ! kill -0 "$demo" 2>/dev/null; then cat "$log" >&2; exit 1; fi
  sleep 1
done

# The test pauses the com service itself (SIGUSR1) to see the dashboard's warning.
com_pid=$(pgrep -f "^$root/demo-run/VYRMonComSvc" | head -n 1 || true)
# and makes the controller emulator send a message at once (SIGUSR2).
controller_pid=$(pgrep -f "^$root/build/bin/vyrmon-controller --link $root/demo-run/boiler" | head -n 1 || true)

status=0
VYRMON_COM_PID="$com_pid" VYRMON_CONTROLLER_PID="$controller_pid" VYRMON_URL="http://127.0.0.1:$port/" VYRMON_SCREENSHOT="${VYRMON_SCREENSHOT:-}" \
  VYRMON_PICTURES="${VYRMON_PICTURES-$root/docs}" node "$here/dashboard.test.mjs" || status=$?
if [ $status -ne 0 ]; then
  echo "--- demo output" >&2
  cat "$log" >&2
fi
exit $status
