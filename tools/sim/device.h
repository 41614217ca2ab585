// A simulated Tavix device on a pseudo-terminal, run by a thread of its
// own. In a test:
//
//   sim::Config cfg;
//   cfg.deviceId = 0x1234;
//   sim::Device dev(cfg);
//   dev.Link(dir, 3);  // dir/COM3 leads to the device
//   ... Tavix_ComIni(3, 9600) ...
//
// It reads command frames, carries them out and answers each with one
// reply frame, shaped by any fault in force. The destructor stops the
// thread and closes every descriptor.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "fault_list.h"
#include "frame_log.h"
#include "frame_reader.h"
#include "model.h"
#include "port_link.h"
#include "pty.h"
#include "wire.h"

namespace tavix::sim {

class Device {
 public:
  // Throws std::system_error without pseudo-terminals, std::runtime_error
  // for an unreadable EEPROM file.
  explicit Device(Config config = {});
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // The port the library opens (the pseudo-terminal's slave side).
  const std::string& path() const { return pty_.slavePath(); }
  // Makes <dir>/COM<port> lead to the device (under LinkPort's rules);
  // returns the link's path.
  std::string Link(const std::string& dir, int port) const;

  // Closes the device side, as an unplugged adapter; returns once done.
  void HangUp();
  bool hungUp() const;

  // Faults, changeable while the device runs.
  void AddFault(Fault fault);
  void ClearFaults();

  // Valid command frames received so far, in order.
  std::size_t frameCount() const;
  std::vector<CommandFrame> frames() const;
  // Replies (or fault bytes) handed to the line so far.
  std::size_t sendCount() const;
  // Bytes that belonged to no valid frame.
  std::size_t discardedBytes() const;
  // Wait until that many frames arrived / sends happened; false on timeout.
  bool WaitForFrames(std::size_t count,
                     std::chrono::milliseconds timeout) const;
  bool WaitForSends(std::size_t count, std::chrono::milliseconds timeout) const;

  // The device's state, read and set under its lock.
  std::uint16_t analogOutput(int channel) const;
  std::optional<std::uint16_t> pendingOutput(int channel) const;
  std::uint8_t digitalOutputs() const;
  std::uint16_t eepromWord(std::uint16_t address) const;
  int calibrations() const;
  void SetDigitalInputs(std::uint16_t bits);
  void SetInput(int channel, const AnalogSource& source);

 private:
  using Clock = std::chrono::steady_clock;
  struct Send {
    Clock::time_point due;
    Bytes bytes;
    bool hangUp;
    std::string note;
  };

  void Run();
  void ReadLine();
  void Handle(const CommandFrame& frame, Clock::time_point now);
  void SendDue(Clock::time_point now);
  void CloseLine();  // on the device thread
  int PollTimeout(Clock::time_point now) const;
  double Ms(Clock::time_point t) const;
  void Wake() const;

  const Config config_;
  const Clock::time_point start_ = Clock::now();
  const FrameLog log_;
  Pty pty_;
  int wake_[2] = {-1, -1};  // written to wake the thread from its poll

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  Model model_;
  FaultList faults_;
  std::vector<CommandFrame> frames_;
  std::size_t sends_ = 0;
  std::size_t discarded_ = 0;
  bool stop_ = false;
  bool hangUpWanted_ = false;
  bool hungUp_ = false;

  // Device thread only.
  FrameReader reader_;
  std::vector<Send> queue_;
  Clock::time_point lastByte_{};

  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace tavix::sim
