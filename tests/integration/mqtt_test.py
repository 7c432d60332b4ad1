#!/usr/bin/env python3
"""The data service against a real mosquitto broker on loopback, its com
service a stand-in whose every answer brings new values. What a subscriber
receives is checked, not only that it parses:

- every value published is the value of the poll that brought it, in order,
  and nothing goes out before the first poll (no 0 at a start);
- Home Assistant's configs follow its current rules (default_entity_id,
  origin, device version, expiry), one per polled monitor, each kind as its
  entity; the state Home Assistant makes of a payload is worked out with
  its value_template (Jinja, as Home Assistant renders it);
- what an earlier version or run left (a ghost entity, a pump announced as
  a sensor, a monitor taken out of MonitorListe) is removed; another
  instance's configs are left alone;
- a monitor that stops coming is not sent again (it expires), a dead line
  publishes nothing and is no good poll;
- the controller's messages: the latest one retained as JSON, one event
  each (never twice, also not after a restart), a text sensor and an event
  entity in Home Assistant;
- a broker that goes away costs no sample, the last will says offline."""
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time

import jinja2

from vyrtest import ComStandIn, free_port, get, make_folder, port_taken, run, set_monitors, wait_for

BIN = sys.argv[1]
SOURCE = sys.argv[2]

# (index, name, Einheit, Faktor): every kind of value.
CATALOGUE = [
    (8, "Kesseltemperatur", 1, 1), (27, "Brennerleistung", 2, 1), (3, "Brenner", 5, 1),
    (5, "Schalter", 3, 1), (40, "Pumpe Stufe", 4, 1), (41, "Gebläse", 6, 1), (50, "Tür", 7, 1),
    (60, "Phase", 0, 0.5), (70, "Nicht abgefragt", 1, 1),
]
POLLED = [8, 27, 3, 5, 40, 41, 50, 60]
FAKTOR = {i: k for i, _, _, k in CATALOGUE}
# What each kind is in Home Assistant: (component, device_class, unit).
ENTITY = {8: ("sensor", "temperature", "°C"), 27: ("sensor", None, "%"), 3: ("binary_sensor", "running", None),
          5: ("binary_sensor", "running", None), 40: ("sensor", "enum", None), 41: ("sensor", None, "rpm"),
          50: ("binary_sensor", "door", None), 60: ("sensor", None, None)}
PUMP_CODES = [0, 1, 2, 3, 61]
PUMP_TEXTS = {0: "Über TmpLad", 1: "Ein", 2: "Aus", 3: "RLM öffnet", 61: "auf Hand"}


def values_of_poll(n):
    """New values with every poll, so that each published value names its poll."""
    return {8: 40 + n + 0.5, 27: 10 + n, 3: n % 2, 5: (n + 1) % 2, 40: PUMP_CODES[n % 5], 41: 1000 + 10 * n,
            50: n % 2, 60: 7 + n, 70: 99}


def shown(index, wert):
    """The text the service publishes for a received value: Wert x Faktor."""
    value = wert * FAKTOR[index]
    return str(int(value)) if value == int(value) else repr(value)


def retained(broker_port, topic, seconds=1):
    """The retained messages (topic -> payload) under a filter."""
    answer = subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker_port), "-t", topic, "-v",
                             "-W", str(seconds), "--retained-only"], capture_output=True, text=True)
    messages = {}
    for line in answer.stdout.splitlines():
        name, _, payload = line.partition(" ")
        messages[name] = payload
    return messages


def publish(broker_port, topic, payload):
    subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker_port), "-t", topic, "-m", payload,
                    "-r"], check=True)


