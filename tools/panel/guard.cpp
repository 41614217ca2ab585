/*
 * Reduces each HTTP request to its Host, Origin and token, and decides from these whether it may
 * go on. OwnHosts and IsLoopback work out which "host:port" names the panel answers to, and
 * NewToken makes the secret. GuardView then copies the relevant fields out of the library's
 * request, and Refusal checks them against those settings, returning the reason as text or an
 * empty string to let the request pass. Host names are compared without regard to letter case. The
 * functions share no state.
 */
#include "panel/guard.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "host/host_name.h"

namespace tavix::panel {
namespace {

std::string Lower(std::string s) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char above 127 could be.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return s;
}

// "host:port" with an IPv6 address in brackets.
std::string HostPort(const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// The port is part of the comparison: "LOCALHOST:8080" matches "localhost:8080", a bare
// "localhost" does not.
bool Listed(const std::vector<std::string>& hosts, const std::string& value) {
  const std::string v = Lower(value);
  return std::any_of(hosts.begin(), hosts.end(),
                     [&](const std::string& h) { return Lower(h) == v; });
}

}  // namespace

bool ConstantTimeEqual(const std::string& a, const std::string& b) {
  const std::size_t n = std::max(a.size(), b.size());
  // A difference in length is recorded up front, since the shorter string is padded with zeros
  // below and would otherwise equal one that ends in zero bytes.
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    // Differences are gathered with OR instead of returning at the first one, so the loop runs
    // over the longer length wherever the strings differ.
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

std::string NewToken() {
  std::ifstream random("/dev/urandom", std::ios::binary);
  unsigned char bytes[16];
  if (!random.read(reinterpret_cast<char*>(bytes), sizeof bytes)) {
    throw std::runtime_error("cannot read /dev/urandom for the access token");
  }
  std::string token;
  char hex[3];
  for (unsigned char b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    token += hex;
  }
  return token;
}

bool IsLoopback(const std::string& host) {
  if (Lower(host) == "localhost" || host == "::1") return true;
  in_addr a4{};
  if (::inet_pton(AF_INET, host.c_str(), &a4) == 1) {
    return (ntohl(a4.s_addr) >> 24) == 127;
  }
  return false;
}

std::vector<std::string> OwnHosts(const std::string& address, int port,
                                  const std::vector<std::string>& extra) {
  std::vector<std::string> hosts;
  auto add = [&](const std::string& h) {
    const std::string hp = HostPort(h, port);
    if (!Listed(hosts, hp)) hosts.push_back(hp);
  };
  if (address != "0.0.0.0" && address != "::") add(address);
  if (IsLoopback(address)) {
    for (const char* h : {"127.0.0.1", "localhost", "::1"}) add(h);
  } else if (address == "0.0.0.0" || address == "::") {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
      for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // An interface may be listed without an address.
        if (i->ifa_addr == nullptr) continue;
        char text[INET6_ADDRSTRLEN] = {};
        const int family = i->ifa_addr->sa_family;
        if (family == AF_INET) {
          const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
          ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        } else if (family == AF_INET6 && address == "::") {
          const auto* in = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
          // A link-local address needs a zone to be reached, which this text would not carry.
          if (IN6_IS_ADDR_LINKLOCAL(&in->sin6_addr)) continue;
          ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
        } else {
          continue;
        }
        add(text);
      }
      ::freeifaddrs(list);
    }
    add("localhost");
    add(host::HostName());
  }
  // --allow-host names: HOST:PORT or [V6]:PORT as given, a bare host with
  // the panel's port.
  for (const std::string& h : extra) {
    // One colon means HOST:PORT. A plain IPv6 address such as fd00::1 has several, so it counts as
    // bare and add() gives it brackets and the panel's port.
    const bool withPort = h.empty() || h.front() != '['
                              ? std::count(h.begin(), h.end(), ':') == 1
                              : h.find("]:") != std::string::npos;
    if (!withPort) {
      add(h);
    } else if (!Listed(hosts, h)) {
      hosts.push_back(h);
    }
  }
  return hosts;
}

Request GuardView(const httplib::Request& req) {
  Request r;
  r.hosts = req.get_header_value_count("Host");
  if (r.hosts > 0) r.host = req.get_header_value("Host");
  if (req.has_header("Origin")) r.origin = req.get_header_value("Origin");
  // The header wins: when both are sent, the query parameter is not looked at.
  if (req.has_header("X-Tavix-Token")) {
    r.token = req.get_header_value("X-Tavix-Token");
  } else if (req.has_param("token")) {
    r.token = req.get_param_value("token");
  }
  r.api = req.path.rfind("/api/", 0) == 0;
  return r;
}

void SetSafetyHeaders(httplib::Response& res) {
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("Content-Security-Policy",
                 "default-src 'self'; img-src 'self' data:; "
                 "frame-ancestors 'none'");
  res.set_header("Referrer-Policy", "no-referrer");
}

std::string Refusal(const GuardSettings& settings, const Request& request) {
  if (request.hosts > 1) {
    return "refused: the request names its Host more than once";
  }
  if (!request.host || !Listed(settings.hosts, *request.host)) {
    return "refused: the request's Host (" + request.host.value_or("none") +
           ") is not this panel's address; use the address the panel "
           "printed, or name this host with --allow-host";
  }
  if (request.origin && !(Lower(request.origin->substr(0, 7)) == "http://" &&
                          Listed(settings.hosts, request.origin->substr(7)))) {
    return "refused: the request comes from another site (Origin " +
           *request.origin + ")";
  }
  if (request.api && !settings.token.empty() &&
      !(request.token && ConstantTimeEqual(*request.token, settings.token))) {
    return request.token ? "refused: wrong access token"
                         : "refused: the access token is missing; open the "
                           "address the panel printed, token included";
  }
  return {};
}

bool IsJsonType(const std::string& contentType) {
  // Without a semicolon find() gives npos and the whole value is kept. "Application/JSON ;
  // charset=utf-8" is cut to "Application/JSON ", then trimmed and lowered, and so accepted.
  std::string type = contentType.substr(0, contentType.find(';'));
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!type.empty() && blank(type.back())) type.pop_back();
  const auto first = std::find_if_not(type.begin(), type.end(), blank);
  return Lower(std::string(first, type.end())) == "application/json";
}

}  // namespace tavix::panel
