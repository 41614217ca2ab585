// Broker addresses and credentials.
#include "mqtt/broker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <utility>

namespace tavix::mqtt {
namespace {

// Rows without a port expect the scheme's default, 1883 or 8883. A lone trailing slash is
// accepted, and the brackets of an IPv6 address are not part of the host.
TEST(BrokerUrl, AddressesAndTheirPorts) {
  struct Case {
    const char* url;
    const char* host;
    int port;
    bool tls;
  };
  const Case cases[] = {
      {"mqtt://localhost", "localhost", 1883, false},
      {"mqtt://10.0.0.5:1884", "10.0.0.5", 1884, false},
      {"mqtts://broker.example.org", "broker.example.org", 8883, true},
      {"mqtts://broker.example.org:443/", "broker.example.org", 443, true},
      {"mqtt://[::1]:1883", "::1", 1883, false},
      {"mqtt://[fe80::1]", "fe80::1", 1883, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const BrokerAddress a = ParseBrokerUrl(c.url);
    EXPECT_EQ(a.host, c.host);
    EXPECT_EQ(a.port, c.port);
    EXPECT_EQ(a.tls, c.tls);
  }
  // Text() puts the brackets back, without which the port could not be told from the address, and
  // writes the port even when the URL left it to the default.
  EXPECT_EQ(ParseBrokerUrl("mqtt://[::1]:7").Text(), "mqtt://[::1]:7");
  EXPECT_EQ(ParseBrokerUrl("mqtts://h").Text(), "mqtts://h:8883");
}

// Ports 0 and 65536 lie just outside the valid range of 1 to 65535, and "0x10" must be refused as
// a whole, not read as hexadecimal or as 0 up to the x.
TEST(BrokerUrl, BadAddressesSayWhatIsWrong) {
  struct Case {
    const char* url;
    const char* says;
  };
  const Case cases[] = {
      {"localhost:1883", "must start with mqtt://"},
      {"http://localhost", "must start with mqtt://"},
      {"mqtt://", "names no host"},
      {"mqtt://:1883", "names no host"},
      {"mqtt://h:0", "bad port"},
      {"mqtt://h:65536", "bad port"},
      {"mqtt://h:x", "bad port"},
      {"mqtt://h:", "bad port"},
      {"mqtt://h:0x10", "bad port"},
      {"mqtt://h/topic", "has a path"},
      {"mqtt://[::1", "unclosed"},
      {"mqtt://user:secret@h", "must not hold a user name or password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    try {
      ParseBrokerUrl(c.url);
      // Records a failure without throwing, so the remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(c.says), std::string::npos) << what;
      // Matters for the row with a password in its URL: the error must explain the refusal without
      // repeating it.
      EXPECT_EQ(what.find("secret"), std::string::npos) << what;
    }
  }
}

// The environment as a table, for LoadCredentials.
std::map<std::string, std::string> gEnv;
// LoadCredentials takes a plain function pointer, which cannot carry state, so the table has to be
// global. The returned pointer is good only until its entry in gEnv changes.
const char* FakeGetenv(const char* name) {
  const auto it = gEnv.find(name);
  return it == gEnv.end() ? nullptr : it->second.c_str();
}

class CredentialsTest : public ::testing::Test {
 protected:
  // gEnv outlives each test, so entries from one would otherwise reach the next.
  void SetUp() override { gEnv.clear(); }
  // The path is built from the running test's name, so tests do not overwrite each other's files,
  // but a second call in the same test replaces the first file. Load each one before writing the
  // next. The temporary stream is closed at the end of its statement, so the text is on disk
  // before the path is returned.
  std::string File(const std::string& text) {
    const std::string path =
        ::testing::TempDir() + "/credentials-" +
        ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::ofstream(path) << text;
    return path;
  }
};

TEST_F(CredentialsTest, FromAFileOrTheEnvironment) {
  auto c = LoadCredentials(File("alice\ns3cret\n"), FakeGetenv);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->username, "alice");
  EXPECT_EQ(c->password, "s3cret");

  // Windows line ends are stripped from both lines, while spaces inside the password stay.
  c = LoadCredentials(File("bob\r\npw with spaces\r\n"), FakeGetenv);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->username, "bob");
  EXPECT_EQ(c->password, "pw with spaces");

  // An empty path means no file was given, and with gEnv still empty there is no user either: that
  // is no error, just no credentials.
  EXPECT_FALSE(LoadCredentials("", FakeGetenv).has_value());
  gEnv = {{kUsernameVariable, "carol"}, {kPasswordVariable, "x"}};
  c = LoadCredentials("", FakeGetenv);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->username, "carol");
  EXPECT_EQ(c->password, "x");
  // A file wins over the environment.
  c = LoadCredentials(File("dave\ny\n"), FakeGetenv);
  // gEnv still names carol here, so getting dave shows which source takes precedence.
  EXPECT_EQ(c->username, "dave");
}

TEST_F(CredentialsTest, ProblemsAreNamedWithoutThePassword) {
  gEnv = {{kPasswordVariable, "hunter2"}};
  const std::string missing = ::testing::TempDir() + "/no-such-credentials";
  // Three failures: a password in the environment without a user name, a file whose first line is
  // empty, and a file that does not exist. "hunter2" is within reach in each, so a message quoting
  // its input would be caught.
  for (const std::string& file :
       {std::string(), File("\nhunter2\n"), missing}) {
    SCOPED_TRACE(file);
    try {
      LoadCredentials(file, FakeGetenv);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.find("hunter2"), std::string::npos) << what;
      EXPECT_FALSE(what.empty());
    }
  }
}

TEST_F(CredentialsTest, OnlyASmallRegularFileIsRead) {
  const std::string fifo = ::testing::TempDir() + "/credentials-fifo";
  // A FIFO left by an interrupted run would make mkfifo fail.
  std::remove(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // 6 bytes for the first line, 4096 for the second and a line break make 4103, which is 7 over
  // the limit.
  const std::string large =
      File("alice\n" + std::string(kCredentialsFileMaxBytes, 'x') + "\n");
  const struct {
    std::string file;
    const char* says;
  } cases[] = {
      {large, "larger than"},
      {fifo, "not a regular file"},         // would wait for a writer
      {"/dev/zero", "not a regular file"},  // would never end
      {::testing::TempDir(), "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    try {
      LoadCredentials(c.file, FakeGetenv);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
          << e.what();
    }
  }
  std::remove(fifo.c_str());
}

TEST_F(CredentialsTest, AFileEveryUserMayReadIsUsedWithAWarning) {
  const std::string file = File("alice\npw\n");
  // Only the read bit for others (0004) brings the warning; group read, as in 0640, does not. The
  // trace prints the mode in decimal, so 0644 shows as 420.
  for (const auto& [mode, warned] :
       {std::pair{0600, false}, {0640, false}, {0644, true}}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(file.c_str(), static_cast<mode_t>(mode)), 0);
    std::string warning;
    const auto c = LoadCredentials(file, FakeGetenv, &warning);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->password, "pw");
    EXPECT_EQ(warning.find("readable by every user") != std::string::npos,
              warned)
        << warning;
    EXPECT_EQ(warning.find("pw\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace tavix::mqtt
