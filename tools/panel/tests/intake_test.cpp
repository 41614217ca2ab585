// What the panel takes as a whole request before a thread is given to it.
#include "panel/intake.h"

#include <gtest/gtest.h>

#include <string>

#include "panel/bounds.h"

namespace tavix::panel {
namespace {

using State = Intake::State;

// Extra headers must each bring their own line break; the last one added here is the blank line
// that ends the head.
std::string Get(const std::string& target, const std::string& headers = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: h:1\r\n" + headers + "\r\n";
}

// Each line is exactly length bytes with its line break: 3 for "X: ", length - 5 letters and 2 for
// the break, so 100 gives 95 letters. A length under 5 would wrap around.
std::string Headers(std::size_t count, std::size_t length) {
  std::string h;
  for (std::size_t i = 0; i < count; ++i) {
    h += "X: " + std::string(length - 5, 'a') + "\r\n";
  }
  return h;
}

TEST(Intake, WholeRequestsAreTakenWithTheirBodies) {
  // The body {"op": "rdo"} has 13 bytes; without its space it has 12 and the request stays
  // incomplete. Bytes after the 13th belong to the next request.
  const std::string post =
      "POST /api/devices/0/command HTTP/1.1\r\nContent-Length: 13\r\n\r\n";
  // A size of 0 means the size is not compared. The last case sits right at the header bound:
  // Host, kHeaderCount - 2 short lines and one of the longest length make kHeaderCount.
  struct Case {
    std::string bytes;
    State state;
    std::size_t size;
    bool stream;
  } cases[] = {
      {Get("/"), State::kWhole, Get("/").size(), false},
      {"GET / HTTP/1.1\nHost: h\n\n", State::kWhole, 24, false},
      {Get("/") + "GET /next", State::kWhole, Get("/").size(), false},
      {Get("/api/devices/3/stream?from=5"), State::kWhole, 0, true},
      {Get("/api/devices/3/stream/x"), State::kWhole, 0, false},
      {Get("/api/devices/3/history"), State::kWhole, 0, false},
      {Get("/api/devices/%33/stream"), State::kWhole, 0, true},
      // A recording's download is long like a stream; its list is not.
      {Get("/api/recordings/2/files/0"), State::kWhole, 0, true},
      {Get("/api/recordings"), State::kWhole, 0, false},
      {Get("/%FF"), State::kWhole, 0, true},
      {post + R"({"op":"rdo"})", State::kIncomplete, 0, false},
      {post + R"({"op": "rdo"})", State::kWhole, post.size() + 13, false},
      {post + R"({"op": "rdo"}GET)", State::kWhole, post.size() + 13, false},
      {"", State::kIncomplete, 0, false},
      {"GET / HTTP/1.1\r\nHost: h", State::kIncomplete, 0, false},
      {Get("/", Headers(bounds::kHeaderCount - 2, 100) +
                    Headers(1, bounds::kHeaderLine)),
       State::kWhole, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 60));
    const Intake in = CheckRequest(c.bytes);
    EXPECT_EQ(in.state, c.state) << in.reason;
    // Size and stream are compared for whole requests only.
    if (c.state != State::kWhole) continue;
    if (c.size != 0) {
      EXPECT_EQ(in.size, c.size);
    }
    EXPECT_EQ(in.stream, c.stream);
  }
}

TEST(Intake, PastTheBoundsIsRefusedBeforeTheEnd) {
  // Sent without a line break, so the refusal has to come while the line is still open.
  const std::string longLine(bounds::kHeaderLine + 1, 'a');
  const std::string post = "POST /api/devices/0/command HTTP/1.1\r\n";
  // Dividing kHead by 8000 rounds down, so one more line always passes the bound: with 20000 it
  // would be 3 lines, 24000 bytes. A repeated Content-Length is refused even when both values
  // agree.
  struct Case {
    std::string bytes;
    int status;
    const char* reason;
  } cases[] = {
      {"GET /" + std::string(bounds::kRequestLine, 'a'), 414, "request line"},
      {Get("/", Headers(bounds::kHeaderCount + 1, 10)), 431, "too many"},
      {"GET / HTTP/1.1\r\nX: " + longLine, 431, "too long"},
      {Get("/", Headers(bounds::kHead / 8000 + 1, 8000)), 431, "too large"},
      {"GET / HTTP/1.1\r\n" + Headers(bounds::kHead / 8000 + 1, 8000), 431,
       "too large"},
      {post + "Content-Length: " + std::to_string(bounds::kBody + 1) + "\r\n",
       413, "longer than"},
      {post + "content-length: 99999999999999999999999\r\n", 400,
       "one decimal"},
      {post + "Content-Length: 1\r\nContent-Length: 1\r\n", 400, "one decimal"},
      {post + "Content-Length: -1\r\n", 400, "one decimal"},
      {post + "Transfer-Encoding: chunked\r\n", 411, "Content-Length"},
      {post + "Content-Encoding: gzip\r\n", 415, "compressed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 60));
    const Intake in = CheckRequest(c.bytes);
    // An ASSERT, because status and reason are worth comparing only for a refusal; a failure ends
    // the whole test.
    ASSERT_EQ(in.state, State::kRefused);
    EXPECT_EQ(in.status, c.status);
    EXPECT_NE(in.reason.find(c.reason), std::string::npos) << in.reason;
  }
}

}  // namespace
}  // namespace tavix::panel
