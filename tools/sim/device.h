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
// reply frame, shaped by any fault in force. It can be unplugged, plugged
// in again (a new pseudo-terminal behind the same links) and power-cycled.
// The destructor stops the thread, closes every descriptor and removes the
// links it made.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/config.h"
#include "sim/fault_list.h"
#include "sim/frame_log.h"
#include "sim/frame_reader.h"
#include "sim/model.h"
#include "sim/port_link.h"
#include "sim/pty.h"
#include "sim/wire.h"

namespace tavix::sim {

class Device {
 public:
  // Throws std::system_error without pseudo-terminals, std::runtime_error
  // for an unreadable EEPROM file.
  explicit Device(Config config = {});
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // The port the library opens (the pseudo-terminal's slave side); another
  // one after each Plug.
  std::string path() const;
  // Makes <dir>/COM<port> lead to the device (under LinkPort's rules, not
  // claimed); returns the link's path. Every link follows the device: it
  // goes on Unplug, comes back on Plug and is removed with the device
  // (while it is still the one made).
  std::string Link(const std::string& dir, int port);
  // A link at any path, claimed as tavix-sim claims its own (port_link.h).
  void LinkAt(const std::string& path,
              PortLink::Claim claim = PortLink::Claim::kClaimed);

  // Closes the device side, as an unplugged adapter; returns once done.
  // The links stay, leading nowhere.
  void HangUp();
  bool hungUp() const;

  // Unplugged: the links go, then the line closes; the device keeps its
  // state. False when the line was already closed (the links go anyway).
  bool Unplug();
  // Plugged in again, after Unplug, HangUp or a hangup fault: a new
  // pseudo-terminal, and the links lead to it. With `deviceId` it
  // identifies itself as that from now on. False when it was plugged in.
  // Throws as the constructor does.
  bool Plug(std::optional<std::uint16_t> deviceId = std::nullopt);
  // Its power cut and restored: the outputs back to their power-on values
  // (Model::PowerCycle), a frame begun and replies not yet sent are lost;
  // the EEPROM and the line stay as they are.
  void PowerCycle();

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
  // Runs `job` on the device thread between two polls and returns once it
  // ran, with its exception if it threw.
  void OnThread(std::function<void()> job);
  bool RunJob();  // on the device thread; false when none was waiting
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
  bool hungUp_ = false;
  std::string path_;
  std::function<void()> job_;  // for the device thread to run
  std::exception_ptr jobError_;
  std::uint64_t jobsDone_ = 0;

  std::mutex linksMu_;  // the links, and one plug change at a time
  std::vector<std::unique_ptr<PortLink>> links_;

  // Device thread only.
  FrameReader reader_;
  std::vector<Send> queue_;
  Clock::time_point lastByte_{};

  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace tavix::sim
