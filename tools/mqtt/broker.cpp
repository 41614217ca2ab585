/*
 * Turns a broker URL into host, port and TLS flag, and gets the user name and password from a file
 * or from environment variables. The two are kept apart: a URL with an '@' is refused, so a
 * password has no place on the command line. Bad URLs throw std::invalid_argument, while trouble
 * with credentials throws std::runtime_error.
 */
#include "mqtt/broker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "host/number.h"

namespace tavix::mqtt {

std::string BrokerAddress::Text() const {
  const bool v6 = host.find(':') != std::string::npos;
  return std::string(tls ? "mqtts://" : "mqtt://") + (v6 ? "[" : "") + host +
         (v6 ? "]" : "") + ":" + std::to_string(port);
}

BrokerAddress ParseBrokerUrl(const std::string& url) {
  BrokerAddress a;
  std::string rest;
  if (url.rfind("mqtt://", 0) == 0) {
    rest = url.substr(7);
  } else if (url.rfind("mqtts://", 0) == 0) {
    rest = url.substr(8);
    a.tls = true;
  } else {
    throw std::invalid_argument("the broker address '" + url +
                                "' must start with mqtt:// or mqtts://");
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  // Tested before the path and the port, so that a URL with a password gets this message, which
  // does not repeat the URL.
  if (rest.find('@') != std::string::npos) {
    throw std::invalid_argument(
        "the broker address must not hold a user name or password (they "
        "would show in the process list): use --credentials FILE or the "
        "variables " +
        std::string(kUsernameVariable) + " and " + kPasswordVariable);
  }
  if (rest.find('/') != std::string::npos) {
    throw std::invalid_argument("the broker address '" + url +
                                "' has a path; give only mqtt://HOST:PORT");
  }
  std::string port;
  if (!rest.empty() && rest[0] == '[') {
    const auto close = rest.find(']');
    if (close == std::string::npos) {
      throw std::invalid_argument("the broker address '" + url +
                                  "' has an unclosed '['");
    }
    a.host = rest.substr(1, close - 1);
    const std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') {
        throw std::invalid_argument("the broker address '" + url +
                                    "' has text after ']'");
      }
      port = after.substr(1);
    }
  } else {
    // The last colon starts the port, which is why an IPv6 address needs its brackets. With no
    // colon, substr takes the whole text as the host.
    const auto colon = rest.rfind(':');
    a.host = rest.substr(0, colon);
    if (colon != std::string::npos) port = rest.substr(colon + 1);
  }
  if (a.host.empty()) {
    throw std::invalid_argument("the broker address '" + url +
                                "' names no host");
  }
  a.port = a.tls ? kMqttsPort : kMqttPort;
  // "host:" goes through the check as well and does not quietly get the default port. back() is
  // valid because a host was found, so rest is not empty.
  if (!port.empty() || rest.back() == ':') {
    const auto n = host::ParseNumber(port);
    if (!n || port.rfind("0x", 0) == 0 || *n < 1 || *n > 65535) {
      throw std::invalid_argument("the broker address '" + url +
                                  "' has a bad port: give 1..65535");
    }
    a.port = static_cast<int>(*n);
  }
  return a;
}

namespace {

// The whole of a credentials file; never blocks (a FIFO) nor reads without
// end (a device).
std::string ReadCredentialsFile(const std::string& file, std::string* warning) {
  const auto fail = [&file](const std::string& why) {
    return std::runtime_error("cannot read the credentials file " + file +
                              ": " + why);
  };
  // Without O_NONBLOCK, opening a FIFO that has no writer would wait forever, before the file type
  // could be checked.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw fail(std::strerror(errno));
  // Closes the descriptor on every way out, the throws included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asks about the open descriptor and not the path, so the file checked is the file read, even if
  // the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) throw fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw fail("it is not a regular file");
  const std::string tooLarge = "it is larger than " +
                               std::to_string(kCredentialsFileMaxBytes) +
                               " bytes (it holds a user name and a password)";
  if (static_cast<std::size_t>(st.st_size) > kCredentialsFileMaxBytes) {
    throw fail(tooLarge);
  }
  // One byte more than allowed: if it gets filled, the file grew after fstat and is refused, not
  // cut short.
  std::string text(kCredentialsFileMaxBytes + 1, '\0');
  std::size_t got = 0;
  // A read may return less than asked for or be interrupted by a signal, so this goes on until the
  // end of the file or a full buffer.
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw fail(std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kCredentialsFileMaxBytes) throw fail(tooLarge);  // it grew
  text.resize(got);
  if (warning != nullptr && (st.st_mode & S_IROTH) != 0) {
    *warning = "the credentials file " + file +
               " is readable by every user of this machine (chmod o-r " + file +
               ")";
  }
  return text;
}

}  // namespace

// A named file wins, and the variables are then not looked at. Without either the result is
// nullopt, not an error.
std::optional<Credentials> LoadCredentials(const std::string& file,
                                           const char* (*getenv)(const char*),
                                           std::string* warning) {
  Credentials c;
  if (!file.empty()) {
    const std::string text = ReadCredentialsFile(file, warning);
    const auto first = text.find('\n');
    c.username = text.substr(0, first);
    if (first != std::string::npos) {
      // For "user\npw\n" the newlines are at 4 and 7, so the password is the 7 - 5 = 2 characters
      // from 5. Without a second newline substr stops at the end of the text; later lines are
      // ignored.
      c.password =
          text.substr(first + 1, text.find('\n', first + 1) - (first + 1));
    }
    // Lines that end in CRLF leave a '\r' behind, which would otherwise become part of the name or
    // password.
    for (std::string* s : {&c.username, &c.password}) {
      if (!s->empty() && s->back() == '\r') s->pop_back();
    }
    if (c.username.empty()) {
      throw std::runtime_error("the credentials file " + file +
                               " must hold the user name on its first line "
                               "and the password on its second");
    }
    return c;
  }
  const char* user = getenv(kUsernameVariable);
  if (user == nullptr || *user == '\0') {
    // A password without a user name is reported, not ignored; even an empty password variable
    // counts as set.
    if (getenv(kPasswordVariable) != nullptr) {
      throw std::runtime_error(std::string(kPasswordVariable) + " is set but " +
                               kUsernameVariable + " is not");
    }
    return std::nullopt;
  }
  c.username = user;
  // A user name alone is enough; the password then stays empty.
  if (const char* pw = getenv(kPasswordVariable)) c.password = pw;
  return c;
}

}  // namespace tavix::mqtt