class Listener:
    """Every message on a filter while the test runs, live ones in order."""

    def __init__(self, broker_port, topic):
        self.messages = []  # (topic, payload)
        self.process = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker_port), "-t", topic,
                                         "-F", "%r %t %p"], stdout=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            flag, topic, payload = (line.rstrip("\n").split(" ", 2) + [""])[:3]
            if flag == "0":
                self.messages.append((topic, payload))

    def of(self, topic):
        return [payload for t, payload in list(self.messages) if t == topic]

    def stop(self):
        self.process.terminate()


def ha_state(config, payload):
    """The state Home Assistant makes of a payload with this config."""
    template = config.get("value_template")
    text = jinja2.Environment().from_string(template).render(value=payload) if template else payload
    if text == "None":
        return "unknown"
    if config["default_entity_id"].startswith("binary_sensor."):
        return {"ON": "on", "OFF": "off"}[text]
    if config.get("device_class") == "enum":
        assert text in config["options"], (text, config["options"])
    return text


def own_configs(broker_port):
    return {topic: json.loads(payload) for topic, payload in retained(broker_port, "homeassistant/+/+/config").items()
            if re.search(r"/vyrmon_kessel_\d+/config$", topic) and payload}


def check_configs(configs, polled):
    expected = {f"homeassistant/{ENTITY[i][0]}/vyrmon_kessel_{i}/config": i for i in polled}
    assert set(configs) == set(expected), f"configs {sorted(configs)} instead of {sorted(expected)}"
    for topic, config in configs.items():
        index = expected[topic]
        component, device_class, unit = ENTITY[index]
        assert "object_id" not in config, config
        assert config["default_entity_id"] == f"{component}.vyrmon_kessel_{index}", config
        assert config["unique_id"] == f"vyrmon_kessel_{index}", config
        assert config["state_topic"] == f"vyrmon/kessel/{index}", config
        assert config.get("device_class") == device_class, config
        assert config.get("unit_of_measurement") == unit, config
        assert ("state_class" in config) == (component == "sensor" and device_class != "enum"), config
        assert 10 < config["expire_after"] <= 60, config
        assert config["origin"]["name"] == "VYR-Mon" and config["origin"]["sw_version"], config
        assert config["device"]["identifiers"] == ["vyrmon_kessel"], config
        assert config["device"]["sw_version"] == config["origin"]["sw_version"], config
        assert config["device"]["configuration_url"] == "http://kessel.example:8080/", config


