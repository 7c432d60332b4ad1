#!/usr/bin/env bash
# The com service's answer rate against nginx serving the same bytes, both
# closing every connection (the com service always does; nginx with
# keepalive_timeout 0), measured in one run with the same wrk settings.
#
#   bench/http_vs_nginx.sh [build-folder]          (default: build)
#
# VYRMON_BENCH_SECONDS (default 10), VYRMON_BENCH_CONNECTIONS (default 16),
# VYRMON_BENCH_THREADS (default 2), VYRMON_BENCH_NGINX_PORT (default 18097).
# The com service runs in simulation mode on its fixed port 9997, which
# must be free (integration tests use it too). nginx runs as this user from a
# temporary folder, in the foreground; nothing leaves this machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/${1:-build}/bin"
duration=${VYRMON_BENCH_SECONDS:-10}
conns=${VYRMON_BENCH_CONNECTIONS:-16}
threads=${VYRMON_BENCH_THREADS:-2}
nginx_port=${VYRMON_BENCH_NGINX_PORT:-18097}
for tool in wrk nginx curl; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup-deps.sh)" >&2; exit 1; }
done

source "$root/bench/lib.sh"
require_free_ports 9997 "$nginx_port"
chmod 755 "$work" # nginx's workers read the document

cp "$bin/VYRMonComSvc" "$work/"
cp "$root/examples/monitorlist.json" "$work/"
"$bin/vyrmon-settings" set "$work/settings.dat" "Comport=$work/boiler" \
  MonitorListe=3,8,10,11,12,15,75,102,27,16,28,17,22,23,7,40 ServiceComSimulation=true >/dev/null 2>&1
"$bin/vyrmon-controller" --link "$work/boiler" --quiet >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 50); do [ -e "$work/boiler" ] && break; sleep 0.1; done
"$work/VYRMonComSvc" 2>"$work/com.err" & pids+=($!)
wait_port 9997 || { cat "$work/com.err" >&2; exit 1; }
sleep 11 # the first simulation step: the document carries its sixteen values

mkdir -p "$work/www"
curl -s http://127.0.0.1:9997/ -o "$work/www/com.json"
cat >"$work/nginx.conf" <<CONF
user $(id -un) $(id -gn);
worker_processes auto;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx.err warn;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    location / { default_type application/json; try_files /com.json =404; }
  }
}
CONF
mkdir -p "$work/tmp"
nginx -e "$work/nginx.err" -p "$work" -c "$work/nginx.conf" & pids+=($!)
wait_port "$nginx_port" || { cat "$work/nginx.err" >&2; exit 1; }
if ! cmp -s <(curl -s "http://127.0.0.1:$nginx_port/") "$work/www/com.json"; then
  echo "nginx does not serve the com service's bytes" >&2; exit 1
fi

rate() { # label url -> requests per second; non-2xx answers and socket errors go to stderr
  local out; out=$(wrk -t"$threads" -c"$conns" -d"${duration}s" -H "Connection: close" "$2")
  grep -E 'Non-2xx|Socket errors' <<<"$out" | sed "s/^ */$1: /" >&2 || true
  awk '/Requests\/sec/ {print $2}' <<<"$out"
}
echo "wrk -t$threads -c$conns -d${duration}s -H 'Connection: close', $(stat -c %s "$work/www/com.json") bytes of JSON, $(nproc) cores"
com=$(rate "com service" http://127.0.0.1:9997/)
ngx=$(rate nginx "http://127.0.0.1:$nginx_port/")
printf 'com service  %10.0f req/s\nnginx        %10.0f req/s\nratio        %10.2f (com service / nginx)\n' \
  "$com" "$ngx" "$(awk -v a="$com" -v b="$ngx" 'BEGIN { print a / b }')"
