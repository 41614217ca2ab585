// A small sysfs and /dev of the shape Linux has, in a temporary folder, for
// the port list: placeholder and real ttyS ports, USB adapters (FTDI with a
// serial number and latency timer, CDC ACM, one without a serial number), a
// platform UART and virtual terminals.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tavix::testing {

class SysfsTree {
 public:
  SysfsTree() {
    char pattern[] = "/tmp/tavix-sysfs-XXXXXX";
    root_ = ::mkdtemp(pattern);
    std::filesystem::create_directories(sys() + "/class/tty");
    std::filesystem::create_directories(dev() + "/serial/by-id");
    std::filesystem::create_directories(dev() + "/serial/by-path");
    Dir("bus/platform");
    Dir("bus/pnp");
    Dir("bus/usb");
    Dir("bus/usb-serial");
  }
  ~SysfsTree() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  SysfsTree(const SysfsTree&) = delete;
  SysfsTree& operator=(const SysfsTree&) = delete;

  std::string root() const { return root_; }
  std::string sys() const { return root_ + "/sys"; }
  std::string dev() const { return root_ + "/dev"; }

  // A ttyS port of the generic 8250 driver that has no UART (type 0).
  void AddPlaceholder(int n) {
    const std::string name = "ttyS" + std::to_string(n);
    const std::string owner = "devices/platform/serial8250";
    Device(owner, "platform", "serial8250");
    Tty(name, owner + "/tty/" + name, owner);
    File("devices/platform/serial8250/tty/" + name + "/type", "0");
    DevFile(name);
  }

  // A ttyS port with a 16550A at I/O port `port`, on a PnP device.
  void AddUart(int n, const std::string& pnpName, const std::string& port,
               int irq) {
    const std::string name = "ttyS" + std::to_string(n);
    const std::string owner = "devices/pnp0/" + pnpName;
    Device(owner, "pnp", "serial");
    const std::string tty = owner + "/tty/" + name;
    Tty(name, tty, owner);
    File(tty + "/type", "4");
    File(tty + "/port", port);
    File(tty + "/irq", std::to_string(irq));
    DevFile(name);
  }

  struct Usb {
    std::string tty;                            // ttyUSB0, ttyACM0
    std::string socket;                         // 1-1.2: the USB device's name
    std::string vid, pid;                       // as sysfs writes them
    std::string manufacturer, product, serial;  // empty: no such attribute
    std::string driver;                         // ftdi_sio, cdc_acm, ch341
    int latencyMs = -1;                         // -1: no latency_timer
    std::string byId;                           // empty: no by-id link
    std::string byPath;                         // empty: no by-path link
  };

  // A USB adapter: the USB device, its interface 1.0 and, for usb-serial
  // drivers (ttyUSB), the port device between interface and terminal.
  void AddUsb(const Usb& u) {
    const std::string usbDev =
        "devices/pci0000:00/0000:00:14.0/usb1/" + u.socket;
    Device(usbDev, "usb", "usb");
    File(usbDev + "/idVendor", u.vid);
    File(usbDev + "/idProduct", u.pid);
    if (!u.manufacturer.empty()) File(usbDev + "/manufacturer", u.manufacturer);
    if (!u.product.empty()) File(usbDev + "/product", u.product);
    if (!u.serial.empty()) File(usbDev + "/serial", u.serial);
    const std::string iface = usbDev + "/" + u.socket + ":1.0";
    Device(iface, "usb", u.driver);
    File(iface + "/bInterfaceNumber", "00");
    std::string owner = iface;
    if (u.tty.compare(0, 6, "ttyUSB") == 0) {
      owner = iface + "/" + u.tty;
      Device(owner, "usb-serial", u.driver);
    }
    if (u.latencyMs >= 0) {
      File(owner + "/latency_timer", std::to_string(u.latencyMs));
    }
    Tty(u.tty, owner + "/tty/" + u.tty, owner);
    DevFile(u.tty);
    if (!u.byId.empty()) {
      std::filesystem::create_symlink("../../" + u.tty,
                                      dev() + "/serial/by-id/" + u.byId);
    }
    if (!u.byPath.empty()) {
      std::filesystem::create_symlink("../../" + u.tty,
                                      dev() + "/serial/by-path/" + u.byPath);
    }
  }

