/*
 * Spawns the simulator with its output on a pipe and trades text lines with it. The constructor
 * takes a first line from the pipe before opening the FIFO; each command then writes one line to
 * the FIFO and takes the pipe's next line as its answer. Answers are matched by order alone, so
 * commands must go one at a time.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

extern char** environ;

namespace tavix::bench {

SimProcess::SimProcess(const std::string& exe, const std::string& link,
                       const std::string& fifo) {
  std::vector<std::string> args = {exe,     "--link",    link,
                                   "--pad", "--control", fifo};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  // Close-on-exec drops both pipe ends in the child; the copies dup2 makes on 1 and 2 lack the
  // flag and survive.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  const int spawned =
      posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  out_ = out[0];
  if (spawned != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + exe);
  }
  // Standard error shares the pipe, so an error message printed first fails this test too.
  if (Line(std::chrono::seconds(10)).rfind("/dev/", 0) != 0) {
    throw std::runtime_error(exe + " did not start");
  }
  control_ = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  if (control_ < 0) throw std::runtime_error("cannot open " + fifo);
}

SimProcess::~SimProcess() {
  if (control_ >= 0) ::close(control_);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // Closed only after the wait, so the child's last output cannot raise SIGPIPE.
  if (out_ >= 0) ::close(out_);
}

std::string SimProcess::Command(const std::string& line) {
  const std::string text = line + "\n";
  if (::write(control_, text.data(), text.size()) !=
      static_cast<ssize_t>(text.size())) {
    return {};
  }
  return Line(std::chrono::seconds(10));
}

// Reading "unplugged\nplug" returns "unplugged" and keeps "plug" for the next call. The wait
// applies to each poll; timeout, end of file and errors all give an empty string.
std::string SimProcess::Line(std::chrono::milliseconds wait) {
  for (;;) {
    const auto end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    pollfd p{out_, POLLIN, 0};
    char buf[256];
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return {};
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return {};
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace tavix::bench
