// A pseudo-terminal pair standing in for a serial line: the library opens
// the slave side as its port, a simulated device works the master side.
#pragma once

#include <string>

namespace tavix::sim {

class Pty {
 public:
  // Opens a raw pair. Throws std::system_error when the system has none.
  Pty();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int master() const { return master_; }
  const std::string& slavePath() const { return slavePath_; }

  // Closes the device side, as an unplugged adapter would: the port's reads
  // and writes then fail.
  void HangUp();
  bool hungUp() const { return master_ < 0; }
  // After HangUp: a new pair, as an adapter plugged in again (its path may
  // differ). Throws as the constructor does.
  void Reopen();

 private:
  void Open();

  int master_ = -1;
  // Held open so that the master side sees no hang-up while no port is
  // open on the slave side.
  int slaveHold_ = -1;
  std::string slavePath_;
};

}  // namespace tavix::sim
