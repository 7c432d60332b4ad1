#!/usr/bin/env bash
# Graphs that ask for much: a year of history with the same monitor as 200
# curves (a catalogue of 256 monitors allows that many), first one request,
# then twenty at once while a page is asked for. Prints the data service's
# resident memory before, after the one and after the twenty, how each of the
# twenty was answered, and how long the page took meanwhile.
#
#   bench/graph_flood.sh [build-folder]      (default: build)
#
# The com service runs in simulation mode on its fixed port 9997, which must
# be free.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/${1:-build}/bin"
port=18097
[ -x "$bin/make_history" ] || { echo "$bin/make_history is missing (cmake --build ... --target make_history)" >&2; exit 1; }

source "$root/bench/lib.sh"
require_free_ports 9997 "$port"

cp -r "$root/www" "$work/www"
python3 - "$work/monitorlist.json" <<'PY'
import json, sys
sh = [{"Index": i, "Name": f"Monitor {i}", "Faktor": 1, "Einheit": 1} for i in range(256)]
json.dump({"SH": sh}, open(sys.argv[1], "w"))
PY
echo "writing a year of history of monitor 8 ..."
"$bin/make_history" "$work" 365 8 >/dev/null
"$bin/vyrmon-settings" set "$work/settings.dat" "Comport=$work/boiler" MonitorListe=8 \
  WebServerPort=$port ServiceComSimulation=true >/dev/null
"$bin/VYRMonComSvc" -dir "$work" 2>"$work/com.err" & pids+=($!)
"$bin/VYRMonDataSvc" -dir "$work" 2>"$work/data.err" & data=$!; pids+=($data)
wait_port 9997 && wait_port $port || { cat "$work"/*.err >&2; exit 1; }
sleep 2

curves=$(python3 -c 'print("-".join(["8"] * 200))')
start=$(date -d '365 days ago' '+%Y-%m-%d%%2000:00')
url="http://127.0.0.1:$port/g.vyr?Monitor=$curves&Width=800&Height=400&BackColor=clWhite&GraphColor=clRed&Max=100&PicType=png&Start=$start&End=now"

idle=$(rss_kb $data)
one=$(curl -s -o "$work/one.png" -w '%{http_code} %{time_total}s %{size_download} bytes' "$url")
after_one=$(rss_kb $data)
for i in $(seq 20); do
  curl -s -o /dev/null -w '%{http_code} %{time_total}s\n' "$url" >"$work/flood.$i" &
done
sleep 0.2
page=$(curl -s -o /dev/null -m 5 -w '%{http_code} %{time_total}s' "http://127.0.0.1:$port/index.html")
for i in $(seq 20); do while [ ! -s "$work/flood.$i" ]; do sleep 0.1; done; done
after_flood=$(rss_kb $data)

echo "one request of 200 curves over 365 days: $one"
echo "twenty at once:"
cat "$work"/flood.* | awk '{n[$1]++; if ($2+0 > max) max = $2+0} END {for (c in n) printf "  %d answered %s\n", n[c], c; printf "  slowest %.2fs\n", max}'
echo "a page meanwhile: $page"
echo "data service RSS: idle ${idle} KB, after one ${after_one} KB, after twenty ${after_flood} KB"
