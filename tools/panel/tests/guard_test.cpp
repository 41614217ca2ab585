// Who may talk to the panel, from the headers of a request.
#include "panel/guard.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace tavix::panel {
namespace {

// Builds a request without a socket. httplib keeps headers and parameters in multimaps, so
// emplace() keeps a name given twice, which the test with two Host headers needs.
httplib::Request HttpRequest(
    const std::string& path,
    std::initializer_list<std::pair<std::string, std::string>> headers,
    std::initializer_list<std::pair<std::string, std::string>> params = {}) {
  httplib::Request r;
  r.path = path;
  for (const auto& h : headers) r.headers.emplace(h.first, h.second);
  for (const auto& p : params) r.params.emplace(p.first, p.second);
  return r;
}

TEST(Guard, TheTokenComesFromAHeaderOrTheAddressNeverACookie) {
  const std::string token(32, 'a');
  // The third case gives both sources and expects "b": the header wins over the address. The last
  // two put the token where it must not be looked for, so the result is no token at all.
  struct Case {
    httplib::Request request;
    std::optional<std::string> token;
  } cases[] = {
      {HttpRequest("/api/devices", {{"X-Tavix-Token", token}}), token},
      {HttpRequest("/api/devices", {}, {{"token", token}}), token},
      {HttpRequest("/api/devices", {{"X-Tavix-Token", "b"}},
                   {{"token", token}}),
       "b"},
      {HttpRequest("/api/devices", {{"Cookie", "tavix_panel_8080=" + token}}),
       std::nullopt},
      {HttpRequest("/api/devices", {{"Authorization", "Basic " + token}}),
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GuardView(c.request).token, c.token);
  }
}

TEST(Guard, ViewCountsHostsAndTellsTheApiFromThePage) {
  // Both Host lines must be counted, not just the first one found, because Refusal() turns a
  // request away when there is more than one.
  const Request two = GuardView(
      HttpRequest("/", {{"Host", "127.0.0.1:80"}, {"Host", "evil.example"}}));
  EXPECT_EQ(two.hosts, 2u);
  EXPECT_FALSE(two.api);
  // Without a Host header the count is 0 and the optional stays unset, and an absent Origin is
  // unset too.
  const Request none = GuardView(HttpRequest("/api/limits", {}));
  EXPECT_EQ(none.hosts, 0u);
  EXPECT_FALSE(none.host);
  EXPECT_TRUE(none.api);
  EXPECT_FALSE(none.origin);
}

TEST(Guard, RefusesWhatIsNotPlainlyOurs) {
  const std::string token = NewToken();
  // A name given without a port gets the panel's own, one with a port keeps it: panel.lan passes
  // as panel.lan:8080, while relay.lan passes with 9000 and is refused with 8080.
  GuardSettings settings{
      OwnHosts("127.0.0.1", 8080,
               {"panel.lan", "relay.lan:9000", "[fd00::1]:9001"}),
      token};
  auto request = [&](std::optional<std::string> host,
                     std::optional<std::string> origin,
                     std::optional<std::string> t, bool api = true,
                     std::size_t hosts = 1) {
    Request r;
    r.host = std::move(host);
    // Keeps the two fields in step as GuardView() would: no host means a count of 0, whatever the
    // argument says.
    r.hosts = r.host ? hosts : 0;
    r.origin = std::move(origin);
    r.token = std::move(t);
    r.api = api;
    return r;
  };
  // The refusal is a part of the expected text, so the wording around it may change. The cases
  // show that host names ignore case, that an https origin is foreign to the http panel, and that
  // a token with one character too many is wrong, not missing. The page itself (api false) needs
  // no token, yet its Host is still checked.
  struct Case {
    Request request;
    const char* refusal;  // nullptr: passes
  } cases[] = {
      {request("127.0.0.1:8080", std::nullopt, token), nullptr},
      {request("LOCALHOST:8080", "http://localhost:8080", token), nullptr},
      {request("[::1]:8080", std::nullopt, token), nullptr},
      {request("panel.lan:8080", "http://panel.lan:8080", token), nullptr},
      {request("relay.lan:9000", "http://relay.lan:9000", token), nullptr},
      {request("[fd00::1]:9001", std::nullopt, token), nullptr},
      {request("relay.lan:8080", std::nullopt, token), "Host"},
      {request("127.0.0.1:8080", std::nullopt, std::nullopt, false), nullptr},
      {request("127.0.0.1:8080", std::nullopt, token, true, 2),
       "more than once"},
      {request(std::nullopt, std::nullopt, token), "Host (none)"},
      {request("127.0.0.1:8081", std::nullopt, token), "Host"},
      {request("\xff\xfe", std::nullopt, token), "Host"},
      {request("127.0.0.1:8080", "http://\xff", token), "another site"},
      {request("127.0.0.1:8080", "https://127.0.0.1:8080", token),
       "another site"},
      {request("127.0.0.1:8080", "null", token), "another site"},
      {request("127.0.0.1:8080", std::nullopt, std::nullopt), "missing"},
      {request("127.0.0.1:8080", std::nullopt, token + "0"), "wrong"},
      {request("127.0.0.1:8080", std::nullopt, ""), "wrong"},
      {request("evil.example", std::nullopt, std::nullopt, false), "Host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.host.value_or("none"));
    const std::string refusal = Refusal(settings, c.request);
    if (c.refusal == nullptr) {
      // A request that passes gives an empty text, so this compares the whole string and not a
      // part of it.
      EXPECT_EQ(refusal, "");
    } else {
      EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    }
  }
}

TEST(Guard, OnlyJsonIsJson) {
  // Case, spaces around the type and parameters after it make no difference.
  for (const char* json : {"application/json", "Application/JSON",
                           "application/json; charset=utf-8",
                           " application/json ;charset=utf-8"}) {
    EXPECT_TRUE(IsJsonType(json)) << json;
  }
  // The type must match as a whole: a longer name, a list of types or JSON named only in a
  // parameter does not count.
  for (const char* other :
       {"", "application/jsonfoo", "application/json-patch+json", "text/json",
        "application/x-json", "application/json,text/plain",
        "text/plain; x=application/json"}) {
    EXPECT_FALSE(IsJsonType(other)) << other;
  }
}

TEST(Guard, WithoutATokenTheLoopbackNeedsNone) {
  GuardSettings settings{OwnHosts("127.0.0.1", 8080, {}), ""};
  Request r;
  r.host = "127.0.0.1:8080";
  // Set by hand beside the host, since this request does not come from GuardView(), which does the
  // counting.
  r.hosts = 1;
  EXPECT_EQ(Refusal(settings, r), "");
}

}  // namespace
}  // namespace tavix::panel
