#!/usr/bin/env bash
# One PNG graph of 800 x 400 for a day, a week, 30 days and 365 days, end to
# end over HTTP from a running data service, against `rrdtool graph` drawing
# the same samples (3 monitors, 10-second samples) from an RRD in one
# long-lived `rrdtool -` process, in the same run (graph_vs_rrdtool.py times
# both). The RRD holds the archives collectd creates by default for a
# 10-second interval (AVERAGE, MIN and MAX of RRARows 1200 over the
# RRATimespans of an hour, a day, a week, a month and a year), the way most
# rrdtool users keep such data. Use a Release build.
#
#   bench/graph_vs_rrdtool.sh [build-folder] [runs]   (defaults: build 15)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/${1:-build}/bin"
runs=${2:-15}
command -v rrdtool >/dev/null || { echo "rrdtool is missing (scripts/setup-deps.sh)" >&2; exit 1; }

work=$(mktemp -d)
svc=""
cleanup() { [ -n "$svc" ] && kill -TERM "$svc" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

echo "making 366 days of samples of monitors 8, 10, 12 ..."
"$bin/make_history" "$work" 366 8 10 12 >"$work/samples.txt"
start=$(head -1 "$work/samples.txt" | cut -d: -f1)

# collectd's rra_get: for each timespan, at least RRARows steps; the first
# archive one step per row, the others floor(span / (rows * step)) steps per
# row and ceil(span / (steps per row * step)) rows; xff 0.1.
step=10 rows=1200 rras=() per_row=0
for span in 3600 86400 604800 2678400 31622400; do
  [ $((span / step)) -lt $rows ] && span=$((step * rows))
  if [ $per_row -eq 0 ]; then per_row=1; else per_row=$((span / (rows * step))); fi
  count=$(((span + per_row * step - 1) / (per_row * step)))
  for cf in AVERAGE MIN MAX; do rras+=("RRA:$cf:0.1:$per_row:$count"); done
done
echo "rrd archives: ${rras[*]}"
rrdtool create "$work/boiler.rrd" --start $((start - 10)) --step $step \
  DS:m8:GAUGE:20:U:U DS:m10:GAUGE:20:U:U DS:m12:GAUGE:20:U:U "${rras[@]}"
echo "feeding rrdtool ..."
xargs -n 5000 rrdtool update "$work/boiler.rrd" <"$work/samples.txt"

cp "$bin/VYRMonDataSvc" "$work/"
port=18095
"$bin/vyrmon-settings" set "$work/settings.dat" WebServerPort=$port >/dev/null
printf '{"SH":[{"Index":8,"Name":"Kessel","Faktor":1,"Einheit":1},{"Index":10,"Name":"Vorlauf","Faktor":1,"Einheit":1},{"Index":12,"Name":"Warmwasser","Faktor":1,"Einheit":1}]}' >"$work/monitorlist.json"
"$work/VYRMonDataSvc" 2>"$work/data.err" & svc=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done

python3 "$root/bench/graph_vs_rrdtool.py" "$port" "$work/boiler.rrd" "$work" "$(date +%s)" "$runs"
if [ -n "${VYRMON_KEEP_PNG:-}" ]; then cp "$work"/*.png "$work"/*.svg "$VYRMON_KEEP_PNG"/; fi
