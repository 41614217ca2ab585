// tavix-sim run as a user runs it: its help, its port, its exit.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tavix.h"

extern char** environ;

namespace {

// A child running tavix-sim with its standard output and error on a pipe.
class Program {
 public:
  // With `input`, its standard input is a pipe that Send writes to.
  explicit Program(std::vector<std::string> args, bool input = false) {
    args.insert(args.begin(), TAVIX_SIM_EXE);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    int in[2] = {-1, -1};
    if (input && ::pipe2(in, O_CLOEXEC) == 0) {
      posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    }
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) !=
        0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
    if (in[0] >= 0) ::close(in[0]);
    in_ = in[1];
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    CloseInput();
  }

  bool Send(const std::string& text) {
    return ::write(in_, text.data(), text.size()) ==
           static_cast<ssize_t>(text.size());
  }
  void CloseInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // The output up to the first line end (or all of it at its end).
  std::string Line() { return Read(true); }
  std::string All() { return Read(false); }

  // Sends `sig` and returns what Wait() returns. A stop (SIGINT, SIGTERM)
  // is sent again each second until it ends: ThreadSanitizer holds back a
  // signal that arrives as a thread enters a blocking call until that
  // thread's next call, and here every thread then waits in poll() for
  // good, so the first can be lost; a second request to stop is harmless.
  int Stop(int sig) {
    const bool again = sig == SIGINT || sig == SIGTERM;
    ::kill(pid_, sig);
    return Wait(again ? sig : 0);
  }
  // The exit status, or -1 when it has not ended in 30 s: a sanitized
  // build on a loaded machine can take seconds to wind down.
  int Wait(int resend = 0) {
    for (int i = 1; i <= 3000; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      ::usleep(10000);
      if (resend != 0 && i % 100 == 0) ::kill(pid_, resend);
    }
    return -1;
  }
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  std::string Read(bool oneLine) {
    std::string text;
    char c;
    for (;;) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0 || ::read(out_, &c, 1) != 1) break;
      if (oneLine && c == '\n') break;
      text += c;
    }
    return text;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
};

TEST(SimProgram, HelpExplainsEveryOption) {
  Program p({"--help"});
  ASSERT_TRUE(p.started());
  const std::string help = p.All();
  EXPECT_EQ(p.Wait(), 0);
  for (const char* option :
       {"--help", "--link-dir", "--port", "--id", "--info", "--ain",
        "--ain-channels", "--aout-channels", "--di", "--eeprom", "--fault",
        "--log", "--pad", "--seed", "--link", "--control", "--replug-after",
        "--replug-id"}) {
    EXPECT_THAT(help, ::testing::HasSubstr(std::string(option) + " "))
        << option;
  }
  // Every fault kind is named in the help of --fault.
  for (const char* kind : {"refuse", "checksum", "short", "silent", "delay",
                           "trailing", "late", "hangup", "garbage"}) {
    EXPECT_THAT(help, ::testing::HasSubstr(kind)) << kind;
  }
}

TEST(SimProgram, BadArgumentsFail) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--id", "70000"},
                                             {"--fault", "explode"},
                                             {"--ain", "1=square"},
                                             {"--link-dir", "/tmp"},
                                             {"--replug-after", "-1"},
                                             {"--replug-id", "0x10000"},
                                             {"--control", "/"},
                                             {"--no-such-option"}}) {
    Program p(args);
    ASSERT_TRUE(p.started());
    EXPECT_NE(p.Wait(), 0) << args[0] << " "
                           << (args.size() > 1 ? args[1] : "");
  }
}

