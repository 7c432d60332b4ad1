#!/usr/bin/env python3
"""The data service's /metrics, checked by promtool and scraped by a real
Prometheus on loopback: the series it stores equal the service's JSON."""
import json
import os
import subprocess
import sys
import time
import urllib.parse

from vyrtest import free_port, get, make_instance, run, wait_for

BIN = sys.argv[1]
SOURCE = sys.argv[2]


def monitor_values(metrics_text):
    values = {}
    for line in metrics_text.splitlines():
        if line.startswith("vyrmon_monitor_value{"):
            labels, value = line.rsplit(" ", 1)
            index = labels.split('index="', 1)[1].split('"', 1)[0]
            values[index] = float(value)
    return values


def test(work, processes):
    web_port, prom_port = free_port(), free_port()
    make_instance(BIN, SOURCE, work, web_port, with_site=True)
    for program in ("VYRMonComSvc", "VYRMonDataSvc"):
        processes.start(program, [os.path.join(BIN, program), "-dir", work])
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
    processes.start("prometheus", ["prometheus", f"--config.file={config}", f"--storage.tsdb.path={work}/tsdb",
                                   f"--web.listen-address=127.0.0.1:{prom_port}"])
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


if __name__ == "__main__":
    run("prometheus", "vyr_prometheus_", test)
