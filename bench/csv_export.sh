#!/usr/bin/env bash
# The CSV export of a long range: a year of history of sixteen monitors (the
# demo's catalogue) downloaded as one .csv document, once at full speed, then
# as hour rows (Rows=hour) twice (the first makes and writes the days'
# summaries, the second reads them), and once by a client that reads slowly
# for a while. Prints the data service's resident memory before, the most it
# used during each download (sampled every 0.1 s) and after, and each
# download's time and size.
#
#   bench/csv_export.sh [build-folder] [days]      (default: build 365)
#
# Writing the history takes a few minutes and about 2 GB below a temporary
# folder (removed at the end). The com service runs in simulation mode on its
# fixed port 9997, which must be free.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/${1:-build}/bin"
days=${2:-365}
port=18098
monitors=(3 8 10 11 12 15 75 102 27 16 28 17 22 23 7 40)
for p in make_history VYRMonDataSvc VYRMonComSvc vyrmon-settings; do
  [ -x "$bin/$p" ] || { echo "$bin/$p is missing (cmake --build ... --target $p)" >&2; exit 1; }
done

source "$root/bench/lib.sh"
require_free_ports 9997 "$port"

cp -r "$root/www" "$work/www"
cp "$root/examples/monitorlist.json" "$work/monitorlist.json"
echo "writing $days days of history of ${#monitors[@]} monitors ..."
"$bin/make_history" "$work" "$days" "${monitors[@]}" >/dev/null
echo "history: $(du -sh "$work/Log/Monitor" | cut -f1) in $(ls "$work/Log/Monitor" | wc -l) day files"
list=$(IFS=,; echo "${monitors[*]}")
"$bin/vyrmon-settings" set "$work/settings.dat" "Comport=$work/boiler" MonitorListe="$list" \
  WebServerPort=$port ServiceComSimulation=true >/dev/null
"$bin/VYRMonComSvc" -dir "$work" 2>"$work/com.err" & pids+=($!)
"$bin/VYRMonDataSvc" -dir "$work" 2>"$work/data.err" & data=$!; pids+=($data)
wait_port 9997 && wait_port $port || { cat "$work"/*.err >&2; exit 1; }
sleep 2

columns=$(IFS=-; echo "${monitors[*]}")
start=$(date -d "$((days - 1)) days ago" '+%Y-%m-%d%%2000:00')
url="http://127.0.0.1:$port/history.csv?Monitor=$columns&Start=$start&End=now"

# download NAME URL CURL-ARGS...: runs curl in the background and samples the
# RSS until it ends; prints the result line.
download() {
  local name=$1 url=$2; shift 2
  curl -s -o "$work/$name.csv" -w '%{http_code} %{time_total}s %{size_download} bytes' "$@" "$url" \
    >"$work/$name.result" 2>/dev/null &
  local curl=$! most=0 now
  while kill -0 $curl 2>/dev/null; do
    now=$(rss_kb $data); [ "$now" -gt "$most" ] && most=$now
    sleep 0.1
  done
  wait $curl || true
  echo "$name: $(cat "$work/$name.result"), data service RSS at most ${most} KB during it"
}

before=$(rss_kb $data)
echo "data service RSS before: ${before} KB"
download full "$url"
echo "  rows: $(($(wc -l <"$work/full.csv") - 1)), first: $(sed -n 2p "$work/full.csv" | cut -c1-60)…"
rm -f "$work/full.csv"
download hour "$url&Rows=hour"
download hour-again "$url&Rows=hour"
echo "  rows: $(($(wc -l <"$work/hour-again.csv") - 1)), first: $(sed -n 2p "$work/hour-again.csv" | cut -c1-60)…"
# Today's hours grow with the polls; the past ones are the same from the samples and the summaries.
today=$(date +%F)
cmp -s <(grep -v "^${today}T" "$work/hour.csv") <(grep -v "^${today}T" "$work/hour-again.csv") ||
  echo "  the two hour downloads differ before today" >&2
rm -f "$work/hour.csv" "$work/hour-again.csv"
download slow "$url" --limit-rate 2M -m 10
rm -f "$work/slow.csv"
sleep 1
echo "data service RSS after: $(rss_kb $data) KB"
