#!/usr/bin/env python3
"""The data service as the package's units run it: LC_TIME=de_DE.UTF-8 and
nothing else of the locale (LANG=C). The graphs' time axes name German days
and months; the day files still hold numbers with a decimal point; and every
request the dashboard makes still answers, beside dates in the German short
form that LC_TIME brings. Needs the German locale: taken from the system, or
made with localedef into the test's folder; without either it is skipped
(exit status 77)."""
import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import urllib.error
import urllib.parse
import urllib.request

from vyrtest import ComStandIn, free_port, get, make_folder, run, wait_for

BIN = sys.argv[1]
SOURCE = sys.argv[2]
SKIP = 77

CATALOGUE = [(8, "Kesseltemperatur", 1, 1), (75, "Außentemperatur", 1, 1)]
VALUES = {8: 46.1, 75: -3.4}
GERMAN_DAYS = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"}
ENGLISH_DAYS = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}
# The ranges of the dashboard's buttons (Start, End) and its latest-message request.
PAGE_RANGES = [("", ""), ("yesterday", "yesterday"), ("week", "now"), ("lastweek", "lastweek"), ("month", "month")]


def has_german_locale():
    listed = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    return any(name.lower() in ("de_de.utf8", "de_de.utf-8") for name in listed)


def german_locale_env(work):
    """The environment of the units' LC_TIME, or None when the locale cannot be had."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("LC_") and k not in ("LANG", "LANGUAGE", "NOTIFY_SOCKET")}
    env.update(LANG="C", LC_TIME="de_DE.UTF-8")
    if has_german_locale():
        return env
    if not shutil.which("localedef") or not os.path.exists("/usr/share/i18n/locales/de_DE"):
        return None
    folder = os.path.join(work, "locales")
    os.makedirs(folder)
    made = subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", os.path.join(folder, "de_DE.UTF-8")],
                          capture_output=True, text=True)
    if made.returncode not in (0, 1):  # 1: made, with warnings
        return None
    env["LOCPATH"] = folder
    return env


def answer(url):
    """Status, content type and body of a GET."""
    try:
        with urllib.request.urlopen(url, timeout=30) as a:
            return a.status, a.headers.get("Content-Type", ""), a.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers.get("Content-Type", ""), error.read()


def svg_labels(base, start, width=700):
    query = urllib.parse.urlencode({"Monitor": "8", "Width": width, "Height": 200, "BackColor": "clWhite",
                                    "GraphColor": "clRed", "Max": "auto", "Axis": "time", "Legend": 0,
                                    "PicType": "svg", "Start": start, "End": "now"})
    status, kind, body = answer(f"{base}/graph.vyr?{query}")
    assert status == 200 and kind.startswith("image/svg+xml"), f"SVG graph from {start}: {status} {kind}"
    return [label.strip() for label in re.findall(r"<text[^>]*>([^<]*)</text>", body.decode("utf-8"))]


def german_month_abbreviation(env, day):
    """What strftime's %b gives for the day under the units' LC_TIME."""
    return subprocess.run(["date", "-d", day.isoformat(), "+%b"], capture_output=True, text=True, env=env,
                          check=True).stdout.strip()


def check_page_requests(base):
    """Every request the dashboard makes for its ranges, and the latest message."""
    for start, end in PAGE_RANGES:
        dates = {"Start": start, "End": end} if start else {}
        requests = {
            "graph": ("graph.vyr", {"Monitor": "8-75", "Width": 600, "Height": 300, "BackColor": "clWhite",
                                    "GraphColor": "clRed-clTeal", "Max": "auto", "Axis": "time", "Legend": 1,
                                    "PicType": "png", **dates}, "image/png"),
            "summary": ("graph.vyr", {"Format": "summary", "Monitor": "8-75", **dates}, "application/json"),
            "messages": ("graph.vyr", {"Format": "messages", **dates}, "application/json"),
            "CSV": ("graph.csv", {"Monitor": "8-75", **dates, "Format": "excel"}, "text/csv"),
        }
        for what, (document, params, kind) in requests.items():
            status, got, _ = answer(f"{base}/{document}?{urllib.parse.urlencode(params)}")
            assert status == 200 and got.startswith(kind), f"{what} of range {start or 'today'}: {status} {got}"
    status, _, body = answer(base + "/graph.vyr?Format=messages&Start=1970-01-01&End=now&Count=1")
    assert status == 200 and "Messages" in json.loads(body), f"latest message: {status} {body[:200]}"


def summary_count(base, start):
    status, _, body = answer(f"{base}/graph.vyr?" + urllib.parse.urlencode(
        {"Format": "summary", "Monitor": "8", "Start": start, "End": "now"}))
    assert status == 200, f"summary from {start}: {status} {body[:200]}"
    return json.loads(body)["Data"][0]["Count"]


def test(work, processes):
    env = german_locale_env(work)
    if env is None:
        print("locale test: skipped (no de_DE.UTF-8 locale and no localedef with its sources; "
              "Debian package locales)")
        sys.exit(SKIP)
    processes.env = env

    folder = os.path.join(work, "kessel")
    web_port = free_port()
    base = f"http://127.0.0.1:{web_port}"
    make_folder(BIN, folder, web_port, [8, 75], CATALOGUE)
    stand_in = ComStandIn(lambda n: VALUES)
    processes.on_stop(stand_in.close)
    # -writeout 0: every poll goes to the day files at once.
    processes.start("data", [os.path.join(BIN, "VYRMonDataSvc"), "-dir", folder, "-writeout", "0"])
    stand_in.wait_polls(2)

    today = datetime.date.today()
    day_file = os.path.join(folder, "Log", "Monitor", f"8_{today:%Y_%m_%d}_Monitor.log")
    content = wait_for("today's day file of monitor 8",
                       lambda: os.path.exists(day_file) and open(day_file, "rb").read().count(b"46.1") >= 2 and
                       open(day_file, "rb").read(), 20)
    assert b"46,1" not in content, "the day file holds a decimal comma under LC_TIME=de_DE.UTF-8"
    outside = open(day_file.replace("8_", "75_", 1), "rb").read()
    assert b"-3.4" in outside and b"-3,4" not in outside, "the outside temperature's day file"

    week = svg_labels(base, (today - datetime.timedelta(days=6)).isoformat())
    days = {label.split(" ")[0] for label in week}
    assert days & GERMAN_DAYS and not days & ENGLISH_DAYS, f"the week's axis labels: {week}"

    month_start = today - datetime.timedelta(days=27)
    months = {german_month_abbreviation(env, month_start), german_month_abbreviation(env, today)}
    month = svg_labels(base, month_start.isoformat())
    assert any(label.split(" ")[-1] in months for label in month), \
        f"the month's axis labels {month}, German months {months}"

    check_page_requests(base)
    # LC_TIME also brings the German short date to the range parameters; the ISO form stays.
    german, iso = f"{today:%d.%m.%Y} 00:00", f"{today:%Y-%m-%d} 00:00"
    # (a poll may come between the two requests: then they are asked again)
    wait_for(f"as many samples from {german} as from {iso}",
             lambda: (lambda g, i: g >= 2 and g == i)(summary_count(base, german), summary_count(base, iso)), 30)
    print(f"locale test: German axis labels ({' '.join(week)} / {' '.join(month)}), "
          "day files with a decimal point, the dashboard's requests answered")


if __name__ == "__main__":
    run("locale", "vyr_locale_", test)
