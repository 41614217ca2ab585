// tavix-sim run as a child process for the reconnection benchmark, worked
// through its control FIFO: the device is unplugged and plugged in again
// from outside the process being measured, as a cable would be.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace tavix::bench {

class SimProcess {
 public:
  // Starts `exe` with a link at `link` and its control FIFO at `fifo`
  // (--pad); throws std::runtime_error when it does not come up.
  SimProcess(const std::string& exe, const std::string& link,
             const std::string& fifo);
  ~SimProcess();  // SIGTERM, then waits
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Sends a control line and returns the simulator's answer line (empty
  // after 10 s without one).
  std::string Command(const std::string& line);

 private:
  std::string Line(std::chrono::milliseconds wait);

  pid_t pid_ = -1;
  int out_ = -1;      // its standard output and error
  int control_ = -1;  // the FIFO, for writing
  std::string pending_;
};

}  // namespace tavix::bench
