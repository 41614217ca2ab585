// Terminals the library never opens, by whatever path: the kernel's
// console, the caller's own terminal and the pseudo-terminal multiplexer;
// and the mode a close gives back to a terminal it found cooked.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "port_fixture.h"
#include "sim/pty.h"
#include "sysfs_tree.h"
#include "tavix.h"

namespace tavix::testing {
namespace {

namespace fs = std::filesystem;

// A pseudo-terminal as the system hands it out: cooked, with echo.
class CookedPty {
 public:
  CookedPty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
      slave_ = ::ptsname(master_);
    }
  }
  ~CookedPty() {
    if (master_ >= 0) ::close(master_);
  }
  const std::string& slavePath() const { return slave_; }

 private:
  int master_ = -1;
  std::string slave_;
};

std::string Reason(const std::string& path) {
  const int32_t n = Tavix_DescribeOpenFailure(path.c_str(), 9600, nullptr, 0);
  if (n <= 0) return "<no text>";
  std::vector<char> text(static_cast<std::size_t>(n));
  Tavix_DescribeOpenFailure(path.c_str(), 9600, text.data(), n);
  const std::string all = text.data();
  return all.substr(0, all.find('\n'));
}

// A machine whose console is on a terminal that /dev/console leads to, and
// on ttyS0, each a pseudo-terminal here.
class ConsoleTest : public PortDir {
 protected:
  ConsoleTest() {
    tree.SetConsole("tty0 ttyS0");
    tree.LinkDev("console", behindConsole.slavePath());
    tree.LinkDev("ttyS0", onTtyS0.slavePath());
    ::setenv("TAVIX_SYSFS_ROOT", tree.sys().c_str(), 1);
    ::setenv("TAVIX_DEV_ROOT", tree.dev().c_str(), 1);
  }
  ~ConsoleTest() override {
    ::unsetenv("TAVIX_SYSFS_ROOT");
    ::unsetenv("TAVIX_DEV_ROOT");
  }
  SysfsTree tree;
  sim::Pty behindConsole;
  sim::Pty onTtyS0;
};

TEST_F(ConsoleTest, TheConsoleOpensByNoPath) {
  const std::string link = dir() + "/COM4";
  fs::create_symlink(onTtyS0.slavePath(), link);
  const std::string paths[] = {tree.dev() + "/console",
                               behindConsole.slavePath(), tree.dev() + "/ttyS0",
                               onTtyS0.slavePath(), link};
  for (const std::string& path : paths) {
    EXPECT_EQ(Tavix_ComIniPath(path.c_str(), 9600), TAVIX_NO_PORT) << path;
    EXPECT_EQ(Reason(path).rfind("cannot open " + path +
                                     ": the kernel's console: the library "
                                     "never opens it",
                                 0),
              0u)
        << Reason(path);
  }
  EXPECT_EQ(Tavix_ComIni(4, 9600), TAVIX_NO_PORT);
  // The same terminals on a machine whose console is elsewhere.
  ::unsetenv("TAVIX_SYSFS_ROOT");
  ::unsetenv("TAVIX_DEV_ROOT");
  for (const sim::Pty* pty : {&behindConsole, &onTtyS0}) {
    const TavixPort h = Tavix_ComIniPath(pty->slavePath().c_str(), 9600);
    EXPECT_NE(h, TAVIX_NO_PORT) << pty->slavePath();
    Tavix_CloseCom(h);
  }
}

// A child process in a session of its own whose controlling terminal is
// the pseudo-terminal: it may open that terminal by no name.
TEST_F(PortDir, TheCallersOwnTerminalOpensByNoPath) {
  CookedPty pty;
  ASSERT_FALSE(pty.slavePath().empty());
  const std::string toTty = dir() + "/tty-link";
  const std::string toSlave = dir() + "/slave-link";
  fs::create_symlink("/dev/tty", toTty);
  fs::create_symlink(pty.slavePath(), toSlave);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Opened without O_NOCTTY by a session leader without one: it becomes
    // the controlling terminal.
    if (::setsid() < 0) ::_exit(100);
    const int fd = ::open(pty.slavePath().c_str(), O_RDWR);
    if (fd < 0 || ::tcgetsid(fd) != ::getsid(0)) ::_exit(101);
    int failures = 0;
    int bit = 1;
    for (const std::string& path :
         {std::string("/dev/tty"), pty.slavePath(), toTty, toSlave}) {
      const TavixPort h = Tavix_ComIniPath(path.c_str(), 9600);
      if (h != TAVIX_NO_PORT) failures |= bit;
      bit <<= 1;
      if (Reason(path).find(": this program's own terminal: the library "
                            "never opens it") == std::string::npos) {
        failures |= bit;
      }
      bit <<= 1;
    }
    ::_exit(failures);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "bit 2k: path k opened, bit 2k+1: no reason given";
  // To a process whose terminal it is not, it is a port like any other.
  const TavixPort h = Tavix_ComIniPath(toSlave.c_str(), 9600);
  EXPECT_NE(h, TAVIX_NO_PORT);
  Tavix_CloseCom(h);
}

