#!/usr/bin/env bash
# One PNG graph of 800 x 400 for a day, a week and 30 days, end to end over
# HTTP from a running data service, against `rrdtool graph` drawing the same
# samples (3 monitors, 10-second samples) from an RRD in one long-lived
# `rrdtool -` process, in the same run (graph_vs_rrdtool.py times both).
# Use a Release build.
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

echo "making 30 days of samples of monitors 8, 10, 12 ..."
"$bin/make_history" "$work" 30 8 10 12 >"$work/samples.txt"
start=$(head -1 "$work/samples.txt" | cut -d: -f1)
rrdtool create "$work/boiler.rrd" --start $((start - 10)) --step 10 \
  DS:m8:GAUGE:20:U:U DS:m10:GAUGE:20:U:U DS:m12:GAUGE:20:U:U RRA:AVERAGE:0.5:1:270000
xargs -n 2000 rrdtool update "$work/boiler.rrd" <"$work/samples.txt"

cp "$bin/VYRMonDataSvc" "$work/"
port=18095
"$bin/vyrmon-settings" set "$work/settings.dat" WebServerPort=$port >/dev/null
printf '{"SH":[{"Index":8,"Name":"Kessel","Faktor":1,"Einheit":1},{"Index":10,"Name":"Vorlauf","Faktor":1,"Einheit":1},{"Index":12,"Name":"Warmwasser","Faktor":1,"Einheit":1}]}' >"$work/monitorlist.json"
"$work/VYRMonDataSvc" 2>"$work/data.err" & svc=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done

python3 "$root/bench/graph_vs_rrdtool.py" "$port" "$work/boiler.rrd" "$work" "$(date +%s)" "$runs"
if [ -n "${VYRMON_KEEP_PNG:-}" ]; then cp "$work"/*.png "$work"/*.svg "$VYRMON_KEEP_PNG"/; fi
