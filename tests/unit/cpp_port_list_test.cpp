// tavix.hpp's reading of the port list text (Tavix_ListPorts): fields in
// their order, empty numbers as nothing, and lines without all 14 fields
// left out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavix.hpp"

namespace tavix {
namespace {

// One line of the list from its fields.
std::string Line(const std::vector<std::string>& fields) {
  // Tabs go between fields only, so 14 fields give 13 tabs, and an empty last field still leaves
  // its tab before the line end.
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    line += (i == 0 ? "" : "\t") + fields[i];
  }
  return line + "\n";
}

// The position decides the meaning: index 1 is the COM number, 12 the console flag and 13 the
// latency in milliseconds. The tests below change entries by these indexes.
const std::vector<std::string> kUsb = {
    "/dev/ttyUSB0",
    "3",
    "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0",
    "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.2:1.0-port0",
    "FT232R USB UART",
    "0403",
    "6001",
    "FTDI",
    "FT232R USB UART",
    "A50285BI",
    "1-1.2:1.0",
    "usb",
    "0",
    "16"};
// Unknown fields stay as empty strings, keeping the later ones in place; the "1" at index 12 marks
// the console.
const std::vector<std::string> kConsole = {
    "/dev/ttyS0", "", "", "", "16550A UART", "",  "",
    "",           "", "", "", "uart",        "1", ""};

// Description and product hold the same text in the first entry, so only the console's line, with
// its product empty, could tell them apart.
TEST(CppPortListTest, EveryFieldInItsPlace) {
  const auto ports = detail::ParsePortList(Line(kUsb) + Line(kConsole));
  ASSERT_EQ(ports.size(), 2u);
  const PortInfo& usb = ports[0];
  EXPECT_EQ(usb.path, kUsb[0]);
  EXPECT_EQ(usb.com, 3);
  EXPECT_EQ(usb.by_id, kUsb[2]);
  EXPECT_EQ(usb.by_path, kUsb[3]);
  EXPECT_EQ(usb.description, kUsb[4]);
  EXPECT_EQ(usb.vid, "0403");
  EXPECT_EQ(usb.pid, "6001");
  EXPECT_EQ(usb.manufacturer, "FTDI");
  EXPECT_EQ(usb.product, kUsb[8]);
  EXPECT_EQ(usb.serial, "A50285BI");
  EXPECT_EQ(usb.location, "1-1.2:1.0");
  EXPECT_EQ(usb.kind, "usb");
  EXPECT_FALSE(usb.console);
  EXPECT_EQ(usb.latency_timer_ms, 16);

  const PortInfo& uart = ports[1];
  EXPECT_EQ(uart.path, "/dev/ttyS0");
  EXPECT_EQ(uart.com, std::nullopt);
  EXPECT_TRUE(uart.by_id.empty());
  EXPECT_EQ(uart.kind, "uart");
  EXPECT_TRUE(uart.console);
  EXPECT_EQ(uart.latency_timer_ms, std::nullopt);
}

// A line with one field too few or too many is dropped whole, and its neighbours are still read,
// in their order. The line end itself is optional on the last line.
TEST(CppPortListTest, LinesWithoutAllFieldsAreLeftOut) {
  std::vector<std::string> short_ = kUsb;
  short_.pop_back();
  std::vector<std::string> long_ = kUsb;
  long_.push_back("extra");
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> paths;
  } cases[] = {
      {"empty", "", {}},
      {"only line ends", "\n\n", {}},
      {"13 fields", Line(short_), {}},
      {"15 fields", Line(long_), {}},
      {"a bad line between good ones",
       Line(kUsb) + Line(short_) + Line(kConsole),
       {"/dev/ttyUSB0", "/dev/ttyS0"}},
      {"the last line without its line end",
       Line(kConsole) + Line(kUsb).substr(0, Line(kUsb).size() - 1),
       {"/dev/ttyS0", "/dev/ttyUSB0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> paths;
    for (const PortInfo& p : detail::ParsePortList(c.text)) {
      paths.push_back(p.path);
    }
    EXPECT_EQ(paths, c.paths);
  }
}

// The whole field must be a plain number that fits. A lenient conversion would take 3 from "3a" or
// " 3", and 99999999999 is too large for a 32-bit int. Only the number is lost; the line stays in
// the list.
TEST(CppPortListTest, NumbersThatAreNoNumbersAreNothing) {
  for (const char* field : {"", "x", "-1", "3a", " 3", "99999999999"}) {
    SCOPED_TRACE(field);
    std::vector<std::string> fields = kUsb;
    // Both numeric fields get the same text, so they are held to the same rule.
    fields[1] = field;
    fields[13] = field;
    const auto ports = detail::ParsePortList(Line(fields));
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].com, std::nullopt);
    EXPECT_EQ(ports[0].latency_timer_ms, std::nullopt);
  }
}

}  // namespace
}  // namespace tavix
