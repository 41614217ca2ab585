/*
 * Checks ParseEndpoint with tables of URLs: those it takes, with the parts expected, and those it
 * refuses, with a piece of the message expected. Each check prints its URL, so a failure points to
 * its row.
 */
#include "influx/endpoint.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tavix::influx {
namespace {

// The rows cover the defaults as well: no port gives 8086, no path gives /write, and a query alone
// is put behind /write.
TEST(Endpoint, ReadsHostPortAndTarget) {
  struct Case {
    const char* url;
    const char* host;
    int port;
    const char* target;
  } const cases[] = {
      {"http://127.0.0.1:8428/write?db=tavix", "127.0.0.1", 8428,
       "/write?db=tavix"},
      {"http://influx", "influx", 8086, "/write"},
      {"http://influx?db=x", "influx", 8086, "/write?db=x"},
      {"http://[::1]:9000/api/v2/write", "::1", 9000, "/api/v2/write"},
  };
  for (const Case& c : cases) {
    const Endpoint e = ParseEndpoint(c.url);
    EXPECT_EQ(e.host, c.host) << c.url;
    EXPECT_EQ(e.port, c.port) << c.url;
    EXPECT_EQ(e.target, c.target) << c.url;
  }
  // The host is stored without brackets, so this shows that Text puts them back.
  EXPECT_EQ(ParseEndpoint("http://[::1]:9000/w").Text(), "http://[::1]:9000/w");
}

// Ports 0 and 70000 lie on either side of the accepted range 1..65535.
TEST(Endpoint, RefusesWhatItCannotReachAndSaysWhy) {
  struct Case {
    const char* url;
    const char* why;
  } const cases[] = {
      {"https://h/write", "https"},
      {"ftp://h", "no http://"},
      {"http://user:secret@h/write", "credentials"},
      {"http:///write", "no host"},
      {"http://h:0/write", "port"},
      {"http://h:70000", "port"},
      {"http://h:/write", "empty port"},
      {"http://h/wr ite", "space"},
      {"http://[::1/write", "unclosed"},
  };
  for (const Case& c : cases) {
    try {
      ParseEndpoint(c.url);
      // Reached only if nothing was thrown. ADD_FAILURE records the failure without leaving the
      // test, so the remaining rows still run.
      ADD_FAILURE() << c.url << " was taken";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos)
          << c.url << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace tavix::influx
