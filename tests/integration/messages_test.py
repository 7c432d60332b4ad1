#!/usr/bin/env python3
"""The controller's messages on the whole road, on the real programs: the
controller emulator sends a message frame (on SIGUSR2), the com service
serves it at /messages, the data service keeps it in its message file,
answers it for today's range and publishes it to a real mosquitto broker,
once, and again retained after a restart without a second event. The com
service's values document on / is not touched by any of it."""
import json
import os
import signal
import subprocess
import sys
import time
import urllib.parse

from vyrtest import free_port, get, make_folder, port_taken, run, wait_for

BIN = sys.argv[1]
SOURCE = sys.argv[2]

CATALOGUE = [(8, "Kesseltemperatur", 1, 1), (12, "Abgastemperatur", 1, 1)]
FAULT = "Störung F 21: keine Flammenbildung"
END = "Störung F 21 behoben"


def messages_of_today(base):
    answer = get(base + "/graph.vyr?" + urllib.parse.urlencode({"Format": "messages", "Start": "now",
                                                                 "End": "now"}))
    return [m["Text"] for m in json.loads(answer)["Messages"]]


def message_files(folder):
    texts = []
    messages = os.path.join(folder, "Log", "Messages")
    for name in sorted(os.listdir(messages)) if os.path.isdir(messages) else []:
        with open(os.path.join(messages, name), encoding="utf-8") as f:
            texts += [json.loads(line)["Text"] for line in f if line.strip()]
    return texts


def retained_message(broker_port):
    answer = subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker_port), "-t",
                             "vyrmon/kessel/message", "-W", "2", "--retained-only"], capture_output=True, text=True)
    return json.loads(answer.stdout) if answer.stdout.strip() else None


def test(work, services):
    folder = os.path.join(work, "kessel")
    web_port, broker_port = free_port(), free_port()
    base = f"http://127.0.0.1:{web_port}"
    link = os.path.join(folder, "boiler")
    make_folder(BIN, folder, web_port, [8, 12], CATALOGUE)
    with open(os.path.join(work, "mosquitto.conf"), "w") as f:
        f.write(f"listener {broker_port} 127.0.0.1\nallow_anonymous true\npersistence false\n")
    with open(os.path.join(folder, "mqtt.json"), "w") as f:
        json.dump({"Host": "127.0.0.1", "Port": broker_port, "Instance": "kessel"}, f)
    services.start("mosquitto", ["mosquitto", "-c", os.path.join(work, "mosquitto.conf")])
    wait_for("the broker", lambda: port_taken(broker_port), 10)
    events = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker_port), "-t",
                               "vyrmon/kessel/message/event"], stdout=subprocess.PIPE, text=True)
    services.on_stop(events.terminate)

    # The emulator's own timer stays out of the way: messages come on SIGUSR2.
    services.start("controller", [os.path.join(BIN, "vyrmon-controller"), "--link", link, "--interval", "1",
                                  "--message-every", "3600"])
    wait_for("the emulator's line", lambda: os.path.islink(link), 10)
    services.start("com", [os.path.join(BIN, "VYRMonComSvc"), "-dir", folder])
    wait_for("values from the line", lambda: '"Index":8' in get("http://127.0.0.1:9997/"), 20)
    services.start("data", [os.path.join(BIN, "VYRMonDataSvc"), "-dir", folder])
    wait_for("the data service", lambda: get(base + "/metrics"), 20)
    assert json.loads(get("http://127.0.0.1:9997/messages")) == {"Messages": []}

    controller = services.running["controller"]
    controller.send_signal(signal.SIGUSR2)
    sent = time.monotonic()
    wait_for("the fault at the com service's /messages",
             lambda: [m["Text"] for m in json.loads(get("http://127.0.0.1:9997/messages"))["Messages"]] == [FAULT], 5)
    took = time.monotonic() - sent
    assert took < 1.5, f"the message took {took:.2f} s to reach /messages"
    values = json.loads(get("http://127.0.0.1:9997/"))
    assert set(values) == {"Data"} and {e["Index"] for e in values["Data"]} == {8, 12}, values

    # One poll (every ten seconds) later the data service has it: file, range answer, broker.
    wait_for("the fault in the message file", lambda: message_files(folder) == [FAULT], 25)
    assert messages_of_today(base) == [FAULT]
    wait_for("the fault retained on the broker", lambda: (retained_message(broker_port) or {}).get("text") == FAULT, 10)

    controller.send_signal(signal.SIGUSR2)
    wait_for("the end in the message file", lambda: message_files(folder) == [FAULT, END], 25)
    assert messages_of_today(base) == [FAULT, END]
    metrics = get(base + "/metrics")
    assert "vyrmon_controller_messages_total 2\n" in metrics, metrics

    # A restart of the data service takes nothing again: the com service
    # still serves both messages, the files and the broker's events stay at two.
    services.stop("data")
    services.start("data", [os.path.join(BIN, "VYRMonDataSvc"), "-dir", folder])
    wait_for("the data service again", lambda: "vyrmon_polls_total{result=\"success\"} 2" in get(base + "/metrics"), 40)
    assert message_files(folder) == [FAULT, END], message_files(folder)
    assert "vyrmon_controller_messages_total 0\n" in get(base + "/metrics")
    assert (retained_message(broker_port) or {}).get("text") == END
    events.terminate()
    got = [json.loads(line)["text"] for line in events.stdout.read().splitlines() if line.strip()]
    assert got == [FAULT, END], f"events on the broker: {got}"
    print("messages test: emulator -> com /messages -> message file, range answer, broker; once, also after a restart")


if __name__ == "__main__":
    run("messages", "vyr_messages_", test)
