#!/usr/bin/env bash
# Load on both services over loopback with wrk: requests per second, p99
# latency and the service's resident memory while idle and under load.
#
#   bench/load.sh [build-folder]        (default: build)
#
# The com service runs in simulation mode (no serial device needed, the port
# is a pseudo terminal of vyrmon-controller); the data service serves a page
# with 20 placeholders and the catalogue JSON. Every run is bounded by wrk's
# duration; nothing leaves this machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/${1:-build}/bin"
duration=${VYRMON_BENCH_SECONDS:-10}
command -v wrk >/dev/null || { echo "wrk is missing (scripts/setup-deps.sh)" >&2; exit 1; }

source "$root/bench/lib.sh"


cp "$bin/VYRMonComSvc" "$bin/VYRMonDataSvc" "$work/"
cp "$root/examples/monitorlist.json" "$work/"
mkdir -p "$work/www"
{
  echo "<html><body><table>"
  for i in 3 8 10 11 12 15 75 102 27 16; do
    echo "<tr><td>#[Monitor($i)<name>]#</td><td>#[Monitor($i)<wert>]#</td></tr>"
  done
  echo "</table></body></html>"
} >"$work/www/index.html"
port=18090
"$bin/vyrmon-settings" set "$work/settings.dat" "Comport=$work/boiler" \
  MonitorListe=3,8,10,11,12,15,75,102,27,16,28,17,22,23,7,40 WebServerPort=$port ServiceComSimulation=true >/dev/null

"$bin/vyrmon-controller" --link "$work/boiler" --quiet >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 50); do [ -e "$work/boiler" ] && break; sleep 0.1; done
"$work/VYRMonComSvc" 2>"$work/com.err" & com=$!; pids+=($com)
"$work/VYRMonDataSvc" 2>"$work/data.err" & data=$!; pids+=($data)
wait_port 9997 && wait_port $port || { cat "$work"/*.err >&2; exit 1; }
sleep 12 # one simulation step and one poll, so the answers carry values

run() { # label pid url connections [extra wrk args]
  local label=$1 pid=$2 url=$3 conns=$4; shift 4
  local idle; idle=$(rss_kb "$pid")
  local out; out=$(wrk -t2 -c"$conns" -d"${duration}s" --latency "$@" "$url" &
                   sleep $((duration / 2)); rss_kb "$pid" >"$work/rss"; wait)
  local rps p99
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  local errors; errors=$(awk '/Non-2xx|Socket errors/ {printf "%s ", $0}' <<<"$out")
  printf '%-34s %4s conns  %10s req/s  p99 %8s  RSS idle %6s kB, loaded %6s kB  %s\n' \
    "$label" "$conns" "$rps" "$p99" "$idle" "$(cat "$work/rss")" "$errors"
}

echo "wrk ${duration}s per run, $(nproc) cores"
for c in 16 64; do
  run "com service, keep-alive client" $com http://127.0.0.1:9997/ $c
  run "com service, Connection: close" $com http://127.0.0.1:9997/ $c -H "Connection: close"
done
run "data service, page of 20 placeholders" $data http://127.0.0.1:$port/index.html 16
run "data service, catalogue JSON" $data http://127.0.0.1:$port/monitors.json 16