def test(work, services):
    folder = os.path.join(work, "kessel")
    web_port, broker_port = free_port(), free_port()
    base = f"http://127.0.0.1:{web_port}"
    make_folder(BIN, folder, web_port, POLLED, CATALOGUE)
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
        json.dump({"Host": "127.0.0.1", "Port": broker_port, "User": "vyr", "PasswordFile": os.path.join(work, "password"),
                   "TopicPrefix": "vyrmon", "PageUrl": "http://kessel.example:8080/"}, f)
    broker = ["mosquitto", "-c", os.path.join(work, "mosquitto.conf")]
    services.start("mosquitto", broker)
    wait_for("the broker", lambda: port_taken(broker_port), 10)

    # What an earlier version left: a ghost entity, the pump as a sensor, a
    # value of a monitor no longer polled; and another instance's config.
    publish(broker_port, "homeassistant/sensor/vyrmon_kessel_999/config", '{"name": "ghost"}')
    publish(broker_port, "homeassistant/sensor/vyrmon_kessel_3/config", '{"name": "Brenner"}')
    publish(broker_port, "vyrmon/kessel/999", "0")
    publish(broker_port, "homeassistant/sensor/vyrmon_kessel_2_8/config", '{"name": "other boiler"}')

    document = {"values": values_of_poll}
    com = ComStandIn(lambda n: document["values"](n))
    services.on_stop(com.close)
    listener = Listener(broker_port, "vyrmon/kessel/+")
    services.on_stop(listener.stop)
    events = Listener(broker_port, "vyrmon/kessel/message/event")
    services.on_stop(events.stop)
    services.start("data", [os.path.join(BIN, "VYRMonDataSvc"), "-dir", folder])

    # On connect, before the first poll: the configs, and no value at all.
    wait_for("the configs of the polled monitors", lambda: len(own_configs(broker_port)) == len(POLLED), 10)
    assert com.polls() == 0, "the first poll came too early for this check"
    states = retained(broker_port, "vyrmon/kessel/+")
    assert states == {"vyrmon/kessel/status": "online"}, f"values before the first poll: {states}"
    configs = own_configs(broker_port)
    check_configs(configs, POLLED)
    assert "homeassistant/sensor/vyrmon_kessel_2_8/config" in retained(broker_port, "homeassistant/+/+/config"), \
        "another instance's config was touched"

    # Each published value is that of the poll that brought it, in order.
    com.wait_polls(3)
    time.sleep(1)
    served = [values for _, values in com.served]
    for index in POLLED:
        expected = [shown(index, values[index]) for values in served]
        got = listener.of(f"vyrmon/kessel/{index}")
        assert got == expected, f"monitor {index}: published {got}, the polls brought {expected}"
    assert not listener.of("vyrmon/kessel/70"), "a monitor that is not polled is not published"
    # What Home Assistant shows of the last poll.
    last = served[-1]
    for index in POLLED:
        config = configs[f"homeassistant/{ENTITY[index][0]}/vyrmon_kessel_{index}/config"]
        state = ha_state(config, shown(index, last[index]))
        expected = {3: "on" if last[3] == 1 else "off", 5: "on" if last[5] == 1 else "off",
                    50: "off" if last[50] == 1 else "on", 40: PUMP_TEXTS[last[40]]}.get(index, shown(index, last[index]))
        assert state == expected, f"monitor {index}: Home Assistant shows {state!r}, expected {expected!r}"
    assert ha_state(configs["homeassistant/sensor/vyrmon_kessel_40/config"], "47") == "unknown", "a code without text"
    for index in POLLED:
        config = configs[f"homeassistant/{ENTITY[index][0]}/vyrmon_kessel_{index}/config"]
        assert ha_state(config, "None") == "unknown", f"monitor {index}: None is not unknown"

    check_messages(broker_port, com, events)

    # A monitor that stops coming is not sent again, so Home Assistant lets
    # it expire; the others go on every poll, well within their expiry.
    document["values"] = lambda n: {i: w for i, w in values_of_poll(n).items() if i != 8}
    sent = len(listener.of("vyrmon/kessel/8"))
    com.wait_polls(2)
    time.sleep(1)
    assert len(listener.of("vyrmon/kessel/8")) == sent, "a value that did not come was sent"
    assert len(listener.of("vyrmon/kessel/27")) >= sent + 2

    # A dead line: the com service answers without values. Nothing goes out,
    # and it is no good poll.
    document["values"] = lambda n: {}
    com.wait_polls(1)
    time.sleep(1)
    before = {i: len(listener.of(f"vyrmon/kessel/{i}")) for i in POLLED}
    good = metric(base, "vyrmon_last_good_poll_timestamp_seconds")
    com.wait_polls(2)
    time.sleep(1)
    assert {i: len(listener.of(f"vyrmon/kessel/{i}")) for i in POLLED} == before, "values went out of a dead line"
    assert metric(base, "vyrmon_last_good_poll_timestamp_seconds") == good, "a poll without values counted as good"
    assert metric(base, 'vyrmon_polls_total{result="empty"}') >= 2

    # Back: the next value comes at once.
    document["values"] = values_of_poll
    com.wait_polls(1)
    wait_for("monitor 8 again", lambda: len(listener.of("vyrmon/kessel/8")) > sent, 5)

    # A monitor taken out of MonitorListe loses its entity and value after a restart.
    services.stop("data")
    set_monitors(BIN, folder, [i for i in POLLED if i != 5])
    services.start("data", [os.path.join(BIN, "VYRMonDataSvc"), "-dir", folder])
    wait_for("the switch's config removed", lambda: len(own_configs(broker_port)) == len(POLLED) - 1, 10)
    check_configs(own_configs(broker_port), [i for i in POLLED if i != 5])
    wait_for("the switch's value removed", lambda: "vyrmon/kessel/5" not in retained(broker_port, "vyrmon/kessel/+"), 10)
    com.wait_polls(2)
    time.sleep(1)
    assert len(events.of("vyrmon/kessel/message/event")) == 2, "a message kept before the restart went out again"

    # The broker goes away: polls and saves go on, nothing blocks.
    services.stop("mosquitto")
    before = metric(base, "vyrmon_samples_appended_total")
    wait_for("samples logged while the broker is away",
             lambda: metric(base, "vyrmon_samples_appended_total") > before, 25)
    services.start("mosquitto", broker)
    wait_for("the broker again", lambda: port_taken(broker_port), 10)
    # persistence is off: whatever is retained now came after the reconnect.
    wait_for("configs and values published again",
             lambda: len(retained(broker_port, "vyrmon/kessel/+")) == (len(POLLED) - 1) + 2 and  # status, message
             len(own_configs(broker_port)) == len(POLLED) - 1, 90)

    # Killed: the broker tells the will.
    services.stop("data", signal.SIGKILL)
    wait_for("the last will", lambda: retained(broker_port, "vyrmon/kessel/status", 2).get(
        "vyrmon/kessel/status") == "offline", 90)
    log = open(os.path.join(work, "data.log")).read()
    assert "geheim" not in log, "the password must not reach the log"
    print("mqtt test: values of their own polls, configs by kind, leftovers removed, expiry, dead line, "
          "reconnect and last will as expected")


