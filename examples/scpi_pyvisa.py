"""PyVISA driving a Tavix device served by `tavix scpi` (docs/scpi.md).

    tavix scpi --port 3 &
    /usr/bin/python3 examples/scpi_pyvisa.py TCPIP0::127.0.0.1::5025::SOCKET

Debian: python3-pyvisa-py (the VISA library in pure Python, "@py").
"""

import sys

import pyvisa


def main():
    resource = sys.argv[1] if len(sys.argv) > 1 else \
        "TCPIP0::127.0.0.1::5025::SOCKET"
    rm = pyvisa.ResourceManager("@py")
    dev = rm.open_resource(resource, read_termination="\n",
                           write_termination="\n", timeout=10000)
    try:
        print(dev.query("*IDN?"))
        volts = dev.query_ascii_values("MEAS:VOLT:DC? (@0:3)")
        print("inputs 0..3 (V):", volts)
        print("digital inputs:", dev.query("SENS:DIG:DATA?"))
        dev.write("SOUR:DIG:DATA 5")
        print("digital outputs:", dev.query("SOUR:DIG:DATA?"))
        # Every error this connection caused, oldest first.
        while True:
            error = dev.query("SYST:ERR?")
            print("error:", error)
            if error.startswith("0,"):
                break
    finally:
        dev.close()
        rm.close()


if __name__ == "__main__":
    main()
