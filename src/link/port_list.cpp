/*
 * Turns the platform's port entries into tab-separated text for Tavix_ListPorts, and maps a port
 * number to its device path. The listing is handed that mapping as a callback.
 */
#include "link/port_list.h"

#include <array>
#include <cstdint>

#include "link/serial_port.h"
#include "platform/serial.h"
#include "tavix.h"
#include "text_result.h"

namespace tavix {
namespace {

// Keeps a value from breaking the line format, since a tab or line end inside it would read as a
// separator. The unsigned comparison matters: where char is signed, bytes from 0x80 up would be
// negative and turn into spaces.
void AppendClean(std::string* line, const std::string& value) {
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    line->push_back(u < 0x20 || u == 0x7F ? ' ' : c);
  }
}

// Zero is a real value and prints as "0"; only a negative number leaves the field empty.
std::string NumberOrEmpty(int n) {
  return n >= 0 ? std::to_string(n) : std::string();
}

}  // namespace

std::string PortListText(const std::vector<sys::PortEntry>& ports) {
  std::string text;
  for (const sys::PortEntry& p : ports) {
    const std::array<std::string, kPortListFields> fields = {
        p.path,
        p.com > 0 ? std::to_string(p.com) : std::string(),
        p.byId,
        p.byPath,
        p.description,
        p.vid,
        p.pid,
        p.manufacturer,
        p.product,
        p.serial,
        p.location,
        p.kind,
        p.console ? "1" : "0",
        NumberOrEmpty(p.latencyMs)};
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // Empty fields keep their tabs, so a field's position in the line never shifts.
      if (i > 0) text.push_back('\t');
      AppendClean(&text, fields[i]);
    }
    text.push_back('\n');
  }
  return text;
}

std::string DeviceOfNumber(int n) {
  std::string path;
  if (!sys::DevicePath(NameOfPort(n).text, &path)) return std::string();
  return path;
}

}  // namespace tavix

extern "C" TAVIX_API int32_t TAVIX_CALL Tavix_ListPorts(char* buffer,
                                                        int32_t size) {
  try {
    return tavix::TextResult(
        tavix::PortListText(tavix::sys::ListPorts(tavix::DeviceOfNumber)),
        buffer, size);
  } catch (...) {  // out of memory: no list, and nothing escapes into C
    return TAVIX_NO_TEXT;
  }
}
