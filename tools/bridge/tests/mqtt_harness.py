"""A real Mosquitto broker on a free loopback port, and an MQTT 5 client,
for the bridge's tests. The broker's files live in a temporary folder."""

import os
import pwd
import shutil
import signal
import socket
import subprocess
import threading
import time

import paho.mqtt.client as mqtt
from paho.mqtt.packettypes import PacketTypes
from paho.mqtt.properties import Properties

MOSQUITTO = shutil.which("mosquitto") or "/usr/sbin/mosquitto"


def have_mosquitto():
    return os.access(MOSQUITTO, os.X_OK)


def make_certificates(d):
    """A certificate authority and a broker certificate it signed for
    127.0.0.1, in folder d: {"ca", "cert", "key"} paths."""
    paths = {k: os.path.join(d, k + ".pem") for k in ("ca", "cert", "key")}
    ca_key = os.path.join(d, "ca-key.pem")
    csr = os.path.join(d, "server.csr")
    ext = os.path.join(d, "ext.cnf")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    for cmd in (
            ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
             "-subj", "/CN=Tavix test CA", "-keyout", ca_key,
             "-out", paths["ca"]],
            ["req", "-newkey", "rsa:2048", "-nodes", "-subj",
             "/CN=127.0.0.1", "-keyout", paths["key"], "-out", csr],
            ["x509", "-req", "-in", csr, "-CA", paths["ca"], "-CAkey",
             ca_key, "-CAcreateserial", "-days", "2", "-extfile", ext,
             "-out", paths["cert"]]):
        subprocess.run(["openssl"] + cmd, check=True, capture_output=True)
    return paths


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Broker:
    """mosquitto -c <temp config>. `persistent` keeps sessions and retained
    messages across kill() and start(), saved every second."""

    def __init__(self, folder, persistent=False, password_file=None,
                 tls=None):
        self.folder = folder
        self.port = free_port()
        self.log = os.path.join(folder, "mosquitto.log")
        # Started as root, mosquitto would drop to a user that cannot read
        # our temporary files.
        lines = ["listener %d 127.0.0.1" % self.port,
                 # Small messages go out at once, not after the peer's
                 # delayed acknowledgement.
                 "set_tcp_nodelay true",
                 "user " + pwd.getpwuid(os.getuid()).pw_name]
        if tls:
            lines += ["cafile " + tls["ca"], "certfile " + tls["cert"],
                      "keyfile " + tls["key"]]
        if password_file:
            lines += ["allow_anonymous false", "password_file " + password_file]
        else:
            lines.append("allow_anonymous true")
        if persistent:
            lines += ["persistence true", "autosave_interval 1",
                      "persistence_location " + folder + "/"]
        self.conf = os.path.join(folder, "mosquitto.conf")
        with open(self.conf, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.proc = None
        self.start()

    def start(self):
        log = open(self.log, "a")
        self.proc = subprocess.Popen([MOSQUITTO, "-c", self.conf],
                                     stdin=subprocess.DEVNULL, stdout=log,
                                     stderr=log)
        log.close()
        # Generous: a sanitizer build on a loaded machine starts slowly.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                with open(self.log) as f:
                    raise RuntimeError("mosquitto ended: " + f.read())
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("mosquitto does not listen on %d" % self.port)

    def kill(self):
        """Ends the broker at once, as a crash or a power cut would."""
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    @property
    def url(self):
        return "mqtt://127.0.0.1:%d" % self.port


class Received:
    def __init__(self, msg):
        self.topic = msg.topic
        self.payload = msg.payload.decode(errors="replace")
        self.retain = bool(msg.retain)
        props = getattr(msg, "properties", None)
        self.correlation = getattr(props, "CorrelationData", None)
        self.time = time.monotonic()


class Client:
    """An MQTT 5 client that keeps every message it receives."""

    def __init__(self, broker, client_id, topics=("#",), session=False,
                 username=None, password=None, tls_ca=None):
        self.messages = []
        self._cond = threading.Condition()
        self._topics = list(topics)
        self._client = mqtt.Client(client_id=client_id,
                                   protocol=mqtt.MQTTv5)
        if username:
            self._client.username_pw_set(username, password)
        if tls_ca:
            self._client.tls_set(ca_certs=tls_ca)
        self._client.on_message = self._on_message
        self._client.on_connect = self._on_connect
        self._client.on_subscribe = self._on_subscribe
        self._client.on_socket_open = self._on_socket_open
        self._client.reconnect_delay_set(0.05, 0.2)
        props = None
        if session:  # the broker keeps our subscriptions and messages
            props = Properties(PacketTypes.CONNECT)
            props.SessionExpiryInterval = 3600
        self._connected = threading.Event()
        self._client.connect("127.0.0.1", broker.port, keepalive=10,
                             clean_start=not session, properties=props)
        self._client.loop_start()
        if not self._connected.wait(10):
            raise RuntimeError("test client did not connect")

    @staticmethod
    def _on_socket_open(client, userdata, sock):
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def _on_connect(self, client, userdata, flags, rc, props=None):
        client.subscribe([(t, 1) for t in self._topics])

    def _on_subscribe(self, client, userdata, mid, codes, props=None):
        # Subscribed: messages published from now on reach us.
        self._connected.set()

    def _on_message(self, client, userdata, msg):
        with self._cond:
            self.messages.append(Received(msg))
            self._cond.notify_all()

    def wait_subscribed(self, timeout=60):
        """After a reconnection: waits until the subscriptions are back."""
        if not self._connected.wait(timeout):
            raise AssertionError("test client did not subscribe again")

    def expect_reconnect(self):
        self._connected.clear()

    def wait_for(self, predicate, timeout=60, what="a message"):
        """The first message (from the start) for which predicate holds."""
        deadline = time.monotonic() + timeout
        seen = 0
        with self._cond:
            while True:
                for m in self.messages[seen:]:
                    if predicate(m):
                        return m
                seen = len(self.messages)
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(
                        "no %s within %g s; got %d messages, last: %s" % (
                            what, timeout, len(self.messages),
                            [(m.topic, m.payload) for m in self.messages[-5:]]))
                self._cond.wait(left)

    def on(self, topic):
        with self._cond:
            return [m for m in self.messages if m.topic == topic]

    def publish(self, topic, payload, correlation=None, retain=False,
                response_topic=None):
        props = None
        if correlation is not None or response_topic is not None:
            props = Properties(PacketTypes.PUBLISH)
        if correlation is not None:
            props.CorrelationData = correlation
        if response_topic is not None:
            props.ResponseTopic = response_topic
        info = self._client.publish(topic, payload, qos=1, retain=retain,
                                    properties=props)
        info.wait_for_publish(10)

    def flood(self, topic, payloads):
        """Publishes every payload at quality of service 0, as fast as the
        connection takes them, then one at quality 1 behind them: returned,
        the broker has them all."""
        for p in payloads:
            self._client.publish(topic, p, qos=0)
        self.publish(topic, payloads[-1])

    def close(self):
        self._client.loop_stop()
        self._client.disconnect()
