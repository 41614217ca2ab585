"""The Tavix_DI exchange with pyserial, as the benchmark's Python peer.

Usage: pyserial_peer.py PORT COUNT REPLY WRITE INTERVAL, the last three the
library's timeouts in seconds (for the reply, one frame's write, the silence
between reply bytes), as the benchmark passes them. Prints the seconds that
COUNT round trips took (after a short warm-up), or exits non-zero when a reply
is wrong.
"""
import sys
import time

import serial

FRAME = bytes([0x55, 0xAA, 0x20, 0, 0, 0, 0, 0x1F])
REPLY = bytes([0x04, 0x5A, 0xA5, 0x00, 0x00, 0x03])


def main():
    path, count = sys.argv[1], int(sys.argv[2])
    reply, write, interval = (float(a) for a in sys.argv[3:6])
    port = serial.Serial(path, 115200, timeout=reply, write_timeout=write,
                         inter_byte_timeout=interval)

    def exchange():
        port.reset_input_buffer()
        port.write(FRAME)
        return port.read(6) == REPLY

    for _ in range(200):
        if not exchange():
            sys.exit("wrong reply")
    start = time.perf_counter()
    for _ in range(count):
        if not exchange():
            sys.exit("wrong reply")
    print(time.perf_counter() - start)
    port.close()


if __name__ == "__main__":
    main()
