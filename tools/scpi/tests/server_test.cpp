// The server on the simulated device, over real sockets on loopback: several
// clients at once, each with its own errors; the bounds on lines and
// connections; a device that goes away; a stop in bounded time.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "port_fixture.h"
#include "scpi/instrument.h"
#include "scpi/line_server.h"
#include "scpi/service_link.h"
#include "sim/device.h"

namespace tavix::scpi {
namespace {

using namespace std::chrono_literals;
using testing::Clock;
using testing::SecondsSince;

constexpr int kPort = 5;

// A client's socket; closed with the object.
class Socket {
 public:
  // A failed connect does not fail the test here; connected() tells. A client the server turns
  // away may still connect, as the system completes the handshake, so refusal is tested with
  // Closed().
  explicit Socket(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  }
  ~Socket() { close(fd_); }
  bool connected() const { return connected_; }
  void Send(const std::string& text) {
    // Without MSG_NOSIGNAL, sending to a connection the server has closed could end the test
    // program with SIGPIPE.
    ASSERT_EQ(send(fd_, text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
  }
  // The next line without its newline; nothing when none came within
  // `wait` or the server closed.
  std::optional<std::string> Line(std::chrono::milliseconds wait = 10s) {
    const auto deadline = Clock::now() + wait;
    while (true) {
      // Bytes after the newline stay in the buffer for the next call, since one recv may bring
      // several replies.
      const auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      // Worked out anew each round, so a reply arriving in pieces cannot stretch the wait. The
      // check for zero or less also keeps a negative timeout from poll, which would then wait
      // without end.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1)
        return std::nullopt;
      char buf[512];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }
  std::string Ask(const std::string& line) {
    Send(line + "\n");
    return Line().value_or("(no reply)");
  }
  // True when the server closed the connection within `wait`: an end of
  // stream, or a reset where it closed with our bytes unread.
  bool Closed(std::chrono::milliseconds wait = 5s) {
    // Data still unread makes this false, so the expected replies are to be read first.
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) != 1) return false;
    char c;
    const ssize_t n = recv(fd_, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  int fd_;
  bool connected_ = false;
  std::string buffer_;
};

class ServerTest : public testing::PortDir {
 protected:
  // Called by each test, not by SetUp, so that a test can fill settings_ first. Device, service,
  // link and server are built in that order, each on the one before, and TearDown goes backwards.
  void Start(int maxClients = 16, std::vector<host::Network> allow = {}) {
    sim::Config cfg;
    cfg.padReplies = true;
    cfg.deviceId = 0x1234;
    cfg.infoWord = 0x0102;
    cfg.digitalInputs = 0xA5C3;
    cfg.inputs[2] = sim::AnalogSource::Fixed(0x8000);
    sim_.emplace(cfg);
    sim_->Link(dir(), kPort);
    service_ = std::make_unique<service::DeviceService>(service::Target{
        "COM5", [] { return Tavix_ComIni(kPort, 115200); }, nullptr});
    link_ = std::make_unique<ServiceLink>(*service_, 7s);
    ServerSettings s;
    s.host = "127.0.0.1";
    // The system picks a free port, so tests running side by side do not collide.
    s.port = 0;
    s.maxClients = maxClients;
    s.allow = std::move(allow);
    server_ = std::make_unique<LineServer>(
        s,
        [this]() -> std::unique_ptr<LineClient> {
          return std::make_unique<Client>(*link_, settings_);
        },
        [](const std::string&) {});
    port_ = std::stoi(server_->address().substr(10));
  }
  void TearDown() override {
    // The server's clients use the link, and the link refers to the service, so the server ends
    // first. The check allows for a Start() that failed before making it.
    if (server_) server_->Stop();
    server_.reset();
    link_.reset();
    service_.reset();
  }

  // Does the work of the client class in scpi_run.cpp, which is in an unnamed namespace and cannot
  // be used from here.
  struct Client : LineClient {
    Client(DeviceLink& d, const Settings& s) : in(d, s) {}
    std::string Line(std::string_view l) override { return in.Execute(l); }
    void Overrun() override { in.Overrun(); }
    std::string Closing() override { return {}; }
    Instrument in;
  };

  std::optional<sim::Device> sim_;
  std::unique_ptr<service::DeviceService> service_;
  std::unique_ptr<ServiceLink> link_;
  Settings settings_;
  std::unique_ptr<LineServer> server_;
  int port_ = 0;
};

TEST_F(ServerTest, ClientsShareTheDeviceAndKeepTheirOwnErrors) {
  Start();
  Socket a(port_), b(port_);
  ASSERT_TRUE(a.connected() && b.connected());
  EXPECT_EQ(a.Ask("*IDN?"),
            std::string("Tavix,0x0102,4660,") + Tavix_Version());
  char volts[32];
  std::snprintf(volts, sizeof volts, "%.7G", Tavix_ADV(0, 0x8000) / 1000);
  EXPECT_EQ(a.Ask("MEAS:VOLT:DC? (@2);:SENS:DIG:DATA?"),
            std::string(volts) + ";" + std::to_string(0xA5C3));
  // Sent without waiting: a bad command has no reply, and Ask would sit out its ten seconds.
  b.Send("NOT:A:COMMAND\n");
  EXPECT_EQ(b.Ask("SOUR:DIG 90;DIG?"), "90");
  EXPECT_EQ(a.Ask("SOUR:DIG?"), "90");
  EXPECT_EQ(a.Ask("SYST:ERR?"), "0,\"No error\"");
  EXPECT_EQ(b.Ask("SYST:ERR?"), "-113,\"Undefined header;NOT:A:COMMAND\"");

  // Four clients asking at once are all answered, in their own order.
  std::vector<std::thread> threads;
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t, &good] {
      Socket s(port_);
      for (int i = 0; i < 25; ++i) {
        // Each client has addresses of its own, 0 to 24, 100 to 124 and so on, and writes the
        // address as the value, so a reply given to the wrong client or in the wrong order does
        // not match.
        const std::string v = std::to_string(t * 100 + i);
        if (s.Ask("MEM:EEPR " + v + "," + v + ";EEPR? " + v) == v) {
          // Each thread counts in its own element, so no lock is needed, and the vector is read
          // only after the joins.
          ++good[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good, std::vector<int>(4, 25));
}

TEST_F(ServerTest, AnOverlongLineIsAnErrorAndTheConnectionLives) {
  Start();
  Socket a(port_);
  // The overlong line gets no reply, so the "1" shows that its whole rest was dropped up to the
  // newline and the next line read normally.
  a.Send(std::string(5 * kMaxLineBytes, 'A') + "\n*OPC?\n");
  EXPECT_EQ(a.Line(), "1");
  EXPECT_EQ(a.Ask("SYST:ERR?").rfind("-363,", 0), 0u);
  // A line in pieces is one line.
  a.Send("*ID");
  // Gives the server time to read the first piece by itself.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(a.Ask("N?").rfind("Tavix,", 0), 0u);
}

TEST_F(ServerTest, ClientsAboveTheBoundAreClosedAtOnce) {
  Start(2);
  Socket a(port_), b(port_);
  // The answers prove that both places are taken before the third client connects.
  EXPECT_EQ(a.Ask("*OPC?"), "1");
  EXPECT_EQ(b.Ask("*OPC?"), "1");
  Socket c(port_);
  EXPECT_TRUE(c.Closed());
  EXPECT_EQ(server_->counters().refusedFull, 1u);
  EXPECT_EQ(a.Ask("*OPC?"), "1");
}

TEST_F(ServerTest, ClientsOutsideTheAllowedNetworksAreClosedUnread) {
  // The test connects from loopback, which lies outside this network.
  Start(16, {host::ParseNetwork("10.0.0.0/8")});
  Socket a(port_);
  a.Send("*IDN?\n");
  EXPECT_TRUE(a.Closed());
  EXPECT_EQ(server_->counters().refusedAllow, 1u);
  EXPECT_EQ(server_->counters().accepted, 0u);
}

TEST_F(ServerTest, AQueryToAGoneDeviceIsAnsweredWithAnError) {
  Start();
  Socket a(port_);
  // A good answer first shows that the device was open, so the failure below comes from unplugging
  // it.
  EXPECT_EQ(a.Ask("SENS:DIG?"), std::to_string(0xA5C3));
  ASSERT_TRUE(sim_->Unplug());
  const auto t0 = Clock::now();
  EXPECT_EQ(a.Ask("MEAS:VOLT? (@2)"), kNotANumber);
  // Within the wait for one command, never a hang.
  EXPECT_LT(SecondsSince(t0), 9.0);
  const std::string e = a.Ask("SYST:ERR?");
  // Which error comes depends on whether the service already knows the device is gone (-241, not
  // open) or the exchange itself fails (-240).
  EXPECT_TRUE(e.rfind("-240,", 0) == 0 || e.rfind("-241,", 0) == 0) << e;
  EXPECT_EQ(a.Ask("*OPC?"), "1");
}

TEST_F(ServerTest, StopsInBoundedTimeWithClientsConnected) {
  Start();
  Socket a(port_), silent(port_);
  EXPECT_EQ(a.Ask("*OPC?"), "1");
  silent.Send("*ID");  // a line begun and never ended
  const auto t0 = Clock::now();
  server_->Stop();
  EXPECT_LT(SecondsSince(t0), 3.0);
  EXPECT_TRUE(a.Closed());
  EXPECT_TRUE(silent.Closed());
}

TEST_F(ServerTest, StopsInBoundedTimeInTheMiddleOfALongLine) {
  // A line of 256 readings of 1000 conversions each: minutes of work.
  settings_.channels = host::ParseChannels(
      R"({"inputs": [{"name": "slow", "channel": 0, "range": 0,
                      "average": 1000}]})",
      "test");
  Start();
  Socket a(port_);
  std::string line;
  // 32 commands of 8 readings make the 256; at 1000 conversions each that is 256000 exchanges.
  for (int i = 0; i < 32; ++i) line += "MEAS? (@0,0,0,0,0,0,0,0);";
  a.Send(line + "\n");
  // Lets the line get under way, so the stop falls in the middle of it.
  std::this_thread::sleep_for(200ms);
  const auto t0 = Clock::now();
  // The same order as in ~Serving: with the link stopped, the remaining commands end at once and
  // the server can finish its client.
  link_->Stop();
  server_->Stop();
  EXPECT_LT(SecondsSince(t0), 3.0);
  // Its reply, if it was done before the close, ends in values not given.
  const auto reply = a.Line(2s);
  if (reply) {
    // The comma belongs to the check: the last value is the eighth of its list, so another one
    // stands before it.
    const std::string last = std::string(",") + kNotANumber;
    ASSERT_GE(reply->size(), last.size());
    EXPECT_EQ(reply->substr(reply->size() - last.size()), last);
  }
  EXPECT_TRUE(a.Closed());
}

}  // namespace
}  // namespace tavix::scpi
