#!/usr/bin/env bash
# Runs the whole system on this machine: the boiler-controller emulator on a
# pseudo terminal, the com service on it, and the data service with the web
# site, which starts with a week of history from the emulator's boiler model.
# Ctrl-C stops everything.
#
#   scripts/demo.sh              with the controller emulator's boiler
#   scripts/demo.sh --simulate   with the com service's own simulated values
#   scripts/demo.sh --curves     the emulator's simple curves instead of the boiler
#   scripts/demo.sh --seed N     another boiler week (default 1)
#   scripts/demo.sh --port N     web site on port N (default: 8080 or the next free one)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

simulate=false
values=(--seed 1)
port=""
while [ $# -gt 0 ]; do
  case "$1" in
    --simulate) simulate=true ;;
    --curves) values+=(--curves) ;;
    --seed) values+=(--seed "$2"); shift ;;
    --port) port="$2"; shift ;;
    -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done

scripts/setup-deps.sh --build-only
cmake -S "$root" -B "$root/build" >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target VYRMonComSvc VYRMonDataSvc vyrmon-settings vyrmon-controller

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
if [ -z "$port" ]; then
  port=8080
  while port_in_use "$port"; do port=$((port + 1)); done
fi
if port_in_use 9997; then
  echo "demo: port 9997 is taken; is another com service running? (ss -ltnp 'sport = 9997')" >&2
  exit 1
fi

run="$root/demo-run"
mkdir -p "$run/Log"
cp "$root/build/bin/VYRMonComSvc" "$root/build/bin/VYRMonDataSvc" "$run/"
cp "$root/examples/monitorlist.json" "$run/monitorlist.json"
rm -rf "$run/www"
cp -r "$root/www" "$run/www"
rm -f "$run/settings.dat"
"$root/build/bin/vyrmon-settings" set "$run/settings.dat" \
  "Comport=$run/boiler" \
  MonitorListe=3,8,10,11,12,15,75,102,27,16,28,17,22,23,7,40 \
  "WebServerPort=$port" \
  "ServiceComSimulation=$simulate"

# A week of history, written by the emulator's model before the data service
# starts (it takes today's files over and logs on). The demo's history is
# made afresh each time; the controller's messages in Log/Messages stay.
rm -rf "$run/Log/Monitor"
"$root/build/bin/vyrmon-controller" --write-history "$run" --days 7 "${values[@]}"

pids=()
stop_all() {
  trap - INT TERM EXIT
  echo
  echo "demo: stopping"
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM "${pids[$i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_all INT TERM EXIT

"$root/build/bin/vyrmon-controller" --link "$run/boiler" --interval 2 --quiet "${values[@]}" \
  >"$run/controller.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "$run/boiler" ] && break; sleep 0.1; done
[ -e "$run/boiler" ] || { echo "demo: the controller emulator did not start, see $run/controller.log" >&2; exit 1; }

"$run/VYRMonComSvc" >"$run/comsvc.log" 2>&1 &
pids+=($!)
"$run/VYRMonDataSvc" >"$run/datasvc.log" 2>&1 &
pids+=($!)

cat <<TEXT

VYR-Mon demo is running ($([ "$simulate" = true ] && echo "simulated values" || echo "controller emulator on $run/boiler")).

  Dashboard:       http://127.0.0.1:$port/
  Catalogue JSON:  http://127.0.0.1:$port/monitors.json
  Com service:     http://127.0.0.1:9997/

The graphs show the last week at once (every range button); live values
appear within about ten seconds. Files and logs are in $run.
Press Ctrl-C to stop.
TEXT

wait -n "${pids[@]}" || true
echo "demo: a process ended; see the logs in $run" >&2
