#!/usr/bin/env bash
# One PNG graph of 800 x 400 for a day, a week and 30 days, end to end over
# HTTP from a running data service, against `rrdtool graph` drawing the same
# samples (3 monitors, 10-second samples) from an RRD, in the same run.
#
#   bench/graph_vs_rrdtool.sh [build-folder] [runs]   (defaults: build 7)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/${1:-build}/bin"
runs=${2:-7}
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

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
time_ms() { local t0 t1; t0=$(date +%s%N); "$@" >/dev/null; t1=$(date +%s%N); echo $(((t1 - t0) / 1000000)); }

now=$(date +%s)
printf '%-8s %12s %12s %8s\n' range "vyrmon ms" "rrdtool ms" ratio
for range in day:86400:-14400 week:604800:-100800 30days:2592000:-432000; do
  IFS=: read -r name seconds steps <<<"$range"
  url="http://127.0.0.1:$port/g.vyr?Monitor=8-10-12&Width=800&Height=400&BackColor=clWhite&GraphColor=clRed-clBlue-clGreen&Max=100&Legend=1&PicType=png&Start=$steps&End=now"
  curl -sf -o "$work/$name.png" "$url"
  ours=$(for _ in $(seq "$runs"); do time_ms curl -sf -o /dev/null "$url"; done | median)
  rrd() {
    rrdtool graph "$work/$name-rrd.png" --start $((now - seconds)) --end "$now" -w 800 -h 400 --full-size-mode --lower-limit 0 --upper-limit 100 --rigid \
      DEF:a="$work/boiler.rrd":m8:AVERAGE LINE1:a#FF0000:Kessel \
      DEF:b="$work/boiler.rrd":m10:AVERAGE LINE1:b#0000FF:Vorlauf \
      DEF:c="$work/boiler.rrd":m12:AVERAGE LINE1:c#00FF00:Warmwasser
  }
  theirs=$(for _ in $(seq "$runs"); do time_ms rrd; done | median)
  printf '%-8s %12s %12s %8s\n' "$name" "$ours" "$theirs" "$(awk -v a="$ours" -v b="$theirs" 'BEGIN {printf "%.2f", a / b}')"
done
if [ -n "${VYRMON_KEEP_PNG:-}" ]; then cp "$work"/*.png "$VYRMON_KEEP_PNG"/; fi
