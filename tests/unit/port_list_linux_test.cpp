// The sysfs port list on fixture trees of the shape Linux has.
#include "platform/posix/port_list_linux.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/posix/port_list_dev.h"
#include "platform/posix/port_names.h"
#include "platform/posix/port_numbers.h"
#include "sysfs_tree.h"

namespace tavix::sys {
namespace {

using testing::SysfsTree;

SystemRoots RootsOf(const SysfsTree& tree) {
  return SystemRoots{tree.sys(), tree.dev()};
}

// Keeps the order of the list, so comparing the result with a literal vector checks the sorting as
// well as the contents.
std::vector<std::string> Paths(const std::vector<PortEntry>& ports) {
  std::vector<std::string> out;
  for (const PortEntry& p : ports) out.push_back(p.path);
  return out;
}

// The pointer leads into `ports`, so it is valid only while that vector lives and is not changed.
// A path that is not listed gives null.
const PortEntry* Find(const std::vector<PortEntry>& ports,
                      const std::string& path) {
  for (const PortEntry& p : ports) {
    if (p.path == path) return &p;
  }
  return nullptr;
}

// The expected order is part of the check: ttyACM0 comes before ttyAMA0 because 'C' sorts before
// 'M'. The port number tests below pick entries of this machine by index and depend on it.
TEST(PortListLinuxTest, ListsRealPortsAndLeavesOutPlaceholdersAndVirtuals) {
  SysfsTree tree;
  tree.AddTypicalMachine();
  const std::string d = tree.dev() + "/";
  EXPECT_EQ(
      Paths(ListLinuxPorts(RootsOf(tree))),
      (std::vector<std::string>{d + "ttyACM0", d + "ttyAMA0", d + "ttyS0",
                                d + "ttyS1", d + "ttyUSB0", d + "ttyUSB1"}));
}

TEST(PortListLinuxTest, FillsEachKindOfPort) {
  SysfsTree tree;
  tree.AddTypicalMachine();
  const auto ports = ListLinuxPorts(RootsOf(tree));
  const std::string byId = tree.dev() + "/serial/by-id/";
  const std::string byPath = tree.dev() + "/serial/by-path/";
  // The PortEntry values are given by position, so a field added to or moved within the struct
  // shifts them. Path and number stay "" and 0 here, because the loop finds the entry by path and
  // checks `com` on its own. A latency of -1 stands for a port that reports none.
  const struct {
    const char* name;
    PortEntry want;
  } cases[] = {
      {"ttyUSB0",
       {"", 0, byId + testing::kFtdi.byId, byPath + testing::kFtdi.byPath,
        "FT232R USB UART (FTDI)", "0403", "6001", "FTDI", "FT232R USB UART",
        "A1B2C3", "1-1.2:1.0", "usb", false, 16}},
      {"ttyACM0",
       {"", 0, byId + testing::kArduino.byId, byPath + testing::kArduino.byPath,
        "Arduino Uno (Arduino (www.arduino.cc))", "2341", "0043",
        "Arduino (www.arduino.cc)", "Arduino Uno", "85736323838351F0D1A1",
        "1-1.3:1.0", "usb", false, -1}},
      // Upper-case ids as some drivers write them come out in lower case;
      // no serial number, no by-id link.
      {"ttyUSB1",
       {"", 0, "", byPath + testing::kCh340.byPath, "USB Serial", "1a86",
        "7523", "", "USB Serial", "", "1-1.4:1.0", "usb", false, -1}},
      {"ttyS0",
       {"", 0, "", "", "16550A UART at I/O port 0x3F8, IRQ 4", "", "", "", "",
        "", "", "uart", true, -1}},
      {"ttyS1",
       {"", 0, "", "", "16550A UART at I/O port 0x2F8, IRQ 3", "", "", "", "",
        "", "", "uart", false, -1}},
      {"ttyAMA0",
       {"", 0, "", "", "uart-pl011 UART (fe201000.serial)", "", "", "", "", "",
        "", "platform", false, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PortEntry* got = Find(ports, tree.dev() + "/" + c.name);
    ASSERT_NE(got, nullptr);
    // The list itself gives out no numbers; that is left to AssignPortNumbers.
    EXPECT_EQ(got->com, 0);
    EXPECT_EQ(got->byId, c.want.byId);
    EXPECT_EQ(got->byPath, c.want.byPath);
    EXPECT_EQ(got->description, c.want.description);
    EXPECT_EQ(got->vid, c.want.vid);
    EXPECT_EQ(got->pid, c.want.pid);
    EXPECT_EQ(got->manufacturer, c.want.manufacturer);
    EXPECT_EQ(got->product, c.want.product);
    EXPECT_EQ(got->serial, c.want.serial);
    EXPECT_EQ(got->location, c.want.location);
    EXPECT_EQ(got->kind, c.want.kind);
    EXPECT_EQ(got->console, c.want.console);
    EXPECT_EQ(got->latencyMs, c.want.latencyMs);
  }
}

// With the `type` files deleted, the list has to recognise a placeholder by other means. ttyS0
// must stay and ttyS1 must still be dropped.
TEST(PortListLinuxTest, WithoutTypeAttributesPlaceholdersAreThoseOfSerial8250) {
  SysfsTree tree;
  tree.AddUart(0, "00:01", "0x3F8", 4);
  tree.AddPlaceholder(1);
  for (const char* n : {"ttyS0", "ttyS1"}) {
    for (const auto& e : std::filesystem::directory_iterator(
             tree.sys() + "/class/tty/" + std::string(n) + "/")) {
      if (e.path().filename() == "type") std::filesystem::remove(e.path());
    }
  }
  EXPECT_EQ(Paths(ListLinuxPorts(RootsOf(tree))),
            (std::vector<std::string>{tree.dev() + "/ttyS0"}));
}

// Missing roots and an empty tree both give an empty list, not an error or an exception.
TEST(PortListLinuxTest, NoSysfsIsNoPorts) {
  EXPECT_TRUE(
      ListLinuxPorts(SystemRoots{"/nonexistent/sys", "/nonexistent/dev"})
          .empty());
  SysfsTree tree;  // an empty tree
  EXPECT_TRUE(ListLinuxPorts(RootsOf(tree)).empty());
}

TEST(PortListLinuxTest, ThirtyTwoPlaceholdersAndFourAdaptersGiveFourPorts) {
  SysfsTree tree;
  for (int n = 0; n < 32; ++n) tree.AddPlaceholder(n);
  tree.AddUsb(testing::kFtdi);
  tree.AddUsb(testing::kArduino);
  tree.AddUsb(testing::kCh340);
  // The copy keeps the serial number of the first adapter and gets its own name and socket. Its
  // link names are cleared, since both adapters would otherwise claim the same links.
  SysfsTree::Usb second = testing::kFtdi;
  second.tty = "ttyUSB2";
  second.socket = "1-1.5";
  second.byId = "";
  second.byPath = "";
  tree.AddUsb(second);
  const auto ports = ListLinuxPorts(RootsOf(tree));
  // All 32 placeholders are gone. The sorted rest is ttyACM0, ttyUSB0, ttyUSB1, ttyUSB2, so
  // indexes 1 and 3 are the two adapters of the same kind.
  ASSERT_EQ(ports.size(), 4u);
  // Two adapters with the same serial number: told apart by their socket.
  EXPECT_EQ(ports[1].serial, ports[3].serial);
  EXPECT_EQ(ports[1].location, "1-1.2:1.0");
  EXPECT_EQ(ports[3].location, "1-1.5:1.0");
}

// The sorted list of the typical machine puts ttyACM0 at 0 and ttyUSB0 at 4. Both COM3 and COM9
// lead to ttyUSB0, and the lower number wins.
TEST(PortNumbersTest, EachPortGetsTheLowestNumberThatLeadsToIt) {
  SysfsTree tree;
  tree.AddTypicalMachine();
  auto ports = ListLinuxPorts(RootsOf(tree));
  const std::string links = tree.root() + "/links";
  std::filesystem::create_directories(links);
  // COM3 and COM9 lead to the FTDI adapter (COM9 through its by-id link),
  // COM5 to the Arduino; COM7 leads nowhere.
  std::filesystem::create_symlink(tree.dev() + "/ttyUSB0", links + "/COM3");
  // This is a link to a link, so it matches only if the whole chain is followed down to the device
  // file.
  std::filesystem::create_symlink(ports[4].byId, links + "/COM9");
  std::filesystem::create_symlink(tree.dev() + "/ttyACM0", links + "/COM5");
  std::filesystem::create_symlink(tree.dev() + "/ttyUSB9", links + "/COM7");
  AssignPortNumbers(&ports,
                    [&](int n) { return links + "/COM" + std::to_string(n); });
  ASSERT_EQ(ports[4].path, tree.dev() + "/ttyUSB0");
  EXPECT_EQ(ports[4].com, 3);
  EXPECT_EQ(ports[0].com, 5);  // ttyACM0
  // A port that no number leads to keeps 0. COM7 points to a missing ttyUSB9 and must not be given
  // to any other port.
  for (const std::size_t i : {1u, 2u, 3u, 5u}) {
    EXPECT_EQ(ports[i].com, 0) << ports[i].path;
  }
}

// With no file behind either path there is nothing to resolve, so the match falls back to
// comparing the paths as text. The empty string returned for every number but 4 must match no
// port; otherwise ports[0] would get a number.
TEST(PortNumbersTest, APortWithoutItsDeviceFileMatchesOnlyItsOwnPath) {
  std::vector<PortEntry> ports(2);
  ports[0].path = "/nonexistent/ttyUSB0";
  ports[1].path = "/nonexistent/ttyUSB1";
  AssignPortNumbers(&ports, [](int n) {
    return n == 4 ? std::string("/nonexistent/ttyUSB1") : std::string();
  });
  EXPECT_EQ(ports[0].com, 0);
  EXPECT_EQ(ports[1].com, 4);
}

TEST(PortListDevTest, ListsTheUsualNamesOfOtherSystems) {
  SysfsTree tree;
  for (const char* name :
       {"cu.usbserial-1410", "cu.Bluetooth-Incoming-Port", "tty.usbserial-1410",
        "cuaU0", "cuaU0.init", "cuaU0.lock", "cuau1", "ttyU0", "dtyU1", "ttyS0",
        "null"}) {
    std::ofstream(tree.dev() + "/" + name);
  }
  const auto ports = ListDevPorts(RootsOf(tree));
  const std::string d = tree.dev() + "/";
  EXPECT_EQ(Paths(ports),
            (std::vector<std::string>{d + "cu.Bluetooth-Incoming-Port",
                                      d + "cu.usbserial-1410", d + "cuaU0",
                                      d + "cuau1", d + "dtyU1", d + "ttyU0"}));
  // The kind, too, comes from the name alone: "usbserial" gives usb, cuau1 gives uart, and the
  // Bluetooth port falls through to other.
  EXPECT_EQ(ports[0].kind, "other");
  EXPECT_EQ(ports[1].kind, "usb");
  EXPECT_EQ(ports[3].kind, "uart");
}

// Runs of digits are compared by value: ttyS2 comes before ttyS10 because 2 < 10, although '2'
// sorts after '1' as a character. A name that is the beginning of another comes first, as ttyS
// before ttyS0.
TEST(PortNamesTest, CountsDigitsAsNumbers) {
  const struct {
    const char* a;
    const char* b;
  } ordered[] = {{"ttyS2", "ttyS10"},    {"ttyS9", "ttyUSB0"},
                 {"ttyACM0", "ttyAMA0"}, {"COM3", "COM12"},
                 {"ttyS", "ttyS0"},      {"a01", "a2"}};
  for (const auto& c : ordered) {
    EXPECT_TRUE(NaturalLess(c.a, c.b)) << c.a << " < " << c.b;
    EXPECT_FALSE(NaturalLess(c.b, c.a)) << c.b << " < " << c.a;
  }
  // Equal names are not less than each other, as std::sort demands of a comparison.
  EXPECT_FALSE(NaturalLess("ttyS1", "ttyS1"));
}

}  // namespace
}  // namespace tavix::sys
