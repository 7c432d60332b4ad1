#!/usr/bin/env bash
# Memory of both services under a long mixed load: pages, JSON and graphs of
# a month of history from the data service, JSON from the com service (16
# connections in all, every answer on its own connection), then a quiet
# spell. Samples the resident memory of both every few seconds and prints
# start, peak, end of load and after the quiet spell.
#
#   bench/soak.sh [SECONDS [build-folder]]     (default: 600 s, build)
#
# VYRMON_SOAK_IDLE (default 60) is the quiet spell in seconds. The com
# service runs in simulation mode on its fixed port 9997, which must be free.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
bin="$root/${2:-build}/bin"
idle=${VYRMON_SOAK_IDLE:-60}
port=18096
command -v wrk >/dev/null || { echo "wrk is missing (scripts/setup-deps.sh)" >&2; exit 1; }
[ -x "$bin/make_history" ] || { echo "$bin/make_history is missing (cmake --build ... --target make_history)" >&2; exit 1; }

source "$root/bench/lib.sh"
require_free_ports 9997 "$port"

cp "$bin/VYRMonComSvc" "$bin/VYRMonDataSvc" "$work/"
cp "$root/examples/monitorlist.json" "$work/"
cp -r "$root/www" "$work/www"
"$bin/make_history" "$work" 30 8 10 12 >/dev/null
"$bin/vyrmon-settings" set "$work/settings.dat" "Comport=$work/boiler" \
  MonitorListe=3,8,10,11,12,15,75,102,27,16,28,17,22,23,7,40 WebServerPort=$port ServiceComSimulation=true >/dev/null
"$bin/vyrmon-controller" --link "$work/boiler" --quiet >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 50); do [ -e "$work/boiler" ] && break; sleep 0.1; done
"$work/VYRMonComSvc" 2>"$work/com.err" & com=$!; pids+=($com)
"$work/VYRMonDataSvc" 2>"$work/data.err" & data=$!; pids+=($data)
wait_port 9997 && wait_port $port || { cat "$work"/*.err >&2; exit 1; }
sleep 2

graph="Width=800&Height=400&BackColor=clWhite&GraphColor=clRed-clBlue-clGreen&Max=100&Legend=1&PicType=png&End=now"
cat >"$work/mix.lua" <<LUA
local paths = {
  "/index.html", "/monitors.json", "/v.vyr?Format=json&Monitor=8-10-12",
  "/g.vyr?Monitor=8-10-12&$graph&Start=-14400",
  "/index.html", "/monitors.json",
  "/g.vyr?Monitor=8-10-12&$graph&Start=-100800",
  "/index.html", "/v.vyr?Format=json&Monitor=8-10-12&Start=-100800",
  "/g.vyr?Monitor=8-10-12&$graph&Start=-432000&PicType=jpg",
}
local i = 0
request = function()
  i = i + 1
  return wrk.format("GET", paths[(i % #paths) + 1], { ["Connection"] = "close" })
end
LUA

start_com=$(rss_kb $com); start_data=$(rss_kb $data)
peak_com=$start_com; peak_data=$start_data
echo "soak: ${seconds}s of load, then ${idle}s quiet; RSS of both services every 5 s"
wrk -t2 -c12 -d"${seconds}s" -s "$work/mix.lua" "http://127.0.0.1:$port/" >"$work/wrk-data.txt" &
load1=$!
wrk -t1 -c4 -d"${seconds}s" -H "Connection: close" http://127.0.0.1:9997/ >"$work/wrk-com.txt" &
load2=$!
began=$(date +%s)
while kill -0 $load1 2>/dev/null || kill -0 $load2 2>/dev/null; do
  sleep 5
  c=$(rss_kb $com); d=$(rss_kb $data)
  ((c > peak_com)) && peak_com=$c
  ((d > peak_data)) && peak_data=$d
  printf '  %5ss  com %7s kB  data %7s kB\n' $(($(date +%s) - began)) "$c" "$d"
done
wait $load1 $load2 || true
end_com=$(rss_kb $com); end_data=$(rss_kb $data)
sleep "$idle"
idle_com=$(rss_kb $com); idle_data=$(rss_kb $data)

for f in data com; do
  echo "wrk ($f service):"
  grep -E 'Requests/sec|requests in|Non-2xx|Socket errors' "$work/wrk-$f.txt" | sed 's/^/  /'
done
printf '%-14s %10s %10s %10s %12s\n' "RSS kB" start peak "end" "after ${idle}s"
printf '%-14s %10s %10s %10s %12s\n' "com service" "$start_com" "$peak_com" "$end_com" "$idle_com"
printf '%-14s %10s %10s %10s %12s\n' "data service" "$start_data" "$peak_data" "$end_data" "$idle_data"
if grep -q . "$work/data.err" "$work/com.err"; then
  echo "log lines (warnings and errors, first 10 of each):"
  grep -E '^<[34]>|refused|failed|error' "$work/com.err" | head -10 | sed 's/^/  com: /' || true
  grep -E '^<[34]>|refused|failed|error' "$work/data.err" | head -10 | sed 's/^/  data: /' || true
fi
