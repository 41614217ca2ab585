"""Home Assistant's MQTT discovery from `tavix bridge --discovery` on a real
Mosquitto and the simulator, checked against what Home Assistant's MQTT
integration requires of each platform's configuration (the keys of its
schemas, the units of its device classes), against the topics the bridge
really publishes and takes commands on, and with its templates rendered by
Jinja2 (the template engine Home Assistant uses) on the bridge's payloads.
The configuration for users who write it by hand,
examples/home-assistant.yaml, must say what discovery says.

Environment: TAVIX_CLI, TAVIX_SIM, and the folders of simproc.py and
mqtt_harness.py on PYTHONPATH. Needs Debian's python3-jinja2, python3-yaml.
"""

import json
import os
import unittest

import jinja2
import yaml

from test_bridge import BridgeTestCase

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                    "..")
CHANNELS = os.path.join(ROOT, "examples", "channels.json")
HAND_YAML = os.path.join(ROOT, "examples", "home-assistant.yaml")

# What Home Assistant's MQTT platforms take (their configuration schemas,
# keys without abbreviation): the keys each requires, and those it allows.
ENTITY_KEYS = {
    "name", "unique_id", "device", "origin", "availability_topic",
    "payload_available", "payload_not_available", "availability",
    "availability_mode", "availability_template", "qos", "icon",
    "entity_category", "enabled_by_default", "json_attributes_topic",
    "json_attributes_template", "object_id", "default_entity_id",
    "encoding", "entity_picture"}
PLATFORMS = {
    "sensor": ({"state_topic"}, {
        "value_template", "unit_of_measurement", "device_class",
        "state_class", "suggested_display_precision", "force_update",
        "expire_after", "last_reset_value_template", "options"}),
    "binary_sensor": ({"state_topic"}, {
        "value_template", "payload_on", "payload_off", "device_class",
        "force_update", "expire_after", "off_delay"}),
    "switch": ({"command_topic"}, {
        "state_topic", "value_template", "payload_on", "payload_off",
        "state_on", "state_off", "optimistic", "retain", "device_class"}),
    "number": ({"command_topic"}, {
        "state_topic", "value_template", "command_template", "min", "max",
        "step", "mode", "unit_of_measurement", "device_class", "optimistic",
        "retain", "payload_reset"}),
}
# The units Home Assistant accepts for the sensor device classes the bridge
# may give.
DEVICE_CLASS_UNITS = {
    "voltage": {"V", "mV", "µV", "kV", "MV"},
    "current": {"A", "mA"},
    "temperature": {"°C", "°F", "K"},
    "pressure": {"Pa", "hPa", "kPa", "bar", "cbar", "mbar", "mmHg", "inHg",
                 "psi"},
    "power": {"W", "kW", "MW", "GW", "TW"},
    "frequency": {"Hz", "kHz", "MHz", "GHz"},
    "distance": {"km", "m", "cm", "mm", "mi", "yd", "in", "ft"},
    "illuminance": {"lx"},
}
STATE_CLASSES = {"measurement", "total", "total_increasing"}

NAME = "lab1"
DI_BITS = 0x0009  # door_closed (bit 0) and pump_running (bit 3) on
DEVICE_ID, INFO_WORD = 0x1234, 0x0203
RAW_OUTPUT = 1    # --discovery-da: an output in raw values


def render(template, payload):
    """A template as Home Assistant renders an MQTT payload: `value` the
    text, `value_json` the parsed JSON."""
    env = jinja2.Environment(undefined=jinja2.Undefined)
    try:
        parsed = json.loads(payload)
    except ValueError:
        parsed = None
    return env.from_string(template).render(value=payload, value_json=parsed)


