// The simulator's control input (tavix-sim --control): one command a line,
//   unplug          the links go and the line closes
//   replug [ID]     a new line behind the same links; with ID the device
//                   identifies itself as that from now on
//   power-cycle     the outputs back to their power-on values
// Lines are bounded (kMaxLine); anything else is refused with a message,
// never more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavix::sim {

struct PlugAction {
  enum class Kind { kUnplug, kReplug, kPowerCycle };
  Kind kind = Kind::kUnplug;
  std::optional<std::uint16_t> deviceId;  // kReplug only
};

// The commands, for messages and the help.
extern const char kControlCommands[];

// Throws std::invalid_argument, with a message naming the commands, for a
// line that is none of them (blank lines included).
PlugAction ParseControlLine(const std::string& line);

// The text of a refused line, fit to print: at most 40 characters, bytes
// outside printable ASCII as \xNN.
std::string Printable(const std::string& text);

// Cuts the control input into lines (ending with \n; a \r before it is
// dropped). A line longer than kMaxLine bytes is refused as a whole: its
// start comes out once, marked too long, and the rest up to its end is
// dropped, so nothing held grows past kMaxLine.
class ControlLines {
 public:
  static constexpr std::size_t kMaxLine = 128;
  struct Line {
    std::string text;
    bool tooLong = false;
  };
  std::vector<Line> Feed(const char* bytes, std::size_t count);

 private:
  std::string partial_;
  bool overflow_ = false;  // within a line already refused
};

}  // namespace tavix::sim
