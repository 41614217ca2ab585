// Deadlines by name, each with what to do when it passes, kept by one
// thread: how a front end notices that control is lost (no Modbus request
// for --comm-timeout, the broker away for --safe-after, a command's lease
// not renewed, a page gone) and sets off the safe state.
//
//   Deadlines loss;
//   loss.Arm("modbus", 2s, [&] { GoSafe("no Modbus request for 2 s"); });
//   ... on every request: loss.Arm("modbus", 2s, same);
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace tavix::host {

class Deadlines {
 public:
  using Clock = std::chrono::steady_clock;
  // At most this many armed at once; more are refused (Arm returns false).
  static constexpr std::size_t kMaxArmed = 4096;

  Deadlines();
  // Stops the thread; an action under way finishes first, none starts.
  ~Deadlines();
  Deadlines(const Deadlines&) = delete;
  Deadlines& operator=(const Deadlines&) = delete;

  // `name` runs `action` (on the thread, once) `after` from now, replacing
  // what it was armed with.
  bool Arm(const std::string& name, std::chrono::nanoseconds after,
           std::function<void()> action);
  // The same, but a deadline already armed keeps its time: a loss that
  // goes on counts from its start.
  bool ArmUnlessArmed(const std::string& name, std::chrono::nanoseconds after,
                      std::function<void()> action);
  void Disarm(const std::string& name);
  bool armed(const std::string& name) const;

 private:
  struct Due {
    Clock::time_point when;
    std::function<void()> action;
  };
  bool Set(const std::string& name, std::chrono::nanoseconds after,
           std::function<void()> action, bool keepArmed);
  void Run();

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::string, Due> due_;
  bool stop_ = false;
  std::thread thread_;  // last: starts once the above exist
};

}  // namespace tavix::host
