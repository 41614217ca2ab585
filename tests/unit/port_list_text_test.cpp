// Tavix_ListPorts: the lines and fields of the text, and how the text is
// handed over, on the fake's list.
#include <cstring>
#include <string>
#include <vector>

#include "fake_fixture.h"
#include "link/port_list.h"
#include "tavix.h"

namespace tavix::testing {
namespace {

// Gives one part more than there are separators and keeps empty parts: "a", two tabs and "b" make
// three parts, and an empty text makes one empty part. The tests need this to count fields that
// have no value.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : text) {
    if (c == sep) {
      parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  parts.push_back(part);
  return parts;
}

sys::PortEntry Adapter() {
  sys::PortEntry e;
  e.path = "/dev/ttyUSB0";
  e.com = 3;
  e.byId = "/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0";
  e.byPath = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0";
  e.description = "FT232R USB UART (FTDI)";
  e.vid = "0403";
  e.pid = "6001";
  e.manufacturer = "FTDI";
  e.product = "FT232R USB UART";
  e.serial = "A1";
  e.location = "1-2:1.0";
  e.kind = "usb";
  e.latencyMs = 16;
  return e;
}

// Sets only what a plain UART has. The number and the latency keep their defaults, which the text
// must show as empty fields, not as 0 or -1.
sys::PortEntry Uart() {
  sys::PortEntry e;
  e.path = "/dev/ttyS0";
  e.description = "16550A UART";
  e.kind = "uart";
  e.console = true;
  return e;
}

using PortListTextTest = FakeTest;

TEST_F(PortListTextTest, OneLineOfFourteenFieldsPerPort) {
  const std::string text = PortListText({Adapter(), Uart()});
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  // The final newline ends the last line and does not start another. Left in place, it would make
  // Split return a third, empty line.
  const auto lines = Split(text.substr(0, text.size() - 1), '\n');
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Split(lines[0], '\t'),
            (std::vector<std::string>{
                "/dev/ttyUSB0", "3",
                "/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0",
                "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0",
                "FT232R USB UART (FTDI)", "0403", "6001", "FTDI",
                "FT232R USB UART", "A1", "1-2:1.0", "usb", "0", "16"}));
  // Facts the platform does not have stay empty fields, not missing ones.
  EXPECT_EQ(
      Split(lines[1], '\t'),
      (std::vector<std::string>{"/dev/ttyS0", "", "", "", "16550A UART", "", "",
                                "", "", "", "", "uart", "1", ""}));
  // No ports means no line at all, not a single newline.
  EXPECT_EQ(PortListText({}), "");
}

// Tab and newline separate fields and lines, so one inside a value would shift everything behind
// it. Each control character turns into a space of its own and none are merged: \x01\x7f at the
// end of the product leaves two spaces.
TEST_F(PortListTextTest, ControlCharactersInsideValuesBecomeSpaces) {
  sys::PortEntry e = Adapter();
  e.product = "Two\tWords\nand\rmore\x01\x7f";
  e.manufacturer = "\t";
  const auto fields = Split(Split(PortListText({e}), '\n')[0], '\t');
  // Stops the test before fields 7 and 8, the manufacturer and the product, are read from a line
  // that is too short.
  ASSERT_EQ(fields.size(), static_cast<std::size_t>(kPortListFields));
  EXPECT_EQ(fields[7], " ");
  EXPECT_EQ(fields[8], "Two Words and more  ");
}

TEST_F(PortListTextTest, TheExportHandsOverTheWholeTextOrNothing) {
  fake.script.ports = {Adapter(), Uart()};
  const std::string want = PortListText(fake.script.ports);
  // The size counts the closing NUL, so a buffer of `needed` - 1 bytes would hold every character
  // and is still refused.
  const auto needed = static_cast<std::int32_t>(want.size() + 1);

  EXPECT_EQ(Tavix_ListPorts(nullptr, 0), needed);
  // Even where the text does not fit, the call returns the size needed, so a caller can allocate
  // that much and ask again.
  for (const std::int32_t size : {1, needed - 1}) {
    std::vector<char> small(static_cast<std::size_t>(size), '#');
    EXPECT_EQ(Tavix_ListPorts(small.data(), size), needed) << size;
    EXPECT_EQ(std::string(small.begin(), small.end()),
              std::string(static_cast<std::size_t>(size), '#'))
        << "a buffer too small is left as it was, size " << size;
  }
  for (const std::int32_t size : {needed, needed + 10}) {
    std::vector<char> buffer(static_cast<std::size_t>(size), '#');
    EXPECT_EQ(Tavix_ListPorts(buffer.data(), size), needed);
    EXPECT_EQ(std::string(buffer.data()), want);
  }
  // No call opens a port.
  EXPECT_TRUE(fake.CallsOf(fake::Op::Open).empty());
}

// An empty list is a valid text that needs one byte for its NUL, hence the result 1 and a buffer
// that is written. The three '#' behind it give the NUL something to replace.
TEST_F(PortListTextTest, NoPortsIsTheEmptyText) {
  char buffer[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(Tavix_ListPorts(buffer, sizeof buffer), 1);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(Tavix_ListPorts(nullptr, 0), 1);
}

}  // namespace
}  // namespace tavix::testing