  // A UART of the system on chip (ttyAMA0 of a Raspberry Pi).
  void AddPlatformUart(const std::string& name, const std::string& deviceName,
                       const std::string& driver) {
    const std::string owner = "devices/platform/soc/" + deviceName;
    Device(owner, "platform", driver);
    Tty(name, owner + "/tty/" + name, owner);
    DevFile(name);
  }

  // A terminal without a device behind it (tty0, console, ptmx).
  void AddVirtual(const std::string& name) {
    const std::string tty = "devices/virtual/tty/" + name;
    Dir(tty);
    std::filesystem::create_directory_symlink(sys() + "/" + tty,
                                              sys() + "/class/tty/" + name);
  }

  void SetConsole(const std::string& active) {
    Dir("devices/virtual/tty/console");
    if (!std::filesystem::exists(sys() + "/class/tty/console")) {
      std::filesystem::create_directory_symlink(
          sys() + "/devices/virtual/tty/console", sys() + "/class/tty/console");
    }
    File("devices/virtual/tty/console/active", active);
  }

  // Makes <dev>/<name> a link to `target` (a simulated device's terminal),
  // so that opening the listed port reaches it.
  void LinkDev(const std::string& name, const std::string& target) {
    std::filesystem::remove(dev() + "/" + name);
    std::filesystem::create_symlink(target, dev() + "/" + name);
  }

  // The usual machine: 32 placeholders (two of them with a UART instead,
  // ttyS0 the console), three USB adapters and a platform UART.
  void AddTypicalMachine();

 private:
  void Dir(const std::string& rel) {
    std::filesystem::create_directories(sys() + "/" + rel);
  }
  void File(const std::string& rel, const std::string& text) {
    std::ofstream(sys() + "/" + rel) << text << "\n";
  }
  void DevFile(const std::string& name) { std::ofstream(dev() + "/" + name); }
  void Device(const std::string& rel, const std::string& subsystem,
              const std::string& driver) {
    Dir(rel);
    Dir("bus/" + subsystem + "/drivers/" + driver);
    Link(sys() + "/bus/" + subsystem, rel + "/subsystem");
    Link(sys() + "/bus/" + subsystem + "/drivers/" + driver, rel + "/driver");
  }
  void Tty(const std::string& name, const std::string& rel,
           const std::string& owner) {
    Dir(rel);
    Link(sys() + "/" + owner, rel + "/device");
    std::filesystem::create_directory_symlink(sys() + "/" + rel,
                                              sys() + "/class/tty/" + name);
  }
  void Link(const std::string& target, const std::string& rel) {
    const std::string at = sys() + "/" + rel;
    if (!std::filesystem::is_symlink(at)) {
      std::filesystem::create_directory_symlink(target, at);
    }
  }

  std::string root_;
};

inline const SysfsTree::Usb kFtdi{"ttyUSB0",
                                  "1-1.2",
                                  "0403",
                                  "6001",
                                  "FTDI",
                                  "FT232R USB UART",
                                  "A1B2C3",
                                  "ftdi_sio",
                                  16,
                                  "usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0",
                                  "pci-0000:00:14.0-usb-0:1.2:1.0-port0"};
inline const SysfsTree::Usb kArduino{
    "ttyACM0",
    "1-1.3",
    "2341",
    "0043",
    "Arduino (www.arduino.cc)",
    "Arduino Uno",
    "85736323838351F0D1A1",
    "cdc_acm",
    -1,
    "usb-Arduino__www.arduino.cc__Arduino_Uno_85736323838351F0D1A1-if00",
    "pci-0000:00:14.0-usb-0:1.3:1.0"};
// No serial number, so no by-id link: only its socket tells it apart.
inline const SysfsTree::Usb kCh340{"ttyUSB1",
                                   "1-1.4",
                                   "1A86",
                                   "7523",
                                   "",
                                   "USB Serial",
                                   "",
                                   "ch341",
                                   -1,
                                   "",
                                   "pci-0000:00:14.0-usb-0:1.4:1.0-port0"};

inline void SysfsTree::AddTypicalMachine() {
  AddUart(0, "00:01", "0x3F8", 4);
  AddUart(1, "00:02", "0x2F8", 3);
  for (int n = 2; n < 32; ++n) AddPlaceholder(n);
  AddUsb(kFtdi);
  AddUsb(kArduino);
  AddUsb(kCh340);
  AddPlatformUart("ttyAMA0", "fe201000.serial", "uart-pl011");
  AddVirtual("tty0");
  AddVirtual("ptmx");
  SetConsole("tty0 ttyS0");
}

}  // namespace tavix::testing
