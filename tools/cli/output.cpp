/*
 * Writes results to standard output and turns a failed write into a Failure, and formats numbers
 * as text for people. Print picks JSON or plain text and passes it to WriteLine, which flushes and
 * then calls CheckStdout. FinishStdout closes the stream, so it has to come after the last output.
 */
#include "cli/output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace tavix::cli {

using host::kExitError;

void Print(const Output& out, const nlohmann::json& j,
           const std::string& human) {
  WriteLine(out.json ? Dump(j) : human);
}

std::string Dump(const nlohmann::json& j) {
  // Indent -1 keeps the object on one line; the default error handler would throw on invalid
  // UTF-8.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

std::string StdoutFailure(int err) {
  return std::string("cannot write to standard output: ") +
         (err != 0 ? std::strerror(err) : "the write failed");
}

}  // namespace

void WriteLine(const std::string& line) {
  errno = 0;  // so that a failed write's own error is the one reported
  std::cout << line << '\n';
  std::cout.flush();
  CheckStdout();
}

void CheckStdout() {
  if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    // Saved first, because the clearing calls below may change errno. Clearing both states keeps
    // this failure from being reported again by the next check.
    const int err = errno;
    std::cout.clear();
    std::clearerr(stdout);
    throw Failure{kExitError, StdoutFailure(err)};
  }
}

bool FinishStdout() {
  std::cout.flush();
  // Closing can reveal an error that flushing did not.
  const bool ok = std::cout && std::fflush(stdout) == 0 &&
                  std::ferror(stdout) == 0 && std::fclose(stdout) == 0;
  if (!ok) std::cerr << "tavix: " << StdoutFailure(errno) << '\n';
  return ok;
}

std::string Format(const char* fmt, ...) {
  // Longer text is cut to 255 characters.
  char buf[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

std::string Hex4(int v) { return Format("0x%04X", static_cast<unsigned>(v)); }

std::string Word(int v, bool hex) { return hex ? Hex4(v) : std::to_string(v); }

void AddHex(CLI::App* cmd, bool* hex) {
  cmd->add_flag("--hex", *hex,
                "show addresses and values in hexadecimal (0x0010)");
}

std::string Bits(int v, int width) {
  std::string s;
  for (int bit = width - 1; bit >= 0; --bit) {
    s += ((v >> bit) & 1) != 0 ? '1' : '0';
    // Groups count from the low end: v = 0x25 with width 6 gives "10_0101".
    if (bit % 4 == 0 && bit != 0) s += '_';
  }
  return s;
}

const char* RangeName(int range) {
  switch (range) {
    case 0:
      return "0 V to 5 V";
    case 1:
      return "0 V to 10 V";
    case 2:
      return "-5 V to +5 V";
    case 3:
      return "-10 V to +10 V";
    default:
      return "?";
  }
}

}  // namespace tavix::cli