class HomeAssistantTest(BridgeTestCase):
    def test_discovery_as_home_assistant_requires_it(self):
        broker = self.broker()
        watcher = self.client(broker)
        self.sim(3, "--ain", "0=0xC000", "--ain", "1=0x4000", "--ain",
                 "2=0x0800", "--di", hex(DI_BITS), "--id", hex(DEVICE_ID),
                 "--info", hex(INFO_WORD))
        self.start_bridge(broker.url, "--port", 3, "--name", NAME,
                          "--channels", CHANNELS, "--di", "--interval", 0.05,
                          "--discovery", "--discovery-da", RAW_OUTPUT)
        with open(CHANNELS) as f:
            channels = json.load(f)
        # 3 inputs, the file's 2 digital inputs and 2 digital outputs (it
        # names some: only those), 2 analog outputs; the device entry names
        # the device once it answered.
        expected = 3 + 2 + 2 + 2
        watcher.wait_for(
            lambda m: len(self.configs(watcher)) >= expected and all(
                "serial_number" in c["device"]
                for c in self.configs(watcher).values()),
            what="the discovery messages with the device's identity")
        configs = self.configs(watcher)
        self.assertEqual(len(configs), expected)
        self.wait_online(watcher, NAME)

        with self.subTest(check="schemas"):
            self.check_schemas(configs)
        with self.subTest(check="topics and templates"):
            self.check_inputs(watcher, configs, channels)
            self.check_switch(watcher, configs["switch/do7"])
            valve = configs["number/da0"]
            self.assertEqual(valve["name"], "valve")
            self.assertEqual(valve["unit_of_measurement"], "%")
            gain = channels["outputs"][0]["scale"]["gain"]
            self.check_number(watcher, valve, 50.0, round(50.0 / gain),
                              valve["step"])
            self.check_number(watcher, configs["number/da%d" % RAW_OUTPUT],
                              1234, 1234, 0)
        with self.subTest(check="the hand-written configuration"):
            self.check_hand_yaml(configs)

    @staticmethod
    def configs(watcher):
        """The retained configurations by "<component>/<object>"."""
        out = {}
        for m in list(watcher.messages):
            parts = m.topic.split("/")
            if (len(parts) == 5 and parts[0] == "homeassistant"
                    and parts[2] == "tavix_" + NAME and parts[4] == "config"):
                out[parts[1] + "/" + parts[3]] = json.loads(m.payload)
        return out

    def check_schemas(self, configs):
        devices = set()
        for key, c in configs.items():
            platform = key.split("/")[0]
            required, allowed = PLATFORMS[platform]
            with self.subTest(entity=key):
                self.assertLessEqual(required, set(c))
                self.assertLessEqual(set(c), required | allowed | ENTITY_KEYS)
                self.assertTrue(c["device"]["identifiers"])
                self.assertTrue(c["origin"]["name"])
                devices.add(json.dumps(c["device"], sort_keys=True))
                self.assertEqual(c["availability_topic"],
                                 "tavix/%s/status" % NAME)
                self.assertEqual((c["payload_available"],
                                  c["payload_not_available"]),
                                 ("online", "offline"))
                if platform == "sensor":
                    self.assertIn(c["state_class"], STATE_CLASSES)
                    self.assertIsInstance(c["suggested_display_precision"],
                                          int)
                    if "device_class" in c:
                        self.assertIn(c["unit_of_measurement"],
                                      DEVICE_CLASS_UNITS[c["device_class"]])
                if platform == "number":
                    self.assertLess(c["min"], c["max"])
                    self.assertGreaterEqual(c["step"], 0.001)
                    self.assertIn(c["mode"], {"auto", "box", "slider"})
        self.assertEqual(len(devices), 1)  # one device for every entity
        device = json.loads(devices.pop())
        self.assertEqual((device["serial_number"], device["model"]),
                         (str(DEVICE_ID), "info word %d" % INFO_WORD))
        self.assertRegex(device["sw_version"], r"^\d+\.\d+")
        self.assertEqual(len({c["unique_id"] for c in configs.values()}),
                         len(configs))

    def first(self, watcher, topic, predicate=lambda p: True):
        return watcher.wait_for(
            lambda m: m.topic == topic and predicate(m.payload),
            what="a message on " + topic).payload

    def check_inputs(self, watcher, configs, channels):
        for entry in channels["inputs"]:
            c = configs["sensor/ai%d" % entry["channel"]]
            self.assertEqual(c["name"], entry["name"])
            self.assertEqual(c["suggested_display_precision"],
                             entry["decimals"])
            payload = self.first(watcher, c["state_topic"],
                                  lambda p: '"value"' in p)
            self.assertAlmostEqual(float(render(c["value_template"], payload)),
                                   json.loads(payload)["value"], places=9)
            if entry.get("average", 1) > 1:
                shown = json.loads(render(c["json_attributes_template"],
                                          payload))
                self.assertEqual(set(shown), {"min", "max"})
                self.assertEqual(c["json_attributes_topic"], c["state_topic"])
            # A failed reading is Home Assistant's unknown.
            self.assertEqual(render(c["value_template"],
                                    '{"error": "no-reply", "seq": 1}'), "None")
        self.assertEqual(configs["sensor/ai2"]["unit_of_measurement"], "°C")
        self.assertEqual(configs["sensor/ai2"]["device_class"], "temperature")
        self.assertEqual(configs["sensor/ai0"]["device_class"], "voltage")
        names = {line["bit"]: line["name"]
                 for line in channels["digital_inputs"]}
        self.assertEqual({k for k in configs if "/di" in k},
                         {"binary_sensor/di%d" % bit for bit in names})
        for bit, name in names.items():
            c = configs["binary_sensor/di%d" % bit]
            self.assertEqual(c["name"], name)
            state = self.first(watcher, c["state_topic"])
            self.assertEqual(state, c["payload_on"] if DI_BITS >> bit & 1
                             else c["payload_off"], bit)

    def check_switch(self, watcher, c):
        """Switched on from Home Assistant, read back from the device."""
        self.assertEqual(self.first(watcher, c["state_topic"]),
                         c["state_off"])
        start = len(watcher.messages)
        watcher.publish(c["command_topic"], c["payload_on"])
        watcher.wait_for(
            lambda m: watcher.messages.index(m) >= start
            and m.topic == c["state_topic"] and m.payload == c["state_on"],
            what="the switch's state on")
        byte = json.loads(self.first(
            watcher, "tavix/%s/state/do" % NAME,
            lambda p: json.loads(p)["value"] & 0x80))
        self.assertEqual(byte["value"], 0x80)  # the read-back: bit 7 alone

    def check_number(self, watcher, c, value, raw, within):
        """A value set in Home Assistant's terms reaches the output as
        `raw`, and its state reads back as the value."""
        # A number's command template gets the number as `value`.
        payload = jinja2.Environment().from_string(
            c["command_template"]).render(value=value)
        self.assertEqual(json.loads(payload)["value"], raw)
        watcher.publish(c["command_topic"], payload)
        state = self.first(watcher, c["state_topic"],
                            lambda p: json.loads(p).get("value") == raw)
        self.assertLessEqual(
            abs(float(render(c["value_template"], state)) - value), within)

    def check_hand_yaml(self, configs):
        """Every entity of the hand-written configuration is one that
        discovery makes, with the same topics, templates and payloads."""
        with open(HAND_YAML) as f:
            hand = yaml.safe_load(f)["mqtt"]
        by_id = {c["unique_id"]: (key.split("/")[0], c)
                 for key, c in configs.items()}
        compared = 0
        for platform, entities in hand.items():
            for e in entities:
                with self.subTest(hand=e.get("unique_id")):
                    self.assertIn(e["unique_id"], by_id)
                    found_platform, c = by_id[e["unique_id"]]
                    self.assertEqual(platform, found_platform)
                    for k, v in e.items():
                        if k == "device":
                            self.assertEqual(v["identifiers"],
                                             c["device"]["identifiers"])
                        else:
                            self.assertEqual(v, c[k], k)
                            compared += 1
        self.assertEqual(set(hand), set(PLATFORMS))  # every platform shown
        self.assertGreater(compared, 20)


if __name__ == "__main__":
    unittest.main()
