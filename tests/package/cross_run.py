#!/usr/bin/env python3
"""Runs the programs of a package built for another architecture under
qemu-user, as a user would run them on that machine: each one's help, then
the com service on the pseudo terminal of the controller emulator (a build
host program) and the data service polling it, on an instance folder made of
the package's own catalogue and web site.

  cross_run.py QEMU PACKAGE_ROOT NATIVE_BIN_DIR

PACKAGE_ROOT is the unpacked package (usr/bin, usr/share/vyrmon);
NATIVE_BIN_DIR holds the build host's vyrmon-controller."""
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import urllib.request
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
import vyrtest  # noqa: E402

PROGRAMS = ["VYRMonComSvc", "VYRMonDataSvc", "vyrmon-settings", "vyrmon-controller"]
# The monitor whose value the controller emulator holds fixed: raw tenths.
MONITOR, RAW = 8, 543
GRAPH_WIDTH, GRAPH_HEIGHT = 400, 200


def check_help(qemu, bin_dir):
    for program in PROGRAMS:
        result = subprocess.run([qemu, os.path.join(bin_dir, program), "--help"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
        if result.returncode != 0:
            raise AssertionError(f"{program} --help under {qemu} ended with {result.returncode}: "
                                 f"{result.stderr.decode(errors='replace').strip()}")
        print(f"  ok: {program} --help")


def make_instance(qemu, package_root, folder, web_port):
    """The folder an installed instance has: the package's catalogue and web
    site, and settings.dat written by the package's own vyrmon-settings."""
    shared = os.path.join(package_root, "usr", "share", "vyrmon")
    shutil.copy(os.path.join(shared, "examples", "monitorlist.json"), folder)
    shutil.copytree(os.path.join(shared, "www"), os.path.join(folder, "www"))
    subprocess.run([qemu, os.path.join(package_root, "usr", "bin", "vyrmon-settings"), "set",
                    os.path.join(folder, "settings.dat"), f"Comport={folder}/boiler",
                    f"MonitorListe={vyrtest.MONITORS}", f"WebServerPort={web_port}",
                    "ServiceComSimulation=false"],
                   check=True, stdout=subprocess.DEVNULL, timeout=60)


def received_value(document, index):
    for entry in json.loads(document)["Data"]:
        if entry["Index"] == index:
            return entry["Wert"]
    return None


def sample_count(web_port, index):
    summary = json.loads(vyrtest.get(f"http://127.0.0.1:{web_port}/graph.vyr?Format=summary&Monitor={index}"))
    return summary["Data"][0]["Count"]


def fetch(url):
    with urllib.request.urlopen(url, timeout=30) as answer:
        return answer.read()


def png_rows(data):
    """The rows of an 8-bit RGB or palette PNG as lists of (r, g, b)."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(f"the graph is not a PNG (starts with {data[:8]!r})")
    offset, chunks = 8, {}
    while offset < len(data):
        length, kind = struct.unpack(">I4s", data[offset:offset + 8])
        chunks.setdefault(kind, b"")
        chunks[kind] += data[offset + 8:offset + 8 + length]
        offset += 12 + length
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[b"IHDR"])
    if depth != 8 or colour not in (2, 3) or interlace:
        raise AssertionError(f"unexpected PNG form: depth {depth}, colour type {colour}, interlace {interlace}")
    step = 3 if colour == 2 else 1
    raw = zlib.decompress(chunks[b"IDAT"])
    stride = width * step
    previous = bytearray(stride)
    rows = []
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        row = unfilter(line[0], bytearray(line[1:]), previous, step)
        previous = row
        if colour == 2:
            rows.append([tuple(row[x:x + 3]) for x in range(0, stride, 3)])
        else:
            palette = chunks[b"PLTE"]
            rows.append([tuple(palette[3 * i:3 * i + 3]) for i in row])
    return rows


def unfilter(kind, row, previous, step):
    for x in range(len(row)):
        left = row[x - step] if x >= step else 0
        up = previous[x]
        upper_left = previous[x - step] if x >= step else 0
        if kind == 1:
            row[x] = (row[x] + left) & 0xFF
        elif kind == 2:
            row[x] = (row[x] + up) & 0xFF
        elif kind == 3:
            row[x] = (row[x] + (left + up) // 2) & 0xFF
        elif kind == 4:
            p = left + up - upper_left
            pa, pb, pc = abs(p - left), abs(p - up), abs(p - upper_left)
            nearest = left if pa <= pb and pa <= pc else up if pb <= pc else upper_left
            row[x] = (row[x] + nearest) & 0xFF
    return row


def check_graph(web_port):
    """The samples of the fixed value are drawn: a level red line on white."""
    png = fetch(f"http://127.0.0.1:{web_port}/graph.vyr?Monitor={MONITOR}&Width={GRAPH_WIDTH}"
                f"&Height={GRAPH_HEIGHT}&BackColor=clWhite&GraphColor=clRed&Max=100&PicType=png")
    rows = png_rows(png)
    if (len(rows[0]), len(rows)) != (GRAPH_WIDTH, GRAPH_HEIGHT):
        raise AssertionError(f"the graph is {len(rows[0])}x{len(rows)}, not {GRAPH_WIDTH}x{GRAPH_HEIGHT}")
    red = [(x, y) for y, row in enumerate(rows) for x, (r, g, b) in enumerate(row) if r > 200 and g < 80 and b < 80]
    columns = {x for x, _ in red}
    lines = {y for _, y in red}
    # A line between two samples spans many columns; a constant value keeps
    # it in one row (two where it is smoothed).
    if len(columns) < 10 or len(lines) > 2:
        raise AssertionError(f"the graph's curve covers {len(columns)} columns in {len(lines)} rows, "
                             "not a level line between samples")
    print(f"  ok: PNG graph {GRAPH_WIDTH}x{GRAPH_HEIGHT} with a level curve over {len(columns)} columns")


def stop_checked(processes, name):
    process = processes.running[name]
    processes.stop(name)
    if process.returncode != 0:
        raise AssertionError(f"{name} ended with {process.returncode} on SIGTERM (see its log)")
    print(f"  ok: {name} stops on SIGTERM")


def run_services(qemu, package_root, native_bin, work, processes):
    bin_dir = os.path.join(package_root, "usr", "bin")
    check_help(qemu, bin_dir)
    web_port = vyrtest.free_port()
    make_instance(qemu, package_root, work, web_port)
    link = os.path.join(work, "boiler")
    processes.start("controller", [os.path.join(native_bin, "vyrmon-controller"), "--link", link,
                                   "--interval", "1", "--quiet", "--value", f"{MONITOR}={RAW}"])
    vyrtest.wait_for("the controller emulator's link", lambda: os.path.islink(link), 10)

    processes.start("VYRMonComSvc", [qemu, os.path.join(bin_dir, "VYRMonComSvc"), "-dir", work])
    expected = RAW / 10
    value = vyrtest.wait_for(f"monitor {MONITOR} in the com service's document",
                             lambda: received_value(vyrtest.get("http://127.0.0.1:9997/"), MONITOR), 60)
    if value != expected:
        raise AssertionError(f"the com service serves {value} for monitor {MONITOR}, not {expected}")
    print(f"  ok: com service serves monitor {MONITOR} = {value} from the line")

    processes.start("VYRMonDataSvc", [qemu, os.path.join(bin_dir, "VYRMonDataSvc"), "-dir", work])
    # The data service polls every ten seconds.
    count = vyrtest.wait_for("two samples in the data service",
                             lambda: sample_count(web_port, MONITOR) >= 2 and sample_count(web_port, MONITOR), 90)
    print(f"  ok: data service holds {count} samples of monitor {MONITOR}")
    check_graph(web_port)

    stop_checked(processes, "VYRMonDataSvc")
    stop_checked(processes, "VYRMonComSvc")


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    qemu, package_root, native_bin = sys.argv[1:]
    # A stopped test run still stops what it started (vyrtest.run's cleanup).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    vyrtest.run("package under qemu-user", "vyrmon-cross-",
                lambda work, processes: run_services(qemu, os.path.abspath(package_root),
                                                     os.path.abspath(native_bin), work, processes))


if __name__ == "__main__":
    main()
