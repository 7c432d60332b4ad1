#!/usr/bin/env python3
"""The data service's /metrics, checked by promtool and scraped by a real
Prometheus on loopback that also loads the shipped alert rules. The com
service is a stand-in whose every answer brings new values:

- each quantity is stored in its own family and base unit, equal to the
  service's JSON;
- every query of the shipped Grafana dashboard finds data in the real scrape;
- a message of the controller is counted once and its time stored;
- a dead line (answers without values) leaves the last good poll where it
  was, shows every monitor as not received and sets off the line alert."""
import json
import os
import shutil
import subprocess
import sys
import time
import urllib.parse

from vyrtest import ComStandIn, free_port, get, make_folder, run, wait_for

BIN = sys.argv[1]
SOURCE = sys.argv[2]

# (index, name, Einheit, Faktor): every kind, and a family per quantity.
CATALOGUE = [(8, "Kesseltemperatur", 1, 1), (27, "Brennerleistung", 2, 1), (3, "Brenner", 5, 1),
             (5, "Schalter", 3, 1), (40, "Pumpe Stufe", 4, 1), (41, "Gebläse", 6, 0.5), (50, "Tür", 7, 1),
             (60, "Phase", 0, 1)]
POLLED = [i for i, _, _, _ in CATALOGUE]
FAMILY = {1: "vyrmon_monitor_temperature_celsius", 2: "vyrmon_monitor_ratio", 3: "vyrmon_monitor_on",
          4: "vyrmon_monitor_value", 5: "vyrmon_monitor_on", 6: "vyrmon_monitor_speed_rpm",
          7: "vyrmon_monitor_door_closed", 0: "vyrmon_monitor_value"}


def values_of_poll(n):
    return {8: 60 + n + 0.25, 27: 40 + n, 3: n % 2, 5: 1, 40: 61, 41: 3000 + 2 * n, 50: (n + 1) % 2, 60: 47.1}


def in_base_unit(einheit, realwert):
    """What Prometheus should hold for a monitor's shown value."""
    if einheit == 2:
        return realwert / 100
    if einheit in (3, 5, 7):
        return 1.0 if int(realwert) == 1 else 0.0
    return realwert


