// Who may talk to the panel. A web page elsewhere must not drive the device
// through the user's browser, so a request is refused unless it names one
// Host, one of the panel's own names, and its Origin (when the browser sends
// one) is the panel's own; on any address but the loopback, a secret token
// from the printed address must come with every request of the API as well.
// The token travels only in a header or the address, never in a cookie:
// browsers send a host's cookies to every port of it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace tavix::panel {

struct GuardSettings {
  // "host:port" values a request's Host may have, e.g. "127.0.0.1:8080".
  std::vector<std::string> hosts;
  // Empty: no token needed (loopback only).
  std::string token;
};

struct Request {
  std::optional<std::string> host;    // the Host header
  std::size_t hosts = 0;              // how many Host headers there are
  std::optional<std::string> origin;  // the Origin header
  // From the X-Tavix-Token header, or the token query parameter (the
  // browser's event stream cannot send headers).
  std::optional<std::string> token;
  // The JSON API and the stream need the token; the page's own files,
  // which hold no secret, do not (the page brings the token to the API).
  bool api = true;
};

// Whether a Content-Type header names JSON: the media type
// application/json in any letter case, with parameters or none
// ("application/json; charset=utf-8"), and nothing else
// ("application/jsonfoo" is not).
bool IsJsonType(const std::string& contentType);

// The guard's view of an HTTP request.
Request GuardView(const httplib::Request& request);

// Why a request is refused, in words; empty when it may pass.
std::string Refusal(const GuardSettings& settings, const Request& request);

// The headers every reply carries: no framing by other sites, no sniffing,
// nothing loaded from elsewhere, no referrer (the address may hold the
// token).
void SetSafetyHeaders(httplib::Response& response);

// Equal, in a time that does not depend on where they differ.
bool ConstantTimeEqual(const std::string& a, const std::string& b);

// 32 hexadecimal digits from the system's random source. Throws
// std::runtime_error when there is none.
std::string NewToken();

// True for 127.0.0.0/8, ::1 and "localhost".
bool IsLoopback(const std::string& host);

// The "host:port" names a panel listening on `address` (as given to
// --listen, e.g. "0.0.0.0") at `port` answers to: the address itself, and
// for the loopback "localhost" and the other loopback spellings, for an
// any-address every address of this machine and its host name, plus
// `extra` names.
std::vector<std::string> OwnHosts(const std::string& address, int port,
                                  const std::vector<std::string>& extra);

}  // namespace tavix::panel
