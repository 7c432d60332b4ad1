#!/usr/bin/env python3
"""The data service's /metrics, checked by promtool and scraped by a real
Prometheus on loopback: the series it stores equal the service's JSON."""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

BIN = sys.argv[1]
SOURCE = sys.argv[2]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(url, timeout=5):
    with urllib.request.urlopen(url, timeout=timeout) as answer:
        return answer.read().decode("utf-8", errors="replace")


def wait_for(what, check, seconds):
    deadline = time.monotonic() + seconds
    last = None
    while time.monotonic() < deadline:
        try:
            result = check()
            if result:
                return result
        except Exception as error:  # not up yet
            last = error
        time.sleep(0.5)
    raise AssertionError(f"timed out waiting for {what} (last error: {last})")


def monitor_values(metrics_text):
    values = {}
    for line in metrics_text.splitlines():
        if line.startswith("vyrmon_monitor_value{"):
            labels, value = line.rsplit(" ", 1)
            index = labels.split('index="', 1)[1].split('"', 1)[0]
            values[index] = float(value)
    return values


def port_taken(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def main():
    assert not port_taken(9997), "port 9997 is taken by another com service (ss -ltnp 'sport = 9997')"
    work = tempfile.mkdtemp(prefix="vyr_prometheus_")
    processes = []
    try:
        web_port, prom_port = free_port(), free_port()
        shutil.copy(os.path.join(SOURCE, "examples", "monitorlist.json"), work)
        shutil.copytree(os.path.join(SOURCE, "www"), os.path.join(work, "www"))
        subprocess.run([os.path.join(BIN, "vyrmon-settings"), "set", os.path.join(work, "settings.dat"),
                        "ServiceComSimulation=true", f"WebServerPort={web_port}",
                        "MonitorListe=3,8,10,11,12,15,75,102,27,16,28,17,22,23,7,40",
                        # Simulated values; the line is still watched (and missing).
                        f"Comport={work}/boiler"],
                       check=True, stdout=subprocess.DEVNULL)
        env = {k: v for k, v in os.environ.items() if k != "NOTIFY_SOCKET"}
        for program in ("VYRMonComSvc", "VYRMonDataSvc"):
            log = open(os.path.join(work, program + ".log"), "w")
            processes.append(subprocess.Popen([os.path.join(BIN, program), "-dir", work],
                                              stdout=log, stderr=log, env=env))
        base = f"http://127.0.0.1:{web_port}"

        metrics = wait_for("monitor values in /metrics",
                           lambda: (lambda t: t if monitor_values(t) else None)(get(base + "/metrics")), 60)
        check = subprocess.run(["promtool", "check", "metrics"], input=metrics.encode(),
                               capture_output=True)
        assert check.returncode == 0, f"promtool check metrics: {check.stdout!r} {check.stderr!r}"
        assert 'vyrmon_polls_total{result="success"}' in metrics, metrics

        config = os.path.join(work, "prometheus.yml")
        with open(config, "w") as f:
            f.write(f"""global:
  scrape_interval: 1s
scrape_configs:
  - job_name: vyrmon
    static_configs:
      - targets: ['127.0.0.1:{web_port}']
""")
        log = open(os.path.join(work, "prometheus.log"), "w")
        processes.append(subprocess.Popen(
            ["prometheus", f"--config.file={config}", f"--storage.tsdb.path={work}/tsdb",
             f"--web.listen-address=127.0.0.1:{prom_port}"], stdout=log, stderr=log))
        api = f"http://127.0.0.1:{prom_port}/api/v1/query?query="

        def stored():
            answer = json.loads(get(api + urllib.parse.quote("vyrmon_monitor_value")))
            return {r["metric"]["index"]: (r["metric"], float(r["value"][1]))
                    for r in answer["data"]["result"]}

        wait_for("the first scrape in Prometheus", stored, 60)

        # The values change with every poll (every 10 s); a scrape lags by at
        # most a second, so a few tries find both sides on the same poll.
        mismatch = None
        for _ in range(20):
            catalogue = json.loads(get(base + "/monitors.json"))["SH"]
            series = stored()
            expected = {str(m["Index"]): m for m in catalogue}
            mismatch = None
            for index, (labels, value) in series.items():
                monitor = expected.get(index)
                if monitor is None or labels["name"] != monitor["Name"]:
                    mismatch = f"series {labels} has no such monitor in the JSON"
                    break
                if abs(value - monitor["Realwert"]) > 1e-6 * max(1.0, abs(value)):
                    mismatch = f"monitor {index}: Prometheus {value}, JSON {monitor['Realwert']}"
                    break
            if mismatch is None and len(series) == 16:
                break
            mismatch = mismatch or f"{len(series)} series instead of 16"
            time.sleep(1.5)
        assert mismatch is None, mismatch

        get(base + "/graph.vyr?Monitor=8&Width=200&Height=100&BackColor=clWhite&GraphColor=clRed&Max=100&PicType=png")
        get(base + "/index.html")
        counted = get(base + "/metrics")
        for line in ('vyrmon_http_requests_total{kind="catalogue",code="200"}',
                     'vyrmon_http_requests_total{kind="graph",code="200"} 1',
                     'vyrmon_http_requests_total{kind="page",code="200"} 1',
                     "vyrmon_graph_render_duration_seconds_count 1"):
            assert line in counted, f"{line} not in /metrics:\n{counted}"
        print("prometheus test: 16 monitor series equal the JSON; promtool accepts /metrics")
    finally:
        for p in reversed(processes):
            p.terminate()
        for p in processes:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
        if os.environ.get("VYRMON_KEEP"):
            print("kept", work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    try:
        main()
    except AssertionError as error:
        print(f"prometheus test FAILED: {error}", file=sys.stderr)
        sys.exit(1)
