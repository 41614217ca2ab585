/*
 * Turns the bytes of the control input into plug actions in two steps: ControlLines cuts them into
 * bounded lines, and ParseControlLine reads one line into an action or throws. The caller carries
 * lines from one to the other and has to look at tooLong itself, since the parser gets only the
 * text.
 */
#include "sim/control.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "sim/parse.h"

namespace tavix::sim {

const char kControlCommands[] = "unplug, replug [ID], power-cycle";

std::string Printable(const std::string& text) {
  // The limit counts input bytes: 40 of them escaped make 160 characters, plus the dots.
  constexpr std::size_t kShown = 40;
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
    // Where char is signed, a byte such as 0xFF would otherwise reach %02X as a negative int and
    // print eight digits.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  if (text.size() > kShown) out += "...";
  return out;
}

PlugAction ParseControlLine(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  std::string argument;
  std::string extra;
  in >> word >> argument >> extra;
  // It throws each time, so the code after a call runs only for input that passed.
  const auto refuse = [&](const std::string& why) {
    throw std::invalid_argument(why + " \"" + Printable(line) +
                                "\"; the commands are " + kControlCommands);
  };
  if (!extra.empty()) refuse("too many words in");
  PlugAction a;
  if (word == "unplug" || word == "power-cycle") {
    if (!argument.empty()) refuse(word + " takes nothing after it:");
    a.kind = word == "unplug" ? PlugAction::Kind::kUnplug
                              : PlugAction::Kind::kPowerCycle;
    return a;
  }
  if (word != "replug") refuse("not a command:");
  a.kind = PlugAction::Kind::kReplug;
  if (!argument.empty()) {
    try {
      a.deviceId = static_cast<std::uint16_t>(ParseNumber(argument, 0, 0xFFFF));
    } catch (const std::invalid_argument& e) {
      refuse(std::string("replug: ") + e.what() + ", in");
    }
  }
  return a;
}

std::vector<ControlLines::Line> ControlLines::Feed(const char* bytes,
                                                   std::size_t count) {
  std::vector<Line> lines;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = bytes[i];
    if (c == '\n') {
      if (!overflow_) {
        if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
        lines.push_back({partial_, false});
      }
      partial_.clear();
      overflow_ = false;
      continue;
    }
    if (overflow_) continue;
    // Tested before the byte is added: 128 bytes and then \n pass, while a 129th byte has the line
    // refused.
    if (partial_.size() == kMaxLine) {
      lines.push_back({partial_, true});
      partial_.clear();
      overflow_ = true;
      continue;
    }
    partial_ += c;
  }
  return lines;
}

}  // namespace tavix::sim