// /dev/ptmx opens, but each open is a new pseudo-terminal with nothing
// behind it: refused by any path, and the diagnosis says why, also when it
// only looks.
TEST_F(PortDir, ThePseudoTerminalMultiplexerOpensByNoPath) {
  const std::string link = dir() + "/COM5";
  fs::create_symlink("/dev/ptmx", link);
  for (const std::string& path : {std::string("/dev/ptmx"), link}) {
    SCOPED_TRACE(path);
    const TavixPort h = Tavix_ComIniPath(path.c_str(), 9600);
    EXPECT_EQ(h, TAVIX_NO_PORT);
    if (h != TAVIX_NO_PORT) Tavix_CloseCom(h);
    for (const int32_t baud : {9600, 0}) {
      char text[512] = {};
      ASSERT_GT(
          Tavix_DescribeOpenFailure(path.c_str(), baud, text, sizeof text), 0)
          << baud;
      EXPECT_EQ(std::string(text).rfind("cannot open " + path +
                                            ": not a serial port: it is the "
                                            "multiplexer's side of a "
                                            "pseudo-terminal",
                                        0),
                0u)
          << text;
    }
  }
  EXPECT_EQ(Tavix_ComIni(5, 9600), TAVIX_NO_PORT);
  // The other side of a pseudo-terminal is a port like any other.
  CookedPty pty;
  ASSERT_FALSE(pty.slavePath().empty());
  const TavixPort h = Tavix_ComIniPath(pty.slavePath().c_str(), 9600);
  EXPECT_NE(h, TAVIX_NO_PORT);
  Tavix_CloseCom(h);
}

constexpr tcflag_t kCookedLocal = ICANON | ECHO | ISIG | IEXTEN;

TEST(FoundModeTest, ACloseGivesBackTheModeTheOpenFound) {
  CookedPty pty;
  ASSERT_FALSE(pty.slavePath().empty());
  // A second descriptor to look at the terminal, without a lock.
  const int look = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(look, 0);
  termios found{};
  ASSERT_EQ(::tcgetattr(look, &found), 0);
  ASSERT_EQ(found.c_lflag & kCookedLocal, kCookedLocal);

  TavixPort h = Tavix_ComIniPath(pty.slavePath().c_str(), 9600);
  ASSERT_NE(h, TAVIX_NO_PORT);
  termios open{};
  ASSERT_EQ(::tcgetattr(look, &open), 0);
  EXPECT_EQ(open.c_lflag & kCookedLocal, 0u) << "binary while open";
  // A forked child's close leaves the parent's port binary.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(Tavix_CloseCom(h) == 0 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  termios afterChild{};
  ASSERT_EQ(::tcgetattr(look, &afterChild), 0);
  EXPECT_EQ(afterChild.c_lflag & kCookedLocal, 0u);

  EXPECT_EQ(Tavix_CloseCom(h), 0);
  termios closed{};
  ASSERT_EQ(::tcgetattr(look, &closed), 0);
  EXPECT_EQ(closed.c_lflag & kCookedLocal, found.c_lflag & kCookedLocal);
  EXPECT_EQ(closed.c_oflag & OPOST, found.c_oflag & OPOST);
  EXPECT_EQ(closed.c_iflag & ICRNL, found.c_iflag & ICRNL);

  // Found binary, left binary.
  termios raw = found;
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(look, TCSANOW, &raw), 0);
  h = Tavix_ComIniPath(pty.slavePath().c_str(), 9600);
  ASSERT_NE(h, TAVIX_NO_PORT);
  Tavix_CloseCom(h);
  ASSERT_EQ(::tcgetattr(look, &closed), 0);
  EXPECT_EQ(closed.c_lflag & kCookedLocal, 0u);
  EXPECT_EQ(closed.c_oflag & OPOST, 0u);
  ::close(look);
}

// With baud 0 the diagnosis only looks: nothing in the way of a free
// terminal, and a process that has it open is named.
TEST(LookOnlyTest, NamesWhoHasItOpenAndNothingElse) {
  CookedPty pty;  // no descriptor on the terminal's side
  EXPECT_EQ(Tavix_DescribeOpenFailure(pty.slavePath().c_str(), 0, nullptr, 0),
            TAVIX_NO_TEXT);
  const int held = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(held, 0);
  const int32_t n =
      Tavix_DescribeOpenFailure(pty.slavePath().c_str(), 0, nullptr, 0);
  ASSERT_GT(n, 0);
  std::vector<char> text(static_cast<std::size_t>(n));
  Tavix_DescribeOpenFailure(pty.slavePath().c_str(), 0, text.data(), n);
  EXPECT_EQ(std::string(text.data())
                .rfind("cannot open " + pty.slavePath() +
                           ": in use by process " + std::to_string(::getpid()),
                       0),
            0u)
      << text.data();
  EXPECT_NE(std::string(text.data()).find("which has it open"),
            std::string::npos);
  ::close(held);
}

}  // namespace
}  // namespace tavix::testing
