/*
 * Counts the open streams of each device and arms a deadline when a commanded device has none; a
 * new stream disarms it. The deadline's action runs on another thread, so it takes the mutex and
 * checks the state again before it drives the outputs safe.
 */
#include "panel/page_watch.h"

#include <future>
#include <utility>

#include "host/safe_state.h"

namespace tavix::panel {

PageWatch::PageWatch(std::vector<service::DeviceService*> services,
                     std::chrono::duration<double> safeAfter, Log log)
    : services_(std::move(services)),
      safeAfter_(safeAfter),
      log_(std::move(log)),
      streams_(services_.size(), 0),
      commanded_(services_.size(), false) {}

PageWatch::~PageWatch() { Stop(); }

void PageWatch::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
  }
  deadlines_.reset();  // outside the lock: an action under way takes it
}

std::shared_ptr<void> PageWatch::Following(std::size_t i) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (i >= services_.size()) return nullptr;
    ++streams_[i];
    if (!stopped_) deadlines_->Disarm(std::to_string(i));
  }
  // The token holds a null pointer, yet its deleter still runs when the last copy goes. The
  // deleter uses `this`, so the PageWatch must outlive every token.
  return std::shared_ptr<void>(nullptr, [this, i](void*) { Closed(i); });
}

void PageWatch::Closed(std::size_t i) {
  std::lock_guard<std::mutex> lock(mu_);
  --streams_[i];
  ArmIfUnfollowed(i);
}

void PageWatch::Commanded(std::size_t i) {
  std::lock_guard<std::mutex> lock(mu_);
  if (i >= services_.size()) return;
  commanded_[i] = true;
  ArmIfUnfollowed(i);
}

void PageWatch::ArmIfUnfollowed(std::size_t i) {
  if (stopped_ || streams_[i] > 0 || !commanded_[i]) return;
  service::DeviceService* s = services_[i];
  const std::string cause = "no page has followed " + s->name() + " for " +
                            host::SecondsPhrase(safeAfter_.count());
  deadlines_->ArmUnlessArmed(
      std::to_string(i),
      std::chrono::duration_cast<std::chrono::nanoseconds>(safeAfter_),
      [this, i, s, cause] {
        {
          std::lock_guard<std::mutex> lock(mu_);
          // A stream may have opened after the deadline ran out but before the lock was taken. The
          // lock is released before GoSafe, so the wait below doesn't hold up streams or commands.
          if (stopped_ || streams_[i] > 0) return;
          commanded_[i] = false;
        }
        // The service outlives Stop(), which ends this thread.
        std::future<service::SafeResult> r = s->GoSafe(cause);
        if (r.wait_for(host::kSafeWait) == std::future_status::ready) {
          log_(s->name() + ": " + r.get().text);
        }
      });
}

}  // namespace tavix::panel
