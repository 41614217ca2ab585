// The server over real sockets on loopback: libmodbus as the client, and
// raw sockets for what no well-behaved client sends.
#include "modbus/server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "modbus/tests/fake_device.h"

namespace tavix::modbus {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Runs a real Server in front of a FakeDevice. Members are destroyed in reverse order, so the
// server goes first, while the handler, the device, the log and its mutex that it uses still
// exist. Keep server declared last.
class ServerTest : public ::testing::Test {
 protected:
  FakeDevice device;
  Handler handler{{{1, &device}}, false};
  std::vector<std::string> log;
  // Guards log, which the server's callback appends to while a test may be reading it.
  std::mutex logMu;
  std::unique_ptr<Server> server;

  void Start(ServerSettings s = {}) {
    // Port 0 lets the system pick a free port, so tests can run side by side; Port() finds out
    // which one it was. The settings come by value, so the caller's copy keeps its own port.
    s.port = 0;
    server = std::make_unique<Server>(s, handler, [this](const std::string& l) {
      std::lock_guard<std::mutex> lock(logMu);
      log.push_back(l);
    });
  }
  int Port() const {
    const std::string a = server->address();
    return std::stoi(a.substr(a.find(':') + 1));
  }
  modbus_t* Client() {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", Port());
    modbus_set_slave(ctx, 1);
    modbus_set_response_timeout(ctx, 10, 0);
    EXPECT_EQ(modbus_connect(ctx), 0);
    return ctx;
  }
  static void Done(modbus_t* ctx) {
    // modbus_free does not close the socket, so the close has to come first.
    modbus_close(ctx);
    modbus_free(ctx);
  }
  // A raw connection, from `source` (another loopback address is another
  // client host: 127.0.0.2, ...).
  int Raw(const char* source = nullptr) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (source != nullptr) {
      sockaddr_in from{};
      // The port stays 0, so the bind fixes only the source address and the system still chooses
      // the port.
      from.sin_family = AF_INET;
      inet_pton(AF_INET, source, &from.sin_addr);
      EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(Port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Without this limit a server that wrongly keeps a connection open would hang the test; with
    // it recv fails after 10 s and the test can report it.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
  }
  // What the server sends back before it closes or 10 s pass; `closed`
  // tells which.
  static Bytes ReadUntilClosed(int fd, bool* closed,
                               std::size_t enough = 1000) {
    Bytes got;
    std::uint8_t buf[512];
    *closed = false;
    // A test that expects the connection to stay open passes the reply's length as `enough`, or it
    // would wait out the 10 s. The size is checked only between reads, so more than `enough` may
    // come back.
    while (got.size() < enough) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      // A reset counts as closed too: TCP sends one, not an orderly end, when a socket is closed
      // with input still unread.
      if (n == 0 || (n < 0 && errno == ECONNRESET)) {
        *closed = true;
        break;
      }
      // The receive timeout ends up here, with `closed` still false.
      if (n < 0) break;
      got.insert(got.end(), buf, buf + n);
    }
    return got;
  }
  // Opens a fresh connection each time, so it also shows that the server still accepts. The fake
  // device's input register 5 reads 1000 + 5.
  bool Answers() {
    modbus_t* ctx = Client();
    std::uint16_t v = 0;
    const bool ok =
        modbus_read_input_registers(ctx, 5, 1, &v) == 1 && v == 1005;
    Done(ctx);
    return ok;
  }
  // Whether a raw client from `source` gets an answer to one read.
  bool AnswersFrom(const char* source) {
    const int fd = Raw(source);
    // Transaction 9, protocol 0, 6 bytes to follow: unit 1, function 4, address 5, one register.
    const Bytes read5 = {0, 9, 0, 0, 0, 6, 1, 4, 0, 5, 0, 1};
    send(fd, read5.data(), read5.size(), MSG_NOSIGNAL);
    bool closed = false;
    // The reply is 11 bytes: 7 of header, the function, the byte count and 2 of data. A refused
    // connection gives fewer, so the comparison below is false.
    const Bytes got = ReadUntilClosed(fd, &closed, 11);
    close(fd);
    return got == Bytes{0, 9, 0, 0, 0, 5, 1, 4, 2, 1005 >> 8, 1005 & 0xFF};
  }
};

TEST_F(ServerTest, EveryFunctionThroughLibmodbus) {
  Start();
  modbus_t* ctx = Client();
  std::uint8_t bits[16] = {};
  ASSERT_EQ(modbus_read_bits(ctx, 0, 8, bits), 8);
  // libmodbus unpacks one bit to a byte; this packs eight again, the lowest address in bit 0. 0x81
  // means that coils 0 and 7 are on.
  EXPECT_EQ(modbus_get_byte_from_bits(bits, 0, 8), 0x81);
  ASSERT_EQ(modbus_read_input_bits(ctx, 0, 16, bits), 16);
  EXPECT_EQ(modbus_get_byte_from_bits(bits, 8, 8), 0xA5);
  std::uint16_t regs[8] = {};
  ASSERT_EQ(modbus_read_input_registers(ctx, 100, 2, regs), 2);
  EXPECT_EQ(regs[0], 1100);
  ASSERT_EQ(modbus_read_input_registers(ctx, 1000 + 2 * 8, 2, regs), 2);
  // Each float takes two registers, high word first, so index 8 starts at 1000 + 16, and its value
  // is 1008 / 4 = 252.
  EXPECT_FLOAT_EQ(modbus_get_float_abcd(regs), 1008 / 4.0f);
  ASSERT_EQ(modbus_read_registers(ctx, 7, 1, regs), 1);
  EXPECT_EQ(regs[0], 50007);

  EXPECT_EQ(modbus_write_bit(ctx, 1, 1), 1);
  const std::uint8_t two[2] = {0, 1};
  EXPECT_EQ(modbus_write_bits(ctx, 6, 2, two), 2);
  // From 0x81, coil 1 going on gives 0x83. Writing 0 and 1 to coils 6 and 7 leaves them as they
  // were.
  EXPECT_EQ(device.With([](FakeState& s) { return s.digitalOutputs; }), 0x83);
  EXPECT_EQ(modbus_write_register(ctx, 9, 4321), 1);
  const std::uint16_t words[2] = {11, 12};
  EXPECT_EQ(modbus_write_registers(ctx, 4000, 1, words), 1);
  EXPECT_EQ(modbus_write_registers(ctx, 4001, 2, words), 2);
  device.With([](FakeState& s) {
    EXPECT_EQ(s.outputs[9], 4321);
    EXPECT_EQ(s.eeprom[11], 11);
    EXPECT_EQ(s.eeprom[12], 12);
    return 0;
  });

  // Exceptions arrive as libmodbus's errno values.
  EXPECT_EQ(modbus_read_registers(ctx, 300, 1, regs), -1);
  EXPECT_EQ(errno, EMBXILADD);
  // Unit 9 has no entry in the handler, which is a gateway error and not a bad address.
  modbus_set_slave(ctx, 9);
  EXPECT_EQ(modbus_read_registers(ctx, 0, 1, regs), -1);
  EXPECT_EQ(errno, EMBXGTAR);
  modbus_set_slave(ctx, 1);
  // A device that is away costs an exception reply, not the connection: the same ctx reads again
  // once it is back.
  device.gone = true;
  EXPECT_EQ(modbus_read_input_registers(ctx, 0, 1, regs), -1);
  EXPECT_EQ(errno, EMBXSFAIL);
  device.gone = false;
  EXPECT_EQ(modbus_read_input_registers(ctx, 0, 1, regs), 1);
  Done(ctx);
}

TEST_F(ServerTest, SixteenClientsAtOnce) {
  Start();
  std::atomic<int> good{0};
  std::vector<std::thread> clients;
  // 16 is also one address's share under the default settings, as the 48 refusals out of 64
  // further down show, so a seventeenth client from here would be refused.
  for (int i = 0; i < 16; ++i) {
    clients.emplace_back([&, i] {
      modbus_t* ctx = Client();
      for (int k = 0; k < 50; ++k) {
        std::uint16_t v[4] = {};
        // At the same k two clients read at least 7 addresses apart: client 2 at k = 3 starts at
        // 17, client 3 at 24. A reply that reached the wrong client would therefore show as a
        // wrong value.
        const int c = (i * 7 + k) % 250;
        if (modbus_read_input_registers(ctx, c, 4, v) == 4 &&
            v[0] == 1000 + c && v[3] == 1003 + c) {
          ++good;
        }
      }
      Done(ctx);
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(good, 16 * 50);
  EXPECT_EQ(server->counters().accepted, 16u);
}

TEST_F(ServerTest, SilentHalfFrameAndDeafClientsDelayNobody) {
  ServerSettings s;
  // The half frame should go after 0.3 s and the silent client after 1.5 s, both well within the
  // 10 s that ReadUntilClosed waits.
  s.frameTimeout = 300ms;
  s.idleTimeout = 1500ms;
  s.sendTimeout = 1000ms;
  Start(s);
  const int silent = Raw();
  const int half = Raw();
  // The header promises 6 bytes and only 2 follow, so the server is left waiting for 4.
  const Bytes start = {0, 1, 0, 0, 0, 6, 1, 4};  // header and function only
  ASSERT_EQ(send(half, start.data(), start.size(), 0), ssize_t(start.size()));
  // Requests sent and replies never read, until the send buffers fill.
  const int deaf = Raw();
  // A small receive buffer fills sooner. Each reply is 9 + 250 = 259 bytes, so 20000 of them make
  // about 5 MB that nobody reads.
  const int small = 4096;
  setsockopt(deaf, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::thread flood([deaf] {
    const Bytes read125 = {0, 2, 0, 0, 0, 6, 1, 4, 0, 0, 0, 125};
    for (int i = 0; i < 20000; ++i) {
      // This blocks once the server no longer reads, and fails when the connection ends, which is
      // how the thread finishes early.
      if (send(deaf, read125.data(), read125.size(), MSG_NOSIGNAL) < 0) break;
    }
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(Answers());
  // The bound is no longer than the send timeout, so an answer that had to wait for the deaf
  // client to be given up would miss it.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);

  bool closed = false;
  ReadUntilClosed(half, &closed);
  EXPECT_TRUE(closed) << "the half frame's connection stays open";
  ReadUntilClosed(silent, &closed);
  EXPECT_TRUE(closed) << "the silent connection stays open";
  // Shutdown wakes a send that is still blocked, so the join can't hang. Closing comes only after
  // the join, or the thread might write to a reused descriptor.
  shutdown(deaf, SHUT_RDWR);
  flood.join();
  for (int fd : {silent, half, deaf}) close(fd);
  EXPECT_TRUE(Answers());
}

TEST_F(ServerTest, OneHostTricklingOrIdleLeavesRoomForOthers) {
  enum class Kind { kTrickle, kIdle };
  for (const Kind kind : {Kind::kTrickle, Kind::kIdle}) {
    SCOPED_TRACE(kind == Kind::kTrickle ? "trickling" : "idle");
    Start();  // the defaults: 64 clients, 1 s for a frame, 60 s idle
    std::vector<int> fds;
    for (int i = 0; i < 64; ++i) fds.push_back(Raw("127.0.0.1"));
    // A byte of a good frame each 0.3 s: never 1 s apart, yet no frame is
    // whole within 1 s of its first byte.
    const Bytes frame = {0, 1, 0, 0, 0, 6, 1, 4, 0, 0, 0, 1};
    std::atomic<bool> done{false};
    std::atomic<int> open{64};
    std::thread trickle([&] {
      std::vector<bool> closed(fds.size(), false);
      // 40 rounds of 0.3 s make 12 s, longer than the 10 s the main thread polls, so `open` is
      // kept current all that time.
      for (int round = 0; round < 40 && !done; ++round) {
        int still = 0;
        for (std::size_t i = 0; i < fds.size(); ++i) {
          std::uint8_t b = 0;
          // Zero means the server closed the connection; an open one with nothing to read gives -1
          // at once.
          if (!closed[i] && recv(fds[i], &b, 1, MSG_DONTWAIT) == 0) {
            closed[i] = true;
          }
          if (closed[i]) continue;
          ++still;
          if (kind == Kind::kTrickle) {
            // Twelve bytes at 0.3 s each need 3.3 s from first to last, far beyond the 1 s for a
            // frame.
            send(fds[i], &frame[round % frame.size()], 1, MSG_NOSIGNAL);
          }
        }
        open = still;
        if (kind == Kind::kTrickle && still == 0) break;
        std::this_thread::sleep_for(300ms);
      }
    });
    std::this_thread::sleep_for(400ms);  // every slot they can have taken
    EXPECT_TRUE(AnswersFrom("127.0.0.2"));
    EXPECT_TRUE(AnswersFrom("127.0.0.3"));
    // One address holds its share, the rest refused at once; tricklers
    // go when their frame's second runs out (a wide window for a loaded,
    // sanitized build), idle ones stay until their idle timeout.
    const int staying = kind == Kind::kTrickle ? 0 : 16;
    for (int i = 0; i < 200 && open != staying; ++i) {
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(open, staying);
    done = true;
    trickle.join();
    const ServerCounters n = server->counters();
    // 64 connections less the share of 16 leaves 48 refused. Only tricklers count as late; the
    // idle ones are still within their 60 s.
    EXPECT_EQ(n.refusedShare, 48u);
    EXPECT_EQ(n.closedLate, kind == Kind::kTrickle ? 16u : 0u);
    for (int fd : fds) close(fd);
    // Start builds the new server before the assignment drops the old one, so without this both
    // would run for a moment.
    server.reset();
  }
}

TEST_F(ServerTest, MalformedFramesCloseThatConnectionOnly) {
  Start();
  // The length field counts the unit id and all after it, 6 for a plain read. Since each case must
  // count as malformed, a wrong length has to be noticed at once, not by the frame timeout when
  // the missing bytes fail to come.
  const Bytes cases[] = {
      {0, 1, 0, 1, 0, 6, 1, 4, 0, 0, 0, 1},  // protocol id 1
      {0, 1, 0, 0, 0, 9, 1, 4, 0, 0, 0, 1},  // the length lies
      {0, 1, 0, 0, 0, 3, 1, 4, 0, 0, 0, 1},  // ... and the other way
      {0, 1, 0, 0, 0, 9, 1, 16, 0, 0, 0, 1, 4, 0, 1, 0,
       2},                                             // 4 bytes, 1 register
      {0, 1, 0, 0, 0, 8, 1, 15, 0, 0, 0, 9, 1, 0xFF},  // 1 byte, 9 coils
  };
  // Opened before the bad frames and read after each, to show that an existing connection is left
  // alone.
  modbus_t* steady = Client();
  for (const Bytes& frame : cases) {
    const int fd = Raw();
    ASSERT_EQ(send(fd, frame.data(), frame.size(), 0), ssize_t(frame.size()));
    bool closed = false;
    const Bytes reply = ReadUntilClosed(fd, &closed);
    EXPECT_TRUE(closed);
    // Not even an exception reply is sent before the close.
    EXPECT_TRUE(reply.empty());
    close(fd);
    std::uint16_t v = 0;
    EXPECT_EQ(modbus_read_input_registers(steady, 0, 1, &v), 1);
  }
  Done(steady);
  EXPECT_EQ(server->counters().closedMalformed, std::size(cases));
}

TEST_F(ServerTest, RandomBytesEndOnlyTheirConnections) {
  ServerSettings s;
  s.frameTimeout = 200ms;
  Start(s);
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int i = 0; i < 50; ++i) {
    const int fd = Raw();
    Bytes junk(1 + random() % 600);
    for (auto& b : junk) b = static_cast<std::uint8_t>(random() & 0xFF);
    if (i % 2 == 0) junk[2] = junk[3] = 0;  // a Modbus protocol id
    send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
    // Ends only the sending side: the server sees the end of input, and its replies can still be
    // read.
    shutdown(fd, SHUT_WR);
    bool closed = false;
    // The high limit makes the loop end by the close and not by the size, should some junk happen
    // to earn replies.
    ReadUntilClosed(fd, &closed, 1u << 20);
    EXPECT_TRUE(closed);
    close(fd);
  }
  EXPECT_TRUE(Answers());
}

TEST_F(ServerTest, UnknownFunctionAnswersOneAndKeepsTheConnection) {
  Start();
  const int fd = Raw();
  // Diagnostics (8) with four data bytes, then a good read.
  const Bytes frames = {0, 5, 0, 0, 0, 6, 1, 8, 0, 0, 0x12, 0x34,
                        0, 6, 0, 0, 0, 6, 1, 4, 0, 2, 0,    1};
  // Both frames go in one send, so the server has to split them by their length fields.
  ASSERT_EQ(send(fd, frames.data(), frames.size(), 0), ssize_t(frames.size()));
  bool closed = false;
  // The exception takes 9 bytes: 7 of header, 0x88 (function 8 with the top bit set) and code 1,
  // illegal function. The read's reply takes 11.
  const Bytes got = ReadUntilClosed(fd, &closed, 9 + 11);
  EXPECT_FALSE(closed);
  EXPECT_EQ(got, (Bytes{0, 5, 0, 0, 0, 3, 1, 0x88, 1,  //
                        0, 6, 0, 0, 0, 5, 1, 4,    2, 1002 >> 8, 1002 & 0xFF}));
  close(fd);
}

TEST_F(ServerTest, ConnectionsAboveTheLimitAreRefusedAndLogged) {
  ServerSettings s;
  s.maxClients = 2;
  Start(s);
  modbus_t* a = Client();
  modbus_t* b = Client();
  std::uint16_t v = 0;
  // A connect can succeed before the server has accepted it. A finished read proves that both
  // clients hold their slots before the third one tries.
  ASSERT_EQ(modbus_read_input_registers(a, 0, 1, &v), 1);
  ASSERT_EQ(modbus_read_input_registers(b, 0, 1, &v), 1);
  const int third = Raw();
  bool closed = false;
  ReadUntilClosed(third, &closed);
  EXPECT_TRUE(closed);
  close(third);
  // Checked right after the close is seen, so the server has to count and log a refusal before it
  // closes the socket.
  EXPECT_EQ(server->counters().refusedFull, 1u);
  {
    std::lock_guard<std::mutex> lock(logMu);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("--max-clients"), std::string::npos)
        << log.back();
  }
  Done(a);
  // Once one has gone, another gets in.
  bool in = false;
  // The server notices a closed client a little later, so this polls for up to 2 s before trying
  // again.
  for (int i = 0; i < 100 && !in; ++i) {
    in = server->counters().open < 2;
    if (!in) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(Answers());
  Done(b);
}

TEST_F(ServerTest, OnlyAllowedNetworksConnect) {
  ServerSettings s;
  s.allow = {host::ParseNetwork("10.0.0.0/8")};
  Start(s);
  const int fd = Raw();
  bool closed = false;
  ReadUntilClosed(fd, &closed);
  EXPECT_TRUE(closed);
  close(fd);
  EXPECT_EQ(server->counters().refusedAllow, 1u);
  server.reset();
  s.allow.push_back(host::ParseNetwork("127.0.0.1"));
  Start(s);
  EXPECT_TRUE(Answers());
}

TEST_F(ServerTest, ElsewhereThanLoopbackNeedsAnAllowList) {
  ServerSettings s;
  s.host = "0.0.0.0";
  s.port = 0;
  EXPECT_THROW(Server(s, handler, [](const std::string&) {}),
               std::invalid_argument);
  s.host = "not-an-address";
  // With an allow list given, only the bad host is left as the cause of the exception.
  s.allow = {host::ParseNetwork("127.0.0.0/8")};
  EXPECT_THROW(Server(s, handler, [](const std::string&) {}),
               std::invalid_argument);
}

TEST_F(ServerTest, APortInUseIsNoUsageError) {
  Start();
  ServerSettings s;
  s.port = Port();
  // std::invalid_argument is not a std::runtime_error, so this tells a port in use apart from the
  // bad settings of the test above.
  EXPECT_THROW(Server(s, handler, [](const std::string&) {}),
               std::runtime_error);
}

TEST_F(ServerTest, StopsWithClientsConnected) {
  Start();
  modbus_t* ctx = Client();
  const int silent = Raw();
  std::uint16_t v = 0;
  ASSERT_EQ(modbus_read_input_registers(ctx, 0, 1, &v), 1);
  const auto t0 = std::chrono::steady_clock::now();
  server->Stop();
  // Far less than the default 60 s idle timeout, so Stop has to end waiting connections itself.
  // The fixture then destroys a server that has already stopped, which must work too.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  bool closed = false;
  ReadUntilClosed(silent, &closed);
  EXPECT_TRUE(closed);
  close(silent);
  Done(ctx);
}

}  // namespace
}  // namespace tavix::modbus
