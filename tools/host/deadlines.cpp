/*
 * Runs named actions once their time has passed, on a single worker thread. Callers change a map
 * under the mutex; the worker picks the earliest entry, sleeps until it is due or the map changes,
 * then takes it out and runs it with the mutex released. Actions therefore run one after another,
 * and a slow one delays the rest.
 */
#include "host/deadlines.h"

#include <utility>

namespace tavix::host {

Deadlines::Deadlines() : thread_([this] { Run(); }) {}

Deadlines::~Deadlines() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool Deadlines::Arm(const std::string& name, std::chrono::nanoseconds after,
                    std::function<void()> action) {
  return Set(name, after, std::move(action), false);
}

bool Deadlines::ArmUnlessArmed(const std::string& name,
                               std::chrono::nanoseconds after,
                               std::function<void()> action) {
  return Set(name, after, std::move(action), true);
}

bool Deadlines::Set(const std::string& name, std::chrono::nanoseconds after,
                    std::function<void()> action, bool keepArmed) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = due_.find(name);
    if (it != due_.end() && keepArmed) return true;
    // The limit applies to new names only; re-arming an existing one works even when the map is
    // full.
    if (it == due_.end() && due_.size() >= kMaxArmed) return false;
    due_[name] = {Clock::now() + after, std::move(action)};
  }
  // The new time may be earlier than the one the worker sleeps towards, so it has to look again.
  changed_.notify_all();
  return true;
}

// No wake-up is needed: the worker wakes at the old time at the latest and searches the map
// afresh.
void Deadlines::Disarm(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  due_.erase(name);
}

bool Deadlines::armed(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  return due_.count(name) != 0;
}

void Deadlines::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    auto first = due_.end();
    for (auto it = due_.begin(); it != due_.end(); ++it) {
      if (first == due_.end() || it->second.when < first->second.when) {
        first = it;
      }
    }
    if (first == due_.end()) {
      changed_.wait(lock);
      continue;
    }
    if (Clock::now() < first->second.when) {
      // A copy: the entry may be disarmed (erased) while this waits.
      const Clock::time_point when = first->second.when;
      changed_.wait_until(lock, when);
      continue;
    }
    std::function<void()> action = std::move(first->second.action);
    // Erased before the action runs, so that an action arming its own name again keeps the new
    // entry.
    due_.erase(first);
    lock.unlock();  // the action may arm again
    if (action) action();
    lock.lock();
  }
}

}  // namespace tavix::host