class SimProgramPort : public ::testing::Test {
 protected:
  SimProgramPort() {
    char tmpl[] = "/tmp/tavix-simprog-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::setenv("TAVIX_PORT_DIR", dir_.c_str(), 1);
  }
  ~SimProgramPort() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(SimProgramPort, AnswersOnItsLinkAndExitsOnSignals) {
  for (const int sig : {SIGTERM, SIGINT}) {
    Program p({"--link-dir", dir_, "--port", "7", "--id", "0x4321", "--info",
               "17", "--pad"});
    ASSERT_TRUE(p.started());
    const std::string path = p.Line();
    EXPECT_THAT(path, ::testing::StartsWith("/dev/"));
    EXPECT_EQ(std::filesystem::read_symlink(dir_ + "/COM7").string(), path);

    const TavixPort h = Tavix_ComIni(7, 9600);
    ASSERT_NE(h, -1);
    int32_t id = 0;
    int32_t word = 0;
    EXPECT_EQ(Tavix_Info(h, &id, &word), 0);
    EXPECT_EQ(id, 0x4321);
    EXPECT_EQ(word, 17);
    Tavix_CloseCom(h);

    EXPECT_EQ(p.Stop(sig), 0) << sig;
    EXPECT_FALSE(std::filesystem::is_symlink(dir_ + "/COM7"));  // removed
  }
}

TEST_F(SimProgramPort, FaultFromTheCommandLine) {
  Program p({"--link-dir", dir_, "--port", "2", "--fault",
             "refuse,cmd=0x20,times=1", "--di", "0x00F0", "--pad"});
  ASSERT_TRUE(p.started());
  ASSERT_FALSE(p.Line().empty());
  const TavixPort h = Tavix_ComIni(2, 9600);
  ASSERT_NE(h, -1);
  EXPECT_EQ(Tavix_DI(h), -2);
  EXPECT_EQ(Tavix_DI(h), 0x00F0);
  Tavix_CloseCom(h);
}

TEST_F(SimProgramPort, FrameLogToAFile) {
  const std::string log = dir_ + "/frames.log";
  {
    Program p({"--link-dir", dir_, "--port", "1", "--log", log, "--pad"});
    ASSERT_FALSE(p.Line().empty());
    const TavixPort h = Tavix_ComIni(1, 9600);
    ASSERT_NE(h, -1);
    EXPECT_EQ(Tavix_DO(h, 0x3C), 0);
    Tavix_CloseCom(h);
    EXPECT_EQ(p.Stop(SIGTERM), 0);
  }
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_THAT(text, ::testing::HasSubstr("rx 55 AA 21 3C 00 00 00 5C  DO"));
  EXPECT_THAT(text, ::testing::HasSubstr("tx 00 00 00 00 00 00"));
}

TEST_F(SimProgramPort, RefusesAnEepromThatIsNoRegularFile) {
  const std::string fifo = dir_ + "/eeprom.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Program p({"--eeprom", fifo});
  EXPECT_EQ(p.Wait(), 1);  // at once, not stuck in an open that waits
  EXPECT_THAT(p.All(), ::testing::HasSubstr("not a regular file"));
}

// Simulators and the user share the link folder: a simulator replaces
// nothing but a stale link, and removes only the link it made.
TEST_F(SimProgramPort, SharesItsLinkFolder) {
  const std::string notes = dir_ + "/COM21";
  std::ofstream(notes) << "notes";
  {
    Program p({"--link-dir", dir_, "--port", "21"});
    EXPECT_EQ(p.Wait(), 1);
    EXPECT_THAT(p.All(), ::testing::HasSubstr("not a link"));
  }
  std::ifstream in(notes);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "notes");

  const std::string com7 = dir_ + "/COM7";
  Program first({"--link-dir", dir_, "--port", "7", "--pad"});
  const std::string firstPath = first.Line();
  ASSERT_THAT(firstPath, ::testing::StartsWith("/dev/"));
  {
    Program second({"--link-dir", dir_, "--port", "7"});
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_THAT(second.All(), ::testing::HasSubstr("still running"));
  }
  EXPECT_EQ(std::filesystem::read_symlink(com7).string(), firstPath);
  EXPECT_EQ(first.Stop(SIGTERM), 0);
  EXPECT_FALSE(std::filesystem::is_symlink(com7));
}

// A simulator killed with SIGKILL leaves its link behind, which the next one
// takes over; a link that someone re-made meanwhile survives the exit of the
// simulator that made the first one. Nothing is left in the folder.
TEST_F(SimProgramPort, TakesOverWhatAKilledOneLeftAndLeavesOthersLinks) {
  const std::string com7 = dir_ + "/COM7";
  {
    Program killed({"--link-dir", dir_, "--port", "7"});
    ASSERT_FALSE(killed.Line().empty());
    EXPECT_EQ(killed.Stop(SIGKILL), 128 + SIGKILL);
  }
  EXPECT_TRUE(std::filesystem::is_symlink(com7));  // left behind

  Program next({"--link-dir", dir_, "--port", "7", "--di", "0x0042", "--pad"});
  const std::string path = next.Line();
  ASSERT_THAT(path, ::testing::StartsWith("/dev/"));
  EXPECT_EQ(std::filesystem::read_symlink(com7).string(), path);
  const TavixPort h = Tavix_ComIni(7, 9600);
  ASSERT_NE(h, -1);
  EXPECT_EQ(Tavix_DI(h), 0x0042);
  Tavix_CloseCom(h);
  EXPECT_EQ(next.Stop(SIGTERM), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));

  Program first({"--link-dir", dir_, "--port", "7"});
  ASSERT_FALSE(first.Line().empty());
  std::filesystem::create_symlink("/dev/null", com7 + ".new");
  std::filesystem::rename(com7 + ".new", com7);  // made again by hand
  EXPECT_EQ(first.Stop(SIGTERM), 0);
  EXPECT_EQ(std::filesystem::read_symlink(com7).string(), "/dev/null");
  std::filesystem::remove(com7);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

