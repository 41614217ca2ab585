// The panel's HTTP front on the loopback, in process: what ends a
// connection never ends the server, a request is read whole within its
// time and without a thread, streams and slow senders leave requests
// served, Stop() is bounded, and an address in use is an error.
#include "panel/front.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "panel/intake.h"

namespace tavix::panel {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A loopback connection; closed with the object.
class Client {
 public:
  // Connects at once and keeps the outcome instead of asserting it, because the test of Stop()
  // expects a refused connection.
  explicit Client(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Ten seconds for each receive, so a server that never closes makes a test fail with a short
    // answer instead of hanging.
    timeval t{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  // The result of send() is dropped because the server may already have closed its end, which
  // several tests provoke; MSG_NOSIGNAL keeps that from raising SIGPIPE and killing the test
  // process. Returning the client allows Send(...).Answer() in one expression.
  Client& Send(const std::string& bytes) {
    (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return *this;
  }
  // Everything up to the end of the connection (or the receive timeout).
  std::string Answer() {
    std::string all;
    char buf[4096];
    ssize_t n;
    // recv() gives 0 when the peer closes and -1 on a timeout or an error; both end the loop, and
    // the caller gets what had arrived until then.
    while ((n = ::recv(fd_, buf, sizeof buf, 0)) > 0) {
      all.append(buf, static_cast<std::size_t>(n));
    }
    return all;
  }
  // The status of the reply's first line, without waiting for its end.
  int Status() {
    std::string line;
    char c;
    // One byte at a time, so nothing after the first line is taken from the socket; a stream has
    // no end to wait for.
    while (line.size() < 64 && ::recv(fd_, &c, 1, 0) == 1 && c != '\n') {
      line += c;
    }
    // In "HTTP/1.1 503 ..." nine characters stand before the code, so substr(9, 3) is "503". A
    // line too short for that, as from a closed connection, gives 0.
    return line.size() > 12 ? std::stoi(line.substr(9, 3)) : 0;
  }

 private:
  int fd_;
  bool connected_ = false;
};

int StatusOf(const std::string& reply) {
  return reply.size() > 12 ? std::stoi(reply.substr(9, 3)) : 0;
}

const std::string kGetOk = "GET /ok HTTP/1.1\r\nHost: x\r\n\r\n";

class FrontTest : public ::testing::Test {
 protected:
  // Short times keep the timeout tests quick. SetUp() calls this on the finished object, so a
  // derived fixture's override takes effect.
  virtual FrontTimes Times() const {
    FrontTimes times;
    times.request = 300ms;
    times.reply = 1s;
    times.event = 1s;
    return times;
  }

  void SetUp() override {
    front_ = std::make_unique<Front>(Times());
    front_->Get("/ok", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("ok", "text/plain");
    });
    front_->Get("/throw", [](const httplib::Request&, httplib::Response&) {
      throw std::runtime_error("broken handler");
    });
    // An int is no std::exception, so a catch of that type alone would let it through.
    front_->Get("/throw-other",
                [](const httplib::Request&, httplib::Response&) { throw 7; });
    front_->Get("/error-handler-throws",
                [](const httplib::Request&, httplib::Response& res) {
                  // The handler itself succeeds; the 418 makes httplib call the error handler
                  // below, which throws for this status only.
                  res.status = 418;
                });
    front_->set_error_handler(
        [](const httplib::Request&, httplib::Response& res) {
          if (res.status == 418)
            throw std::runtime_error("in the error handler");
        });
    front_->set_exception_handler([](const httplib::Request&,
                                     httplib::Response& res,
                                     std::exception_ptr) { res.status = 500; });
    const std::atomic<bool>& stopping = front_->stopping();
    front_->Get(kStreamRoute,
                [&stopping](const httplib::Request&, httplib::Response& res) {
                  res.set_chunked_content_provider(
                      "text/event-stream",
                      [&stopping](std::size_t, httplib::DataSink& sink) {
                        // One event of 9 bytes about every 20 ms. Returning false ends the stream,
                        // so a provider notices the stopping flag within about one sleep.
                        std::this_thread::sleep_for(20ms);
                        return !stopping.load() && sink.write("data: x\n\n", 9);
                      });
                });
    // Port 0 lets the system choose a free port, which Listen() returns; the handlers are all
    // registered before Start().
    port_ = front_->Listen("127.0.0.1", 0);
    front_->Start();
  }

  // Uses a new connection for each request and reads to its end, so it returns promptly only if
  // the server closes after the reply.
  std::string Get(const std::string& target) {
    return Client(port_)
        .Send("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n")
        .Answer();
  }

  std::unique_ptr<Front> front_;
  int port_ = 0;
};

TEST_F(FrontTest, WhatAHandlerThrowsEndsOneRequestNeverTheServer) {
  struct Case {
    const char* target;
    int status;  // 0: the connection ends without a reply
  } cases[] = {{"/throw", 500},
               {"/throw-other", 500},
               {"/error-handler-throws", 0},
               {"/%FF", 404},
               {"/ok", 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(StatusOf(Get(c.target)), c.status);
    // A plain request after each case shows that the server outlived it, also where the case
    // itself got no reply.
    EXPECT_EQ(StatusOf(Get("/ok")), 200);
  }
}

TEST_F(FrontTest, ARequestNotWholeInTimeIsAnswered408) {
  Client slow(port_);
  const Clock::time_point start = Clock::now();
  // The Host line is never finished, so only the 300 ms request time can end the wait.
  slow.Send("GET /ok HTTP/1.1\r\nHost:");
  const std::string reply = slow.Answer();
  const auto took = Clock::now() - start;
  EXPECT_EQ(StatusOf(reply), 408) << reply;
  EXPECT_NE(reply.find("\"error\":\"timeout\""), std::string::npos) << reply;
  // The lower bound is 50 ms under the request time, since the clock here starts after the
  // connection was made. The upper one is below the client's own 10 s timeout, so the end must
  // come from the server.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 5s);
}

TEST_F(FrontTest, SlowSendersAndStreamsHoldNoRequestThread) {
  std::vector<std::unique_ptr<Client>> held;
  for (std::size_t i = 0; i < bounds::kWorkers * 2; ++i) {
    held.push_back(std::make_unique<Client>(port_));
    held.back()->Send("GET /ok HTTP/1.1\r\nHo");
  }
  std::vector<std::unique_ptr<Client>> streams;
  // The <= opens one stream more than kStreams, so exactly one must be told 503.
  for (std::size_t i = 0; i <= bounds::kStreams; ++i) {
    streams.push_back(std::make_unique<Client>(port_));
    streams.back()->Send(
        "GET /api/devices/0/stream HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  int busy = 0;
  for (auto& s : streams) busy += s->Status() == 503 ? 1 : 0;
  EXPECT_EQ(busy, 1);
  // The streams are still open here, as their clients live in the vector until the test ends.
  for (int i = 0; i < 3 * static_cast<int>(bounds::kWorkers); ++i) {
    EXPECT_EQ(StatusOf(Get("/ok")), 200);
  }
}

// Time enough to open every connection on a loaded machine.
class PatientFrontTest : public FrontTest {
  FrontTimes Times() const override { return FrontTimes{}; }
};

TEST_F(PatientFrontTest, TheOldestSenderMakesRoomForANewOne) {
  std::vector<std::unique_ptr<Client>> held;
  // One sender more than kReading, each with an unfinished head, so the last must push one out.
  for (std::size_t i = 0; i <= bounds::kReading; ++i) {
    held.push_back(std::make_unique<Client>(port_));
    held.back()->Send("GET /ok HTTP/1.1\r\n");
    if (i == 0) std::this_thread::sleep_for(50ms);  // the oldest by far
  }
  // The first one is dropped without an answer; the others wait on.
  EXPECT_EQ(held.front()->Answer(), "");
  // The newest sender had sent only its request line; the Host line and the blank line complete
  // it.
  EXPECT_EQ(StatusOf(held.back()->Send("Host: x\r\n\r\n").Answer()), 200);
}

TEST_F(FrontTest, StopIsBoundedWhileClientsHoldOn) {
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<Client>(port_));
    held.back()->Send("GET /ok HTTP/1.1\r\n");
    held.push_back(std::make_unique<Client>(port_));
    held.back()->Send("GET /api/devices/0/stream HTTP/1.1\r\nHost: x\r\n\r\n");
    // Waiting for the 200 makes sure the stream is running before Stop() is timed.
    EXPECT_EQ(held.back()->Status(), 200);
  }
  const Clock::time_point start = Clock::now();
  front_->Stop();
  EXPECT_LT(Clock::now() - start, 2s);
  // After Stop() nothing listens on the port, so a new connection is refused.
  EXPECT_FALSE(Client(port_).connected());
}

TEST(FrontListen, AnAddressInUseIsAnError) {
  // Stays in scope to the end of the test, so its port is still taken when the second front asks
  // for it.
  Front first;
  const int port = first.Listen("127.0.0.1", 0);
  Front second;
  try {
    second.Listen("127.0.0.1", port);
    FAIL() << "a second front listens on port " << port;
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("in use"), std::string::npos)
        << e.what();
  }
  Front third;
  // The .invalid domain is reserved and never resolves, so this fails by name and not by port.
  EXPECT_THROW(third.Listen("no-such-host.invalid", 0), std::runtime_error);
}

}  // namespace
}  // namespace tavix::panel
