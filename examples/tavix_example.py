#!/usr/bin/env python3
"""The C example's work through the Python binding: identifies the device on
a port, reads analog input 0 in millivolts, writes analog output 0 and reads
it back.

    tavix_example.py [PORT [BAUD]]      (defaults: port 1, 9600 baud)
"""
import sys

import tavix


def main(argv):
    port = int(argv[1]) if len(argv) > 1 else 1
    baud = int(argv[2]) if len(argv) > 2 else 9600
    print("library %s" % tavix.library_version())
    try:
        with tavix.Device(port, baud) as device:
            info = device.info()
            print("device id %d, info word %d" % (info.device_id, info.info_word))
            # Range 0: 0 V to 5 V.
            code = device.ad(0)
            print("analog input 0: code %d, %.3f mV" % (code, tavix.adv(0, code)))
            device.da(0, 0, 1234)
            print("analog output 0: %d" % device.rda(0))
    except tavix.OpenError as e:
        print(e, file=sys.stderr)
        return 2
    except tavix.TavixError as e:
        print(e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
