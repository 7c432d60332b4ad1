#!/usr/bin/env bash
# Both services under a long mixed load, then a quiet spell: 16 connections
# on the data service rotate over a page, the catalogue, an 800x400 PNG graph
# of a month of history (4 h, 28 h or 5 days in turn) and the values JSON, 8
# more ask the com service for its JSON, every answer on its own connection.
# Meanwhile one more person opens the page: one request a second from
# another client address (127.0.0.2), over the same four in turn. Samples
# the resident memory of both every few seconds and prints start, peak, end
# of load and after the quiet spell; counts the data service's answers by
# status and the probe requests that did not get 200.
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
page="/index.html"
catalogue="/monitors.json"
values="/v.vyr?Format=json&Monitor=8-10-12"
graphs=("/g.vyr?Monitor=8-10-12&$graph&Start=-14400" "/g.vyr?Monitor=8-10-12&$graph&Start=-100800"
        "/g.vyr?Monitor=8-10-12&$graph&Start=-432000")
# Every answer is counted by its status (each wrk thread counts its own; done
# adds them up).
cat >"$work/mix.lua" <<LUA
local paths = {
  "$page", "$catalogue", "${graphs[0]}", "$values",
  "$page", "$catalogue", "${graphs[1]}", "$values",
  "$page", "$catalogue", "${graphs[2]}", "$values",
}
local threads = {}
function setup(thread) table.insert(threads, thread) end
local i = 0
statuses = {}
request = function()
  i = i + 1
  return wrk.format("GET", paths[(i % #paths) + 1], { ["Connection"] = "close" })
end
response = function(status) statuses[status] = (statuses[status] or 0) + 1 end
function done()
  local total = {}
  for _, thread in ipairs(threads) do
    for status, n in pairs(thread:get("statuses")) do total[status] = (total[status] or 0) + n end
  end
  for status, n in pairs(total) do io.write(string.format("status %d %d\n", status, n)) end
end
LUA

# The probe: one request a second from 127.0.0.2 (the server serves client
# addresses in turn), page, catalogue, graph and values in turn; a request
# that gets no 200 within 10 s has failed.
probe() {
  local targets=("$page" "$catalogue" "${graphs[0]}" "$values") n=0
  while kill -0 "$1" 2>/dev/null; do
    curl -s -o /dev/null -m 10 --interface 127.0.0.2 -w '%{http_code} %{time_total}\n' \
      "http://127.0.0.1:$port${targets[n % 4]}" >>"$work/probe.txt" || true
    n=$((n + 1))
    sleep 1
  done
}

start_com=$(rss_kb $com); start_data=$(rss_kb $data)
peak_com=$start_com; peak_data=$start_data
echo "soak: ${seconds}s of load, then ${idle}s quiet; RSS of both services every 5 s"
wrk -t2 -c16 -d"${seconds}s" -s "$work/mix.lua" "http://127.0.0.1:$port/" >"$work/wrk-data.txt" &
load1=$!
wrk -t2 -c8 -d"${seconds}s" -H "Connection: close" http://127.0.0.1:9997/ >"$work/wrk-com.txt" &
load2=$!
probe $load1 &
prober=$!
began=$(date +%s)
while kill -0 $load1 2>/dev/null || kill -0 $load2 2>/dev/null; do
  sleep 5
  c=$(rss_kb $com); d=$(rss_kb $data)
  ((c > peak_com)) && peak_com=$c
  ((d > peak_data)) && peak_data=$d
  printf '  %5ss  com %7s kB  data %7s kB\n' $(($(date +%s) - began)) "$c" "$d"
done
wait $load1 $load2 || true
wait $prober || true
end_com=$(rss_kb $com); end_data=$(rss_kb $data)
sleep "$idle"
idle_com=$(rss_kb $com); idle_data=$(rss_kb $data)

for f in data com; do
  echo "wrk ($f service):"
  grep -E 'Requests/sec|requests in|Non-2xx|Socket errors' "$work/wrk-$f.txt" | sed 's/^/  /'
done
echo "data service answers by status:"
awk '$1 == "status" {printf "  %s: %d\n", $2, $3}' "$work/wrk-data.txt" | sort
awk '$1 == "status" {all += $3; if ($2 != 200) other += $3}
     END {printf "  not 200: %d of %d (%.2f %%)\n", other, all, all ? 100 * other / all : 0}' "$work/wrk-data.txt"
awk '{n++; if ($1 != "200") failed++; if ($2 + 0 > slowest) slowest = $2 + 0}
     END {printf "probe (127.0.0.2, one a second): %d of %d failed, slowest %.3f s\n", failed, n, slowest}' \
  "$work/probe.txt"
printf '%-14s %10s %10s %10s %12s\n' "RSS kB" start peak "end" "after ${idle}s"
printf '%-14s %10s %10s %10s %12s\n' "com service" "$start_com" "$peak_com" "$end_com" "$idle_com"
printf '%-14s %10s %10s %10s %12s\n' "data service" "$start_data" "$peak_data" "$end_data" "$idle_data"
if grep -q . "$work/data.err" "$work/com.err"; then
  echo "log lines (warnings and errors, first 10 of each):"
  grep -E '^<[34]>|refused|failed|error' "$work/com.err" | head -10 | sed 's/^/  com: /' || true
  grep -E '^<[34]>|refused|failed|error' "$work/data.err" | head -10 | sed 's/^/  data: /' || true
fi