def test(work, processes):
    web_port, prom_port = free_port(), free_port()
    make_folder(BIN, work, web_port, POLLED, CATALOGUE)
    shutil.copytree(os.path.join(SOURCE, "www"), os.path.join(work, "www"))
    document = {"values": values_of_poll}
    com = ComStandIn(lambda n: document["values"](n))
    processes.on_stop(com.close)
    processes.start("VYRMonDataSvc", [os.path.join(BIN, "VYRMonDataSvc"), "-dir", work])
    base = f"http://127.0.0.1:{web_port}"

    metrics = wait_for("monitor values in /metrics",
                       lambda: (lambda t: t if "vyrmon_monitor_temperature_celsius{" in t else None)(
                           get(base + "/metrics")), 30)
    check = subprocess.run(["promtool", "check", "metrics"], input=metrics.encode(), capture_output=True)
    assert check.returncode == 0, f"promtool check metrics: {check.stdout!r} {check.stderr!r}"
    assert 'vyrmon_polls_total{result="success"}' in metrics, metrics

    config = os.path.join(work, "prometheus.yml")
    with open(config, "w") as f:
        f.write(f"""global:
  scrape_interval: 1s
  evaluation_interval: 1s
rule_files:
  - {SOURCE}/examples/prometheus/vyrmon-alerts.yml
scrape_configs:
  - job_name: vyrmon
    static_configs:
      - targets: ['127.0.0.1:{web_port}']
""")
    processes.start("prometheus", ["prometheus", f"--config.file={config}", f"--storage.tsdb.path={work}/tsdb",
                                   f"--web.listen-address=127.0.0.1:{prom_port}"])
    api = f"http://127.0.0.1:{prom_port}/api/v1/"

    def query(expr):
        answer = json.loads(get(api + "query?query=" + urllib.parse.quote(expr)))
        assert answer["status"] == "success", f"{expr}: {answer}"
        return answer["data"]["result"]

    def stored():
        series = {}
        for family in set(FAMILY.values()):
            for r in query(family):
                series[r["metric"]["index"]] = (r["metric"], float(r["value"][1]))
        return series

    wait_for("the first scrape in Prometheus", lambda: len(stored()) == len(POLLED), 60)
    rules = json.loads(get(api + "rules"))["data"]["groups"]
    assert [g["name"] for g in rules] == ["vyrmon"], rules
    assert [r["name"] for r in rules[0]["rules"]] == [
        "VyrmonLineDead", "VyrmonNoGoodPoll", "VyrmonDayFileSaveFailures", "VyrmonMessageSavesFailing",
        "VyrmonDown"], rules
    assert all(r["health"] == "ok" for r in rules[0]["rules"]), rules

    # The values change with every poll (every 10 s); a scrape lags by at
    # most a second, so a few tries find both sides on the same poll.
    kinds = {i: e for i, _, e, _ in CATALOGUE}
    mismatch = None
    for _ in range(20):
        catalogue = {str(m["Index"]): m for m in json.loads(get(base + "/monitors.json"))["SH"]}
        series = stored()
        mismatch = None
        for index, (labels, value) in series.items():
            monitor = catalogue[index]
            expected = in_base_unit(kinds[int(index)], monitor["Realwert"])
            if labels["__name__"] != FAMILY[kinds[int(index)]] or labels["name"] != monitor["Name"]:
                mismatch = f"monitor {index} stored as {labels}"
            elif abs(value - expected) > 1e-9 * max(1.0, abs(value)):
                mismatch = f"monitor {index}: Prometheus {value}, JSON {monitor['Realwert']} -> {expected}"
        if mismatch is None and len(series) == len(POLLED):
            break
        mismatch = mismatch or f"{len(series)} series instead of {len(POLLED)}"
        time.sleep(1.5)
    assert mismatch is None, mismatch

    # A message of the controller: counted once, although every poll sees it.
    com.add_message("Störung F 21: keine Flammenbildung")
    arrived = com.messages[-1]["UnixMs"] / 1000
    wait_for("the message counted in Prometheus",
             lambda: query("vyrmon_controller_messages_total") and
             float(query("vyrmon_controller_messages_total")[0]["value"][1]) == 1, 30)
    com.wait_polls(2)
    time.sleep(2)
    assert float(query("vyrmon_controller_messages_total")[0]["value"][1]) == 1, "a message was counted twice"
    stored_time = float(query("vyrmon_controller_last_message_timestamp_seconds")[0]["value"][1])
    assert abs(stored_time - arrived) < 0.002, f"last message at {stored_time}, it arrived at {arrived}"

    # Every query of the shipped dashboard finds data, as Grafana would ask.
    with open(os.path.join(SOURCE, "examples", "grafana", "vyrmon-dashboard.json")) as f:
        dashboard = json.load(f)
    time.sleep(3)  # rates need a few scrapes
    for panel in dashboard["panels"]:
        assert panel["datasource"]["uid"] == "${datasource}", panel["title"]
        assert panel["fieldConfig"]["defaults"].get("unit"), f"{panel['title']}: no unit"
        for target in panel["targets"]:
            expr = (target["expr"].replace("$instance", ".*").replace("$__rate_interval", "30s")
                    .replace("$__range", "5m"))
            assert query(expr), f"panel {panel['title']!r}: no data for {expr}"

    get(base + "/graph.vyr?Monitor=8&Width=200&Height=100&BackColor=clWhite&GraphColor=clRed&Max=100&PicType=png")
    get(base + "/index.html")
    counted = get(base + "/metrics")
    for line in ('vyrmon_http_requests_total{kind="graph",code="200"} 1',
                 'vyrmon_http_requests_total{kind="page",code="200"} 1',
                 "vyrmon_graph_render_duration_seconds_count 1"):
        assert line in counted, f"{line} not in /metrics:\n{counted}"

    # The line dies: the com service answers without values.
    document["values"] = lambda n: {}
    com.wait_polls(1)
    last_good = float(query("vyrmon_last_good_poll_timestamp_seconds")[0]["value"][1])
    com.wait_polls(2)
    time.sleep(2)
    assert float(query("vyrmon_last_good_poll_timestamp_seconds")[0]["value"][1]) == last_good, \
        "a poll without values moved the last good poll on"
    assert float(query("max(vyrmon_monitor_received)")[0]["value"][1]) == 0
    assert not query("vyrmon_monitor_temperature_celsius"), "values of a dead line are served"
    alerts = wait_for("the line alert", lambda: [a for a in json.loads(get(api + "alerts"))["data"]["alerts"]
                                                 if a["labels"]["alertname"] == "VyrmonLineDead"], 10)
    assert alerts[0]["state"] in ("pending", "firing"), alerts
    print("prometheus test: a family per quantity equal to the JSON, the dashboard's queries answered, "
          "a dead line seen by Prometheus and its alert; promtool accepts /metrics")


if __name__ == "__main__":
    run("prometheus", "vyr_prometheus_", test)
