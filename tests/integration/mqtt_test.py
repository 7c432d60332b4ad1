#!/usr/bin/env python3
"""The data service against a real mosquitto broker on loopback: retained
values and Home Assistant discovery arrive, the last will says offline when
the service is killed, and a broker that goes away and comes back costs no
sample and gets the values again."""
import json
import os
import signal
import subprocess
import sys

from vyrtest import free_port, get, make_instance, port_taken, run, wait_for

BIN = sys.argv[1]
SOURCE = sys.argv[2]


def retained(broker_port, topic, count, seconds=5):
    """The retained messages (topic -> payload) of a subscription."""
    answer = subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker_port), "-t", topic, "-v",
                             "-C", str(count), "-W", str(seconds), "--retained-only"],
                            capture_output=True, text=True)
    messages = {}
    for line in answer.stdout.splitlines():
        name, _, payload = line.partition(" ")
        messages[name] = payload
    return messages


def samples_appended(base):
    for line in get(base + "/metrics").splitlines():
        if line.startswith("vyrmon_samples_appended_total "):
            return int(float(line.split()[1]))
    return 0


def test(work, services):
    folder = os.path.join(work, "kessel")
    web_port, broker_port = free_port(), free_port()
    base = f"http://127.0.0.1:{web_port}"
    make_instance(BIN, SOURCE, folder, web_port)
    with open(os.path.join(work, "password"), "w") as f:
        f.write("geheim\n")
    with open(os.path.join(work, "passwords"), "w") as f:
        f.write("")
    subprocess.run(["mosquitto_passwd", "-b", os.path.join(work, "passwords"), "vyr", "geheim"], check=True)
    # Started as root, mosquitto reads its files as the user mosquitto.
    os.chmod(work, 0o755)
    os.chmod(os.path.join(work, "passwords"), 0o644)
    with open(os.path.join(work, "mosquitto.conf"), "w") as f:
        f.write(f"listener {broker_port} 127.0.0.1\nallow_anonymous true\n"
                f"password_file {work}/passwords\npersistence false\n")
    with open(os.path.join(folder, "mqtt.json"), "w") as f:
        json.dump({"Host": "127.0.0.1", "Port": broker_port, "User": "vyr",
                   "PasswordFile": os.path.join(work, "password"), "TopicPrefix": "vyrmon"}, f)
    broker = ["mosquitto", "-c", os.path.join(work, "mosquitto.conf")]
    services.start("mosquitto", broker)
    wait_for("the broker", lambda: port_taken(broker_port), 10)
    services.start("com", [os.path.join(BIN, "VYRMonComSvc"), "-dir", folder])
    services.start("data", [os.path.join(BIN, "VYRMonDataSvc"), "-dir", folder])

    # Discovery and availability come on connect, values after the first poll.
    discovery = wait_for("16 discovery messages",
                         lambda: (lambda m: m if len(m) == 16 else None)(
                             retained(broker_port, "homeassistant/sensor/+/config", 16)), 30)
    config = json.loads(discovery["homeassistant/sensor/vyrmon_kessel_8/config"])
    assert config["unique_id"] == "vyrmon_kessel_8", config
    assert config["state_topic"] == "vyrmon/kessel/8", config
    assert config["availability_topic"] == "vyrmon/kessel/status", config
    assert config["state_class"] == "measurement", config
    assert config["device"]["identifiers"] == ["vyrmon_kessel"], config
    assert retained(broker_port, "vyrmon/kessel/status", 1) == {"vyrmon/kessel/status": "online"}

    values = wait_for("16 retained values", lambda: (lambda m: m if len(m) == 17 else None)(
        retained(broker_port, "vyrmon/kessel/+", 17)), 40)
    values.pop("vyrmon/kessel/status", None)
    catalogue = {str(m["Index"]): m for m in json.loads(get(base + "/monitors.json"))["SH"]}
    temperature = [i for i, m in catalogue.items() if m["Einheit"] == 1][0]
    assert json.loads(discovery[f"homeassistant/sensor/vyrmon_kessel_{temperature}/config"])[
        "device_class"] == "temperature"
    for topic, payload in values.items():
        float(payload)  # a number Home Assistant can read

    # The broker goes away: polls and saves go on, nothing blocks.
    services.stop("mosquitto")
    before = samples_appended(base)
    wait_for("samples logged while the broker is away", lambda: samples_appended(base) > before, 25)
    services.start("mosquitto", broker)
    wait_for("the broker again", lambda: port_taken(broker_port), 10)
    # persistence is off: whatever is retained now came after the reconnect.
    wait_for("values published again", lambda: len(retained(broker_port, "vyrmon/kessel/+", 17, 3)) == 17, 90)

    # Killed: the broker tells the will.
    services.stop("data", signal.SIGKILL)
    wait_for("the last will", lambda: retained(broker_port, "vyrmon/kessel/status", 1, 2).get(
        "vyrmon/kessel/status") == "offline", 90)
    log = open(os.path.join(work, "data.log")).read()
    assert "geheim" not in log, "the password must not reach the log"
    print("mqtt test: discovery, retained values, reconnect and last will as expected")


if __name__ == "__main__":
    run("mqtt", "vyr_mqtt_", test)
