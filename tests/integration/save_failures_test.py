#!/usr/bin/env python3
"""A Log folder the data service cannot write, on the real program: standard
error names the folder of the day files once with the system's reason (not
once per monitor), and the folder of the messages once; /metrics says both
kinds of saves fail. Once the folder can be written, one line each tells the
end, /metrics says 0, and the files hold every value and message of the
meantime.

Permission bits do not stop root: run as root, the test runs the data service
as the user nobody (setpriv), in a folder that nobody can read but whose Log
folder belongs to root; otherwise it takes the write permission away from
the Log folder itself."""
import json
import os
import pwd
import grp
import struct
import sys

from vyrtest import ComStandIn, free_port, get, make_folder, run, wait_for

BIN = sys.argv[1]
SOURCE = sys.argv[2]

MONITORS = [8, 10, 11, 12, 15, 27]
CATALOGUE = [(8, "Kesseltemperatur", 1, 1), (10, "Vorlauf", 1, 1), (11, "Ruecklauf", 1, 1),
             (12, "Warmwasser", 1, 1), (15, "Abgas", 1, 1), (27, "Brenner", 2, 1)]
FAULT = "Störung F 21: keine Flammenbildung"
DENIED = "Permission denied"


def as_nobody():
    """The command prefix and the ids of the user the data service runs as."""
    if os.geteuid() != 0:
        return [], None
    return (["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"],
            (pwd.getpwnam("nobody").pw_uid, grp.getgrnam("nogroup").gr_gid))


def lines_of(log):
    with open(log, encoding="utf-8", errors="replace") as f:
        return f.read().splitlines()


def gauge(metrics, files):
    for line in metrics.splitlines():
        if line.startswith(f'vyrmon_saves_failing{{files="{files}"}} '):
            return line.split(" ")[1]
    raise AssertionError(f"no vyrmon_saves_failing of {files} in /metrics:\n{metrics}")


def day_file_samples(name):
    """The count in a day file's header (version, year, month, day, index, count)."""
    with open(name, "rb") as f:
        return struct.unpack("<6i", f.read(24))[5]


def test(work, services):
    folder = os.path.join(work, "kessel")
    web_port = free_port()
    base = f"http://127.0.0.1:{web_port}"
    make_folder(BIN, folder, web_port, MONITORS, CATALOGUE)
    log_folder = os.path.join(folder, "Log")
    os.mkdir(log_folder)
    prefix, ids = as_nobody()
    if ids:
        # nobody reads the folder and its files, but cannot write the Log folder (root's).
        for path in (work, folder):
            os.chmod(path, 0o755)
        for name in os.listdir(folder):
            os.chmod(os.path.join(folder, name), 0o644)
        os.chmod(log_folder, 0o755)
    else:
        os.chmod(log_folder, 0o555)
    monitor_folder = os.path.join(log_folder, "Monitor")
    message_folder = os.path.join(log_folder, "Messages")

    stand_in = ComStandIn(lambda n: {m: 20 + n for m in MONITORS})
    services.on_stop(stand_in.close)
    stand_in.add_message(FAULT)
    # -writeout stays at its default: the day files wait for their write-out
    # while the poll journal works; the end is told all the same.
    services.start("data", prefix + [os.path.join(BIN, "VYRMonDataSvc"), "-dir", folder])
    log = os.path.join(work, "data.log")
    wait_for("the data service", lambda: get(base + "/metrics"), 20)
    stand_in.wait_polls(3)
    metrics = wait_for("both gauges at 1", lambda: (lambda m: gauge(m, "day_files") == "1" and
                                                    gauge(m, "messages") == "1" and m)(get(base + "/metrics")), 15)
    lines = lines_of(log)
    denied = [line for line in lines if DENIED in line]
    day_lines = [line for line in denied if monitor_folder in line]
    message_lines = [line for line in denied if message_folder in line]
    assert len(day_lines) == 1, f"the folder of the day files told {len(day_lines)} times:\n" + "\n".join(lines)
    assert f'Cannot create folder "{monitor_folder}": {DENIED}' in day_lines[0], day_lines[0]
    assert len(message_lines) == 1, f"the messages' folder told {len(message_lines)} times:\n" + "\n".join(lines)
    assert len(denied) == 2, "\n".join(lines)
    assert not os.path.exists(monitor_folder)
    assert 'vyrmon_polls_total{result="success"} ' in metrics and gauge(metrics, "day_files") == "1"

    # The folder can be written again: the next poll saves everything kept.
    told_before = len(lines)
    polls_before = stand_in.polls()
    if ids:
        os.chown(log_folder, *ids)
    else:
        os.chmod(log_folder, 0o755)
    wait_for("both gauges at 0", lambda: (lambda m: gauge(m, "day_files") == "0" and
                                          gauge(m, "messages") == "0")(get(base + "/metrics")), 25)
    polls = stand_in.polls()
    news = lines_of(log)[told_before:]
    assert [line for line in news if "day files are saved again" in line and monitor_folder in line], "\n".join(news)
    assert [line for line in news if "messages saved again" in line and message_folder in line], "\n".join(news)
    assert not [line for line in news if DENIED in line], "\n".join(news)
    assert len(news) == 2, "\n".join(news)
    for monitor in MONITORS:
        name = [n for n in os.listdir(monitor_folder) if n.startswith(f"{monitor}_") and n.endswith("_Monitor.log")]
        assert len(name) == 1, os.listdir(monitor_folder)
        samples = day_file_samples(os.path.join(monitor_folder, name[0]))
        # Every poll up to the one that found the folder writable; later
        # ones may wait in the poll journal for the write-out.
        assert polls_before < samples <= polls, f"monitor {monitor}: {samples} samples, {polls_before} polls " \
                                                f"before the folder could be written, {polls} now"
    kept = []
    for name in os.listdir(message_folder):
        with open(os.path.join(message_folder, name), encoding="utf-8") as f:
            kept += [json.loads(line)["Text"] for line in f if line.strip()]
    assert kept == [FAULT], kept
    print(f"save failures test: one line per folder with \"{DENIED}\", gauges 1; writable again: "
          f"one line each, gauges 0, {polls} polls and the message saved"
          + (" (data service as nobody)" if ids else ""))


if __name__ == "__main__":
    run("save failures", "vyr_save_failures_", test)
