#!/usr/bin/env python3
"""Times the data service's graphs against `rrdtool graph` of the same samples.

Both sides are long-lived: the data service answers HTTP requests, and one
`rrdtool -` process takes its graph commands on standard input (its pipe mode),
so neither side pays for starting a program. The runs of the two sides
alternate, so that a busy machine slows both alike; the table shows the median
of each side, the ratio of the medians and the spread of the ratio over the
runs (its lowest and highest pairing of run k with run k).

    graph_vs_rrdtool.py PORT RRD WORKDIR NOW RUNS
"""
import http.client
import statistics
import subprocess
import sys
import time

port, rrd, work, now, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])

RANGES = [("day", 86400, -14400), ("week", 604800, -100800), ("30days", 2592000, -432000),
          ("365days", 31536000, -5256000)]
QUERY = ("/g.vyr?Monitor=8-10-12&Width=800&Height=400&BackColor=clWhite&GraphColor=clRed-clBlue-clGreen"
         "&Max=100&Legend=1&PicType={pic}&Start={steps}&End=now")

rrdtool = subprocess.Popen(["rrdtool", "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)


def rrd_graph(name, seconds):
    command = (f"graph {work}/{name}-rrd.png --start {now - seconds} --end {now} -w 800 -h 400 --full-size-mode "
               f"--lower-limit 0 --upper-limit 100 --rigid "
               f"DEF:a={rrd}:m8:AVERAGE LINE1:a#FF0000:Kessel "
               f"DEF:b={rrd}:m10:AVERAGE LINE1:b#0000FF:Vorlauf "
               f"DEF:c={rrd}:m12:AVERAGE LINE1:c#00FF00:Warmwasser\n")
    started = time.perf_counter()
    rrdtool.stdin.write(command)
    while True:
        line = rrdtool.stdout.readline()
        if not line:
            sys.exit("rrdtool ended")
        if line.startswith("ERROR"):
            sys.exit("rrdtool: " + line.strip())
        if line.startswith("OK"):
            return (time.perf_counter() - started) * 1000


class GraphFailed(Exception):
    pass


def warm(steps, keep):
    """The first graph of a range; a year's first makes the past days' summaries, which may take more
    than one render's deadline: it is asked again until it is drawn."""
    started = time.perf_counter()
    for _ in range(60):
        try:
            our_graph(steps, keep=keep)
            return (time.perf_counter() - started) * 1000
        except GraphFailed:
            time.sleep(0.5)
    sys.exit("graph request kept failing")


def our_graph(steps, pic="png", keep=None, headers=None):
    started = time.perf_counter()
    connection = http.client.HTTPConnection("127.0.0.1", int(port))
    connection.request("GET", QUERY.format(pic=pic, steps=steps), headers=headers or {})
    answer = connection.getresponse()
    body = answer.read()
    connection.close()
    elapsed = (time.perf_counter() - started) * 1000
    if answer.status != 200:
        if pic != "png":
            return elapsed, None  # a service without that format
        raise GraphFailed(f"graph request answered {answer.status}")
    if keep:
        with open(keep, "wb") as f:
            f.write(body)
    return elapsed, len(body)


print(f"{'range':<8} {'vyrmon ms':>10} {'rrdtool ms':>11} {'ratio':>6} {'spread':>12} {'png bytes':>10} "
      f"{'svg bytes':>10} {'svg gzip':>9}")
for name, seconds, steps in RANGES:
    first = warm(steps, f"{work}/{name}.png")  # caches, fonts, summaries
    print(f"{name}: first graph {first:.0f} ms", file=sys.stderr)
    rrd_graph(name, seconds)
    ours, theirs = [], []
    for _ in range(runs):
        ours.append(our_graph(steps)[0])
        theirs.append(rrd_graph(name, seconds))
    pairs = sorted(a / b for a, b in zip(ours, theirs))
    png_bytes = our_graph(steps)[1]
    svg_bytes = our_graph(steps, pic="svg", keep=f"{work}/{name}.svg")[1]
    svg_gzip_bytes = our_graph(steps, pic="svg", headers={"Accept-Encoding": "gzip"})[1]
    ratio = statistics.median(ours) / statistics.median(theirs)
    print(f"{name:<8} {statistics.median(ours):>10.1f} {statistics.median(theirs):>11.1f} {ratio:>6.2f} "
          f"{pairs[0]:>5.2f}-{pairs[-1]:<5.2f} {png_bytes:>10} {svg_bytes if svg_bytes else '-':>10} "
          f"{svg_gzip_bytes if svg_gzip_bytes else '-':>9}")
rrdtool.stdin.close()
rrdtool.wait()
