#include "influx/endpoint.h"

#include <stdexcept>

#include "host/number.h"

namespace tavix::influx {
namespace {

[[noreturn]] void Refuse(const std::string& url, const std::string& why) {
  throw std::invalid_argument("--influx: '" + url + "' " + why);
}

}  // namespace

std::string Endpoint::Text() const {
  // A parsed host holds a colon only if it came in brackets, so a colon here means the brackets
  // must go back on.
  const bool v6 = host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" +
         std::to_string(port) + target;
}

Endpoint ParseEndpoint(const std::string& url) {
  const std::string scheme = "http://";
  if (url.rfind("https://", 0) == 0) {
    Refuse(url,
           "is https, which this build does not speak: give http:// "
           "to a local TLS proxy");
  }
  if (url.rfind(scheme, 0) != 0) Refuse(url, "is no http:// address");
  // A space would end the target in an HTTP request line and a line break would end the line
  // itself, so the whole URL is checked before it is cut up.
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
      Refuse(url, "holds a space or a control character");
    }
  }
  std::string rest = url.substr(scheme.size());
  const std::size_t slash = rest.find_first_of("/?");
  std::string authority = rest.substr(0, slash);
  Endpoint e;
  e.target = slash == std::string::npos ? "/write" : rest.substr(slash);
  // A query straight after the host still gets the default path: "influx?db=x" gives host "influx"
  // and target "/write?db=x".
  if (e.target[0] == '?') e.target = "/write" + e.target;
  // Only the part before the target is searched, so an @ in a path or query is accepted.
  if (authority.find('@') != std::string::npos) {
    Refuse(url,
           "holds credentials, which are never taken on the command "
           "line");
  }
  std::string port;
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) Refuse(url, "has an unclosed [");
    // In "[::1]:9000" the bracket closes at index 4, so three characters from index 1 give "::1"
    // and ":9000" is left for the port.
    e.host = authority.substr(1, close - 1);
    const std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') Refuse(url, "has text after its ]");
      port = after.substr(1);
    }
  } else {
    const std::size_t colon = authority.find(':');
    e.host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  if (e.host.empty()) Refuse(url, "names no host");
  if (authority.find(':') != std::string::npos && port.empty() &&
      authority[0] != '[') {
    Refuse(url, "has an empty port");
  }
  if (!port.empty()) {
    const std::optional<long long> p = host::ParseNumber(port);
    if (!p || *p < 1 || *p > 65535) Refuse(url, "has no port 1..65535");
    e.port = static_cast<int>(*p);
  }
  return e;
}

}  // namespace tavix::influx
