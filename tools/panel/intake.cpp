/*
 * Scans the head of a request from the first byte of the buffer, line by line, and reports it as
 * incomplete, refused or whole. CheckRequest keeps nothing between calls, so each call needs all
 * the bytes received so far and not just the new ones. Every limit is tested as soon as the bytes
 * show it broken, even in a line whose newline has not come yet.
 */
#include "panel/intake.h"

#include <algorithm>
#include <regex>

#include "panel/bounds.h"

namespace tavix::panel {
namespace {

Intake Refused(int status, std::string reason) {
  Intake i;
  i.state = Intake::State::kRefused;
  i.status = status;
  i.reason = std::move(reason);
  return i;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The cast matters: std::tolower is undefined for a negative char, which a byte above
           // 127 can be.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

// Cuts the target out between the first two spaces and drops the query: "GET
// /api/devices/0/stream?x=1 HTTP/1.1" leaves "/api/devices/0/stream", which matches. Nothing is
// decoded here, so a path with a percent sign counts as a stream without being compared.
bool MayBeStream(std::string_view requestLine) {
  const std::size_t start = requestLine.find(' ');
  if (start == std::string_view::npos) return false;
  std::string_view target = requestLine.substr(start + 1);
  target = target.substr(0, target.find(' '));
  const std::string_view path = target.substr(0, target.find('?'));
  if (path.find('%') != std::string_view::npos) return true;
  // Static, so each pattern is compiled once, on first use, and not for every request.
  static const std::regex stream(kStreamRoute);
  static const std::regex download(kDownloadRoute);
  return path == kDevicesStreamRoute ||
         std::regex_match(path.begin(), path.end(), stream) ||
         std::regex_match(path.begin(), path.end(), download);
}

const std::string kLimitText =
    std::to_string(bounds::kHeaderCount) + " header lines of at most " +
    std::to_string(bounds::kHeaderLine) + " bytes, " +
    std::to_string(bounds::kHead) + " bytes in all";

}  // namespace

Intake CheckRequest(std::string_view bytes) {
  std::size_t at = 0;
  std::size_t lines = 0;  // the request line is line 0
  std::size_t body = 0;
  bool sawLength = false;
  bool stream = false;
  for (;;) {
    const std::size_t newline = bytes.find('\n', at);
    const std::size_t length =
        (newline == std::string_view::npos ? bytes.size() : newline) - at;
    const std::size_t bound =
        lines == 0 ? bounds::kRequestLine : bounds::kHeaderLine;
    // Tested before the newline is looked at, so a line that never ends is refused once it
    // outgrows its bound. The length still includes a trailing carriage return.
    if (length > bound) {
      return lines == 0 ? Refused(414, "the request line is longer than " +
                                           std::to_string(bound) + " bytes")
                        : Refused(431,
                                  "a header line is too long: the panel "
                                  "takes " +
                                      kLimitText);
    }
    if (newline == std::string_view::npos) {
      if (bytes.size() > bounds::kHead) {
        return Refused(431,
                       "the request's head is too large: the panel "
                       "takes " +
                           kLimitText);
      }
      return {};
    }
    std::string_view line = bytes.substr(at, length);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at = newline + 1;
    // By now `at` counts the head up to and including this newline; body bytes in the same buffer
    // don't count towards the limit.
    if (at > bounds::kHead) {
      return Refused(431, "the request's head is too large: the panel takes " +
                              kLimitText);
    }
    if (lines == 0) {
      stream = MayBeStream(line);
      ++lines;
      continue;
    }
    if (line.empty()) break;
    // `lines` is already 1 after the request line, so the first header makes it 2; the extra 1 in
    // the bound lets exactly kHeaderCount headers through. The blank line has left the loop before
    // this.
    if (++lines > bounds::kHeaderCount + 1) {
      return Refused(431,
                     "too many header lines: the panel takes " + kLimitText);
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;  // the HTTP parser's call
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = Trim(line.substr(colon + 1));
    if (SameName(name, "Transfer-Encoding")) {
      return Refused(411,
                     "a request body needs a Content-Length (no "
                     "Transfer-Encoding)");
    }
    if (SameName(name, "Content-Encoding")) {
      return Refused(415, "a request body must not be compressed");
    }
    if (SameName(name, "Content-Length")) {
      // Eighteen digits always fit in an unsigned long long, so std::stoull below can't throw.
      // Signs, inner spaces and lists such as "5, 5" fail the digit test.
      const bool digits = !value.empty() && value.size() <= 18 &&
                          std::all_of(value.begin(), value.end(), [](char c) {
                            return c >= '0' && c <= '9';
                          });
      // A second Content-Length is refused even when it repeats the same value, so the body has
      // one length only.
      if (!digits || sawLength) {
        return Refused(400, "the Content-Length must be one decimal number");
      }
      sawLength = true;
      body = std::stoull(std::string(value));
      if (body > bounds::kBody) {
        return Refused(413, "the body is longer than " +
                                std::to_string(bounds::kBody) + " bytes");
      }
    }
  }
  // `at` is just past the blank line and never beyond the buffer, so the subtraction can't wrap.
  // With a head of 100 bytes and a Content-Length of 20, 110 bytes are incomplete and 120 are
  // whole; bytes after those stay out of `size`.
  if (bytes.size() - at < body) return {};
  Intake whole;
  whole.state = Intake::State::kWhole;
  whole.size = at + body;
  whole.stream = stream;
  return whole;
}

}  // namespace tavix::panel
