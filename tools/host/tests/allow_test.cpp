// The networks of --allow: parsed, and matched against addresses.
#include "host/allow.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tavix::host {
namespace {

TEST(NetworkTest, ParsesAndMatches) {
  struct Case {
    const char* network;
    const char* address;
    bool contained;
  };
  for (const Case& c :
       {Case{"192.168.1.0/24", "192.168.1.77", true},
        Case{"192.168.1.0/24", "192.168.2.1", false},
        Case{"10.1.2.3/8", "10.200.0.1", true},
        Case{"0.0.0.0/0", "8.8.8.8", true}, Case{"10.0.0.5", "10.0.0.5", true},
        Case{"10.0.0.5", "10.0.0.6", false},
        Case{"255.255.255.255/32", "255.255.255.255", true}}) {
    const auto address = ParseAddress(c.address);
    ASSERT_TRUE(address) << c.address;
    EXPECT_EQ(Contains(ParseNetwork(c.network), *address), c.contained)
        << c.network << " " << c.address;
    // The address must also come back as the text it was parsed from.
    EXPECT_EQ(AddressText(*address), c.address);
  }
  // A slash demands a prefix of 0 to 32 after it, and the address four parts of at most 255.
  for (const char* bad : {"", "10.0.0", "10.0.0.0/33", "10.0.0.0/",
                          "10.0.0.0/x", "::1/128", "host/8", "10.0.0.256",
                          "10.0.0.1.", "10..0.1", " 10.0.0.1", "1000.0.0.1"}) {
    EXPECT_THROW(ParseNetwork(bad), std::invalid_argument) << bad;
  }
}

TEST(NetworkTest, LoopbackIsTheWholeSlashEight) {
  EXPECT_TRUE(IsLoopback(*ParseAddress("127.0.0.1")));
  EXPECT_TRUE(IsLoopback(*ParseAddress("127.255.0.9")));
  EXPECT_FALSE(IsLoopback(*ParseAddress("128.0.0.1")));
  // An empty list lets nobody in, not even loopback.
  EXPECT_FALSE(Allowed({}, *ParseAddress("127.0.0.1")));
}

}  // namespace
}  // namespace tavix::host
