"""A small sysfs and /dev of the shape Linux has, for the port list: the
tree that TAVIX_SYSFS_ROOT and TAVIX_DEV_ROOT point the library at."""

import os


class SysfsFixture:
    """`root`/sys and `root`/dev; add_usb() adds an adapter whose device file
    may lead to a simulated device's terminal."""

    def __init__(self, root):
        self.sys = os.path.join(root, "sys")
        self.dev = os.path.join(root, "dev")
        os.makedirs(os.path.join(self.sys, "class", "tty"))
        os.makedirs(os.path.join(self.dev, "serial", "by-id"))

    def env(self):
        return {"TAVIX_SYSFS_ROOT": self.sys, "TAVIX_DEV_ROOT": self.dev}

    def _write(self, path, text):
        with open(path, "w") as f:
            f.write(text + "\n")

    def add_usb(self, tty, socket, vid, pid, product, serial, target=None):
        """A usb-serial adapter (ttyUSB) at USB socket `socket` ("1-2");
        <dev>/<tty> links to `target`, or is a plain file."""
        usb = os.path.join(self.sys, "devices", "pci0000:00", "usb1", socket)
        iface = os.path.join(usb, socket + ":1.0")
        port = os.path.join(iface, tty)
        tty_dir = os.path.join(port, "tty", tty)
        os.makedirs(tty_dir)
        for name, value in (("idVendor", vid), ("idProduct", pid),
                            ("product", product), ("serial", serial)):
            if value:
                self._write(os.path.join(usb, name), value)
        self._write(os.path.join(iface, "bInterfaceNumber"), "00")
        self._write(os.path.join(port, "latency_timer"), "16")
        os.symlink(port, os.path.join(tty_dir, "device"))
        os.symlink(tty_dir, os.path.join(self.sys, "class", "tty", tty))
        node = os.path.join(self.dev, tty)
        if target:
            os.symlink(target, node)
        else:
            open(node, "w").close()
        link = None
        if serial:
            link = os.path.join(self.dev, "serial", "by-id",
                                "usb-%s_%s-if00-port0" % (product, serial))
            os.symlink("../../" + tty, link)
        return node, link
