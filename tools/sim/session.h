// tavix-sim's run once its device is up: it waits for a stop (SIGINT,
// SIGTERM) and meanwhile unplugs, plugs in and power-cycles the device on
// signals, on control lines (control.h) and on the replug timer:
//   SIGUSR1  unplug       SIGUSR2  replug       SIGHUP  power-cycle
// Each action done is a line on standard output ("unplugged", "plugged in
// /dev/pts/7", "power-cycled"); a refused one a message on standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "sim/control.h"
#include "sim/device.h"
#include "stop_signal/stop_signal.h"

namespace tavix::sim {

struct SessionOptions {
  // Control lines from a FIFO at this path (made when missing, removed
  // again then), from standard input for "-", or none when empty.
  std::string control;
  // After an unplug, plugged in again by itself this long after.
  std::optional<std::chrono::milliseconds> replugAfter;
  // The device id it identifies itself as after a replug that names none.
  std::optional<std::uint16_t> replugId;
};

class Session {
 public:
  // Takes the signals and opens the control input; throws
  // std::runtime_error, naming the path, when that cannot be opened or is
  // no FIFO.
  Session(Device& device, SessionOptions options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Returns once a stop is requested.
  void Run(const host::StopSignal& stop);

 private:
  void Do(const PlugAction& action);
  void ReadControl();

  Device& device_;
  const SessionOptions options_;
  int control_ = -1;
  bool madeFifo_ = false;
  ControlLines lines_;
  std::optional<std::chrono::steady_clock::time_point> replugDue_;
};

}  // namespace tavix::sim