def check_messages(broker_port, com, events):
    """A message of the controller reaches Home Assistant as the state of the
    text sensor and as one event; the next polls, which see it again, send
    nothing more."""
    sensor = json.loads(retained(broker_port, "homeassistant/sensor/vyrmon_kessel_message/config")
                        ["homeassistant/sensor/vyrmon_kessel_message/config"])
    event = json.loads(retained(broker_port, "homeassistant/event/vyrmon_kessel_message/config")
                       ["homeassistant/event/vyrmon_kessel_message/config"])
    assert sensor["default_entity_id"] == "sensor.vyrmon_kessel_message", sensor
    assert sensor["device"]["identifiers"] == ["vyrmon_kessel"], sensor
    assert event["event_types"] == ["message"] and event["state_topic"] == "vyrmon/kessel/message/event", event
    assert "vyrmon/kessel/message" not in retained(broker_port, "vyrmon/kessel/+"), "a message before any came"

    for text in ["Störung F 21: keine Flammenbildung", "Störung F 21 behoben"]:
        com.add_message(text)
        wait_for(f"the message {text!r} retained", lambda: json.loads(retained(broker_port, "vyrmon/kessel/message")
                 .get("vyrmon/kessel/message", "{}")).get("text") == text, 30)
    com.wait_polls(2)
    time.sleep(1)
    got = [json.loads(payload) for payload in events.of("vyrmon/kessel/message/event")]
    assert [e["text"] for e in got] == ["Störung F 21: keine Flammenbildung", "Störung F 21 behoben"], got
    assert all(e["event_type"] == "message" and e["time"] for e in got), got
    latest = retained(broker_port, "vyrmon/kessel/message")["vyrmon/kessel/message"]
    state = jinja2.Environment().from_string(sensor["value_template"]).render(value_json=json.loads(latest))
    assert state == "Störung F 21 behoben", f"Home Assistant shows {state!r}"


def metric(base, name):
    for line in get(base + "/metrics").splitlines():
        if line.startswith(name + " "):
            return float(line.split()[1])
    raise AssertionError(f"{name} not in /metrics")


if __name__ == "__main__":
    run("mqtt", "vyr_mqtt_", test)
