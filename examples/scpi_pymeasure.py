"""A PyMeasure instrument class for a Tavix device served by `tavix scpi`
(docs/scpi.md), and a short run of it.

    tavix scpi --port 3 &
    /usr/bin/python3 examples/scpi_pymeasure.py TCPIP0::127.0.0.1::5025::SOCKET

Debian: python3-pymeasure and python3-pyvisa-py (the VISA library in pure
Python, "@py").
"""

import sys

from pymeasure.instruments import Instrument
from pymeasure.instruments.validators import strict_discrete_set
from pymeasure.instruments.validators import strict_range


class Tavix(Instrument):
    """A Tavix DAQ device: analog inputs, analog outputs, 16 digital inputs,
    8 digital outputs and an EEPROM, over `tavix scpi`."""

    digital_inputs = Instrument.measurement(
        "SENS:DIG:DATA?", "The 16 digital inputs, as an integer.",
        get_process=int)

    digital_outputs = Instrument.control(
        "SOUR:DIG:DATA?", "SOUR:DIG:DATA %d",
        "The 8 digital outputs, as an integer 0..255 (read back).",
        validator=strict_range, values=[0, 255], get_process=int)

    def __init__(self, adapter, **kwargs):
        kwargs.setdefault("visa_library", "@py")
        kwargs.setdefault("read_termination", "\n")
        kwargs.setdefault("write_termination", "\n")
        kwargs.setdefault("timeout", 10000)
        super().__init__(adapter, "Tavix DAQ device", **kwargs)

    @staticmethod
    def _channels(channels):
        if isinstance(channels, int):
            channels = [channels]
        return "(@%s)" % ",".join(str(int(c)) for c in channels)

    def voltage(self, channels):
        """The inputs in volts at their ranges: a float for one channel, a
        list for several."""
        values = self.values("MEAS:VOLT:DC? " + self._channels(channels))
        return values[0] if isinstance(channels, int) else values

    def value(self, channels):
        """The inputs in the channel file's units."""
        values = self.values("MEAS? " + self._channels(channels))
        return values[0] if isinstance(channels, int) else values

    def configure_range(self, input_range, channels):
        """The input range (0: 0..5 V, 1: 0..10 V, 2: +-5 V, 3: +-10 V) of
        this connection's measurements."""
        strict_discrete_set(input_range, [0, 1, 2, 3])
        self.write("CONF:VOLT:DC %d,%s" % (input_range,
                                           self._channels(channels)))

    def set_output_code(self, channel, code):
        strict_range(code, [0, 65535])
        self.write("SOUR:DATA %d,%s" % (code, self._channels(channel)))

    def output_code(self, channel):
        return int(self.values("SOUR:DATA? " + self._channels(channel))[0])

    def eeprom(self, address):
        return int(self.values("MEM:EEPR? %d" % address)[0])

    def set_eeprom(self, address, value):
        self.write("MEM:EEPR %d,%d" % (address, value))

    def next_error(self):
        """(number, text) of the oldest error in this connection's queue;
        (0, "No error") when there is none."""
        number, text = self.ask("SYST:ERR?").split(",", 1)
        return int(number), text.strip('"')


def main():
    resource = sys.argv[1] if len(sys.argv) > 1 else \
        "TCPIP0::127.0.0.1::5025::SOCKET"
    dev = Tavix(resource)
    print(dev.id)
    print("inputs 0..3 (V):", dev.voltage([0, 1, 2, 3]))
    print("digital inputs: 0x%04X" % dev.digital_inputs)
    dev.digital_outputs = 0x81
    print("digital outputs: 0x%02X" % dev.digital_outputs)
    print("errors:", dev.next_error())
    dev.shutdown()


if __name__ == "__main__":
    main()