// SIGUSR1, SIGUSR2 and SIGHUP: the links go and the line closes, a new line
// behind the same links, the outputs back to 0; a line on each.
TEST_F(SimProgramPort, UnpluggedPluggedInAndPowerCycledOnSignals) {
  const std::string com5 = dir_ + "/COM5";
  const std::string byId = dir_ + "/usb-Tavix_0005";
  Program p({"--link-dir", dir_, "--port", "5", "--link", byId, "--pad"});
  ASSERT_THAT(p.Line(), ::testing::StartsWith("/dev/"));
  TavixPort h = Tavix_ComIni(5, 9600);
  ASSERT_NE(h, -1);
  EXPECT_EQ(Tavix_DO(h, 0x3C), 0);
  Tavix_CloseCom(h);

  ::kill(p.pid(), SIGUSR1);
  EXPECT_EQ(p.Line(), "unplugged");
  EXPECT_FALSE(std::filesystem::is_symlink(com5));
  EXPECT_FALSE(std::filesystem::is_symlink(byId));
  ::kill(p.pid(), SIGUSR2);
  const std::string plugged = p.Line();
  ASSERT_THAT(plugged, ::testing::StartsWith("plugged in /dev/"));
  const std::string path = plugged.substr(std::string("plugged in ").size());
  EXPECT_EQ(std::filesystem::read_symlink(com5).string(), path);
  EXPECT_EQ(std::filesystem::read_symlink(byId).string(), path);
  h = Tavix_ComIniPath(byId.c_str(), 9600);
  ASSERT_NE(h, -1);
  EXPECT_EQ(Tavix_RDO(h), 0x3C);
  ::kill(p.pid(), SIGHUP);
  EXPECT_EQ(p.Line(), "power-cycled");
  EXPECT_EQ(Tavix_RDO(h), 0);
  Tavix_CloseCom(h);
  EXPECT_EQ(p.Stop(SIGTERM), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

// Control lines through a FIFO: hostile ones refused with a message and
// the simulator still answering; the replug timer, a replug that cancels
// it, and a replug as another device.
TEST_F(SimProgramPort, ControlLinesAndTheReplugTimer) {
  const std::string fifo = dir_ + "/control";
  Program p({"--link-dir", dir_, "--port", "6", "--pad", "--control", fifo,
             "--replug-after", "0.2", "--replug-id", "0x0042"});
  ASSERT_THAT(p.Line(), ::testing::StartsWith("/dev/"));
  const int control = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(control, 0);
  const auto send = [&](const std::string& text) {
    ASSERT_EQ(::write(control, text.data(), text.size()),
              static_cast<ssize_t>(text.size()));
  };
  send("bogus\n" + std::string(300, 'x') + "\n\x01\x02\nreplug\nunplug\n");
  EXPECT_THAT(p.Line(), ::testing::HasSubstr("not a command: \"bogus\""));
  EXPECT_THAT(p.Line(), ::testing::HasSubstr("longer than 128 bytes"));
  EXPECT_THAT(p.Line(), ::testing::HasSubstr("\"\\x01\\x02\""));
  EXPECT_THAT(p.Line(), ::testing::HasSubstr("already plugged in"));
  EXPECT_EQ(p.Line(), "unplugged");
  EXPECT_THAT(p.Line(), ::testing::StartsWith("plugged in /dev/"));  // timer
  const auto id = [] {
    const TavixPort h = Tavix_ComIni(6, 9600);
    int32_t device = -1;
    int32_t info = 0;
    if (h != -1) Tavix_Info(h, &device, &info);
    Tavix_CloseCom(h);
    return device;
  };
  EXPECT_EQ(id(), 0x42);
  send("unplug\nreplug 0x99\npower-cycle\n");
  EXPECT_EQ(p.Line(), "unplugged");
  EXPECT_THAT(p.Line(), ::testing::StartsWith("plugged in /dev/"));
  EXPECT_EQ(p.Line(), "power-cycled");
  EXPECT_EQ(id(), 0x99);
  ::close(control);
  EXPECT_EQ(p.Stop(SIGTERM), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));  // the FIFO removed
}

// Control lines from standard input: their end ends the control, not the
// simulator.
TEST_F(SimProgramPort, ControlFromStandardInputOutlivesItsEnd) {
  Program p({"--link-dir", dir_, "--port", "8", "--pad", "--control", "-"},
            true);
  ASSERT_THAT(p.Line(), ::testing::StartsWith("/dev/"));
  ASSERT_TRUE(p.Send("power-cycle\n"));
  EXPECT_EQ(p.Line(), "power-cycled");
  p.CloseInput();
  const TavixPort h = Tavix_ComIni(8, 9600);
  ASSERT_NE(h, -1);
  EXPECT_EQ(Tavix_DO(h, 0x11), 0);
  EXPECT_EQ(Tavix_RDO(h), 0x11);
  Tavix_CloseCom(h);
  EXPECT_EQ(p.Stop(SIGTERM), 0);
}

}  // namespace
