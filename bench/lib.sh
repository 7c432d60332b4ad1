# Shared by the bench scripts (sourced): a work folder removed at exit with
# every process started into `pids`, and small port and memory helpers.

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
wait_port() { for _ in $(seq 100); do port_in_use "$1" && return 0; sleep 0.1; done; return 1; }
rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }

# require_free_ports PORT...: stops the bench when one is taken.
require_free_ports() {
  local p
  for p in "$@"; do
    if port_in_use "$p"; then echo "port $p is taken (ss -ltnp 'sport = $p')" >&2; exit 1; fi
  done
}

work=$(mktemp -d)
pids=()
bench_cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap bench_cleanup EXIT
