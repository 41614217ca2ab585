/*
 * Starts a real endpoint and talks to it over loopback sockets, so what is checked is the bytes a
 * client gets. The socket tests build a Served, take the port from the endpoint's own URL and send
 * requests through Ask, which connects, sends, reads until the close and closes its socket. The
 * other tests need no connection: they check which settings and listen addresses are rejected by
 * an exception.
 */
#include "metrics/endpoint.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tavix::metrics {
namespace {

// The last colon stands before the port, as the scheme has one too. stoi stops at the slash, so
// "9100/metrics" gives 9100.
int PortOf(const Endpoint& e) {
  const std::string url = e.url();  // http://127.0.0.1:PORT/metrics
  const auto colon = url.rfind(':');
  return std::stoi(url.substr(colon + 1));
}

// Returns a connected socket that the caller must close, or -1 with nothing left open.
int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval tv{10, 0};  // a hung endpoint fails the test, never hangs it
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Everything the endpoint sends until it closes.
std::string ReadAll(int fd) {
  std::string all;
  char b[4096];
  for (;;) {
    const ssize_t n = recv(fd, b, sizeof b, 0);
    // 0 means the endpoint closed, a negative result a timeout or a reset; either way the bytes
    // already received are returned.
    if (n <= 0) break;
    all.append(b, static_cast<std::size_t>(n));
  }
  return all;
}

// An empty result can mean no connection, a close without a reply, or silence until the receive
// timeout.
std::string Ask(int port, const std::string& request) {
  const int fd = Connect(port);
  if (fd < 0) return "";
  // The endpoint may have closed already; without MSG_NOSIGNAL the SIGPIPE would end the whole
  // test program.
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply = ReadAll(fd);
  close(fd);
  return reply;
}

// The endpoint must stay declared before the port: members are initialised in that order, and
// PortOf reads the endpoint.
struct Served {
  Endpoint endpoint{EndpointSettings{},
                    [] { return std::string("x_total 1\n"); },
                    [](const std::string&) {}};
  int port = PortOf(endpoint);
};

TEST(Endpoint, AnswersEachRequestByItsTarget) {
  Served s;
  const struct {
    std::string request;
    const char* status;
    const char* has;
  } cases[] = {
      {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK",
       "Content-Type: text/plain; version=0.0.4\r\n"},
      {"GET /metrics?x=1 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK",
       "\r\n\r\nx_total 1\n"},
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 404 ", "only /metrics"},
      {"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405 ",
       "GET /metrics"},
      {"nonsense\r\n\r\n", "HTTP/1.1 400 ", "not an HTTP request"},
      {"GET /metrics HTTP/1.1\r\nX: " + std::string(kRequestBytes, 'a') +
           "\r\n\r\n",
       "HTTP/1.1 431 ", "at most"},
  };
  for (const auto& c : cases) {
    const std::string reply = Ask(s.port, c.request);
    // rfind from position 0 can match at the start alone, so the status has to open the reply.
    EXPECT_EQ(reply.rfind(c.status, 0), 0u) << c.request.substr(0, 40) << reply;
    EXPECT_NE(reply.find(c.has), std::string::npos) << reply;
  }
}

TEST(Endpoint, ConnectionsBeyondTheBoundAreClosedAndTheRestServed) {
  Served s;
  std::vector<int> silent;
  // These send no request, so they keep their places and the next connection is one too many.
  for (std::size_t i = 0; i < kConnections; ++i) {
    silent.push_back(Connect(s.port));
    ASSERT_GE(silent.back(), 0);
  }
  // Accepted once the endpoint looks, then closed without a reply.
  EXPECT_EQ(Ask(s.port, "GET /metrics HTTP/1.1\r\n\r\n"), "");
  for (const int fd : silent) close(fd);
  // Each closed connection is seen at the next poll; a few tries at most.
  std::string reply;
  for (int i = 0; i < 50 && reply.empty(); ++i) {
    reply = Ask(s.port, "GET /metrics HTTP/1.1\r\n\r\n");
  }
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK", 0), 0u) << reply;
}

TEST(Endpoint, BeyondLoopbackNeedsAnAllowList) {
  EndpointSettings beyond;
  beyond.host = "0.0.0.0";
  EXPECT_THROW(Endpoint(beyond, [] { return std::string(); }, {}),
               std::invalid_argument);
  beyond.host = "localhost";
  EXPECT_THROW(Endpoint(beyond, [] { return std::string(); }, {}),
               std::invalid_argument);
}

TEST(ParseListen, TakesAddressColonPort) {
  EXPECT_EQ(ParseListen("--metrics", "127.0.0.1:9100").port, 9100);
  EXPECT_EQ(ParseListen("--metrics", "127.0.0.1:9100").host, "127.0.0.1");
  // In turn: no colon, an empty port, one above the 16-bit range, a negative number, not a number.
  for (const char* bad : {"9100", "127.0.0.1:", "127.0.0.1:65536",
                          "127.0.0.1:-1", "127.0.0.1:x"}) {
    EXPECT_THROW(ParseListen("--metrics", bad), std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace tavix::metrics
