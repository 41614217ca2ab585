// A server's report lines: queued, never waiting on a reader that does not
// take them, dropped and counted instead, told once the reader is back.
#include "host/line_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>

namespace tavix::host {
namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  // Fills the pipe's buffer, so that a blocking write would wait.
  void Fill() const {
    ::fcntl(write, F_SETFL, O_NONBLOCK);
    const std::string block(4096, 'x');
    while (::write(write, block.data(), block.size()) > 0) {
    }
    ::fcntl(write, F_SETFL, 0);
  }
  // What is in the pipe until it stays empty for `quiet`.
  std::string Drain(std::chrono::milliseconds quiet) const {
    std::string got;
    char buf[65536];
    pollfd p{read, POLLIN, 0};
    while (::poll(&p, 1, static_cast<int>(quiet.count())) == 1) {
      const ssize_t n = ::read(read, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
};

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos;
       at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

TEST(LineLog, WritesEachLineWithItsPrefixAndCutsLongOnes) {
  Pipe pipe;
  {
    LineLog log(pipe.write, "tavix x: ");
    log.Write("one");
    log.Write(std::string(5000, 'y'));
  }
  EXPECT_EQ(pipe.Drain(std::chrono::milliseconds(100)),
            "tavix x: one\ntavix x: " + std::string(LineLog::kLineBytes, 'y') +
                "...\n");
}

TEST(LineLog, AReaderThatTakesNothingHoldsUpNeitherWritesNorTheEnd) {
  Pipe pipe;
  pipe.Fill();
  const int lines = 3 * static_cast<int>(LineLog::kQueuedLines);
  std::optional<LineLog> log;
  log.emplace(pipe.write, "");
  const auto t0 = Clock::now();
  for (int i = 0; i < lines; ++i) log->Write("line " + std::to_string(i));
  const auto writing = Clock::now() - t0;
  // All but the queue and the line under way.
  EXPECT_GE(log->dropped(),
            static_cast<std::uint64_t>(lines) - LineLog::kQueuedLines - 1);
  const auto t1 = Clock::now();
  log.reset();
  const auto ending = Clock::now() - t1;
  // Windows wide enough for a loaded, sanitized build: the bound is the
  // drain time, where a blocking write would never end.
  EXPECT_LT(writing, std::chrono::seconds(2));
  EXPECT_LT(ending, LineLog::kDrainTime + std::chrono::seconds(3));
}

TEST(LineLog, TellsWhatItLeftOutOnceTheReaderIsBack) {
  Pipe pipe;
  pipe.Fill();
  LineLog log(pipe.write, "");
  for (int i = 0; i < 1000; ++i) log.Write("early " + std::to_string(i));
  const std::uint64_t dropped = log.dropped();
  ASSERT_GT(dropped, 0u);
  std::string got = pipe.Drain(std::chrono::milliseconds(300));
  log.Write("after");
  for (int i = 0; i < 100 && Count(got, "after\n") == 0; ++i) {
    got += pipe.Drain(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(Count(got, "early "), 1000 - dropped);
  // Each gap told where it was (more than one when the writer took a line
  // while they were dropped), together all that was dropped.
  const std::regex note("(\\d+) report lines left out");
  std::uint64_t told = 0;
  for (auto it = std::sregex_iterator(got.begin(), got.end(), note);
       it != std::sregex_iterator(); ++it) {
    told += std::stoull((*it)[1].str());
  }
  EXPECT_EQ(told, dropped);
}

TEST(LineLog, AReaderGoneFailsTheWritesNotTheProgram) {
  Pipe pipe;
  ::close(pipe.read);
  pipe.read = -1;
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  {
    LineLog log(pipe.write, "");
    for (int i = 0; i < 10; ++i) log.Write("nobody reads this");
    for (int i = 0; i < 200 && log.dropped() < 10; ++i) {
      ::poll(nullptr, 0, 10);
    }
    EXPECT_EQ(log.dropped(), 10u);
  }
  ::sigaction(SIGPIPE, &old, nullptr);
}

}  // namespace
}  // namespace tavix::host
