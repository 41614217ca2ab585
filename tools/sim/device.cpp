/*
 * Runs the simulated device: one thread polls the pseudo-terminal and a wake pipe, cuts the bytes
 * into frames, lets the faults and the model make each reply and queues it until it is due. Other
 * threads read and set the shared state under mu_, but the line, the reader and the queue belong
 * to the device thread once it runs, so plug changes and power cycles reach it as jobs. Where both
 * locks are needed, linksMu_ is taken before mu_; mu_ is not held while a job runs, since jobs
 * lock it themselves.
 */
#include "sim/device.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace tavix::sim {
namespace {

using std::chrono::milliseconds;

void SetNonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

Device::Device(Config config)
    : config_(std::move(config)),
      log_(config_.log),
      model_(config_),
      path_(pty_.slavePath()) {
  for (const Fault& f : config_.faults) faults_.Add(f);
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  // A host that stops reading must never stall the device thread.
  SetNonBlocking(pty_.master());
  thread_ = std::thread([this] { Run(); });
}

Device::~Device() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  // The poll may be waiting without a timeout, so the flag alone would not end it. The pipe is
  // closed only after the join, as the thread polls it until then.
  Wake();
  thread_.join();
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string Device::path() const {
  std::lock_guard<std::mutex> lock(mu_);
  return path_;
}

std::string Device::Link(const std::string& dir, int port) {
  const std::string link = PortLinkPath(dir, port);
  LinkAt(link, PortLink::Claim::kUnclaimed);
  return link;
}

// linksMu_ is held while the path is read, so a Plug cannot move the device between that read and
// the link joining the list it updates.
void Device::LinkAt(const std::string& link, PortLink::Claim claim) {
  std::lock_guard<std::mutex> lock(linksMu_);
  links_.push_back(std::make_unique<PortLink>(link, path(), claim));
}

// There is one slot for a job, so a second caller first waits for it to become free. It must not
// be called on the device thread, which would wait for itself. When the device is stopping it
// returns without the job having run.
void Device::OnThread(std::function<void()> job) {
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait(lock, [this] { return !job_ || stop_; });
  if (stop_) return;
  job_ = std::move(job);
  // The slot was taken under the lock, so the next job to finish is this one: with 4 done so far,
  // the ticket is 5.
  const std::uint64_t ticket = jobsDone_ + 1;
  Wake();
  changed_.wait(lock, [&] { return jobsDone_ >= ticket || stop_; });
  if (jobsDone_ >= ticket && jobError_) {
    std::exception_ptr e;
    std::swap(e, jobError_);
    std::rethrow_exception(e);
  }
}

bool Device::RunJob() {
  std::function<void()> job;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Copied, not moved out: job_ stays set while the job runs, which keeps the slot taken until
    // the result is stored.
    job = job_;
  }
  if (!job) return false;
  std::exception_ptr error;
  try {
    job();
  } catch (...) {
    error = std::current_exception();
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    job_ = nullptr;
    jobError_ = error;
    ++jobsDone_;
  }
  changed_.notify_all();
  return true;
}

bool Device::Unplug() {
  std::lock_guard<std::mutex> links(linksMu_);
  // The path first, as the device node goes before the line fails.
  for (const auto& link : links_) link->Remove();
  bool wasOpen = false;
  // Capturing locals by reference is sound here because OnThread returns only after the job has
  // run, or without starting it.
  OnThread([&] {
    wasOpen = !pty_.hungUp();
    if (wasOpen) log_.Note(Ms(Clock::now()), "unplugged");
    CloseLine();
  });
  return wasOpen;
}

bool Device::Plug(std::optional<std::uint16_t> deviceId) {
  std::lock_guard<std::mutex> links(linksMu_);
  bool wasClosed = false;
  OnThread([&] {
    wasClosed = pty_.hungUp();
    if (!wasClosed) return;
    pty_.Reopen();
    SetNonBlocking(pty_.master());
    // A new reader and an empty queue, so that half a frame from the old line is not joined to the
    // first bytes of the new one.
    reader_ = FrameReader();
    queue_.clear();
    log_.Note(Ms(Clock::now()), "plugged in as " + pty_.slavePath());
    std::lock_guard<std::mutex> lock(mu_);
    path_ = pty_.slavePath();
    hungUp_ = false;
    if (deviceId) model_.SetDeviceId(*deviceId);
  });
  // The links are made only after the new line is open, so a host that follows one finds a device
  // behind it. If the reopening throws, this is not reached and the links stay away.
  if (wasClosed) {
    const std::string target = path();
    for (const auto& link : links_) link->Make(target);
  }
  return wasClosed;
}

void Device::PowerCycle() {
  OnThread([this] {
    reader_.DropPartial();
    queue_.clear();
    log_.Note(Ms(Clock::now()), "power cycle");
    std::lock_guard<std::mutex> lock(mu_);
    model_.PowerCycle();
  });
}

void Device::Wake() const {
  const char c = 0;
  // A full pipe already wakes the thread; nothing is lost.
  [[maybe_unused]] const ssize_t n = ::write(wake_[1], &c, 1);
}

void Device::HangUp() {
  OnThread([this] { CloseLine(); });
}

bool Device::hungUp() const {
  std::lock_guard<std::mutex> lock(mu_);
  return hungUp_;
}

void Device::AddFault(Fault fault) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.Add(std::move(fault));
}

void Device::ClearFaults() {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.Clear();
}

std::size_t Device::frameCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return frames_.size();
}

std::vector<CommandFrame> Device::frames() const {
  std::lock_guard<std::mutex> lock(mu_);
  return frames_;
}

std::size_t Device::sendCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sends_;
}

std::size_t Device::discardedBytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return discarded_;
}

// The count is a total since the device was made, not since the call: with 3 frames received,
// waiting for the next one means passing 4.
bool Device::WaitForFrames(std::size_t count, milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, timeout,
                           [&] { return frames_.size() >= count; });
}

bool Device::WaitForSends(std::size_t count, milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return sends_ >= count; });
}

std::uint16_t Device::analogOutput(int channel) const {
  std::lock_guard<std::mutex> lock(mu_);
  return model_.analogOutput(channel);
}

std::optional<std::uint16_t> Device::pendingOutput(int channel) const {
  std::lock_guard<std::mutex> lock(mu_);
  return model_.pendingOutput(channel);
}

std::uint8_t Device::digitalOutputs() const {
  std::lock_guard<std::mutex> lock(mu_);
  return model_.digitalOutputs();
}

std::uint16_t Device::eepromWord(std::uint16_t address) const {
  std::lock_guard<std::mutex> lock(mu_);
  return model_.eepromWord(address);
}

int Device::calibrations() const {
  std::lock_guard<std::mutex> lock(mu_);
  return model_.calibrations();
}

void Device::SetDigitalInputs(std::uint16_t bits) {
  std::lock_guard<std::mutex> lock(mu_);
  model_.SetDigitalInputs(bits);
}

void Device::SetInput(int channel, const AnalogSource& source) {
  std::lock_guard<std::mutex> lock(mu_);
  model_.SetInput(channel, source);
}

double Device::Ms(Clock::time_point t) const {
  return std::chrono::duration<double, std::milli>(t - start_).count();
}

// Waits until the earliest of the queued replies and the end of the frame gap; -1 lets poll wait
// for input or a wake alone.
int Device::PollTimeout(Clock::time_point now) const {
  Clock::time_point next = Clock::time_point::max();
  for (const Send& s : queue_) next = std::min(next, s.due);
  if (reader_.pending() > 0) {
    next = std::min(next, lastByte_ + milliseconds(config_.frameGapMs));
  }
  if (next == Clock::time_point::max()) return -1;
  if (next <= now) return 0;
  // Rounded up: with 0.4 ms left, rounding down would give 0 and the loop would spin until the
  // time came.
  return static_cast<int>(std::chrono::ceil<milliseconds>(next - now).count());
}

void Device::Run() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stop_) return;
    }
    const bool open = pty_.master() >= 0;
    pollfd p[2] = {{wake_[0], POLLIN, 0}, {pty_.master(), POLLIN, 0}};
    const int r = ::poll(p, open ? 2 : 1, PollTimeout(Clock::now()));
    if (r < 0 && errno != EINTR) return;

    if ((p[0].revents & POLLIN) != 0) {
      char drain[64];
      // Emptied before the job is looked for: a wake that comes after this leaves the pipe
      // readable, so its job is found on the next pass at the latest.
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stop_) return;
    }
    // A job may close or replace the line: poll it again as it is now.
    if (RunJob()) continue;
    if (open && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) ReadLine();

    const auto now = Clock::now();
    // Checked after the read, so bytes that have just arrived renew lastByte_ and save a frame
    // that would otherwise be dropped as stale.
    if (reader_.pending() > 0 &&
        now - lastByte_ >= milliseconds(config_.frameGapMs)) {
      reader_.DropPartial();
    }
    const Bytes dropped = reader_.TakeDropped();
    if (!dropped.empty()) {
      log_.Dropped(Ms(now), dropped);
      std::lock_guard<std::mutex> lock(mu_);
      discarded_ += dropped.size();
    }
    SendDue(now);
  }
}

void Device::ReadLine() {
  std::uint8_t buf[256];
  const ssize_t n = ::read(pty_.master(), buf, sizeof buf);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    // The line is gone for good (it should not be while the slave is
    // held open); stop watching it rather than spin.
    log_.Note(Ms(Clock::now()), "line failed, closing");
    CloseLine();
    return;
  }
  const auto now = Clock::now();
  lastByte_ = now;
  for (const CommandFrame& f : reader_.Feed(buf, static_cast<std::size_t>(n))) {
    Handle(f, now);
  }
}

void Device::Handle(const CommandFrame& frame, Clock::time_point now) {
  log_.Received(Ms(now), frame);
  Response response;
  std::string note;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The frame is recorded and carried out under one lock, so a test that sees the new count also
    // sees what the command did to the outputs.
    frames_.push_back(frame);
    const std::optional<Fault> fault = faults_.Take(frame[2]);
    const Fault* f = fault ? &*fault : nullptr;
    Bytes reply;
    // Under such a fault the model stays as it was, and the fault shapes its bytes from an empty
    // reply.
    if (!SkipsCommand(f)) reply = model_.Respond(frame, Ms(now));
    response = Shape(f, frame, std::move(reply));
    // Padding belongs to a good reply only, on time or delayed; a fault's
    // bytes stay as shaped.
    const bool good = f == nullptr || f->kind == FaultKind::Delay;
    if (config_.padReplies && good && response.bytes.size() < 6) {
      response.bytes.resize(6, 0);
    }
    if (f != nullptr) note = FaultName(f->kind);
  }
  changed_.notify_all();
  if (response.afterMs > 0) {
    note += " " + std::to_string(response.afterMs) + " ms";
  }
  // Queued even when due at once, so that replies and hangups leave through SendDue alone. A delay
  // of 200 ms only moves the due time; the thread goes on reading frames meanwhile.
  queue_.push_back({now + milliseconds(response.afterMs),
                    std::move(response.bytes), response.hangUp, note});
}

void Device::SendDue(Clock::time_point now) {
  // In order of their time; replies due at once keep the order of frames.
  std::stable_sort(queue_.begin(), queue_.end(),
                   [](const Send& a, const Send& b) { return a.due < b.due; });
  while (!queue_.empty() && queue_.front().due <= now) {
    // Taken out of the queue before use, because CloseLine empties the queue and would leave a
    // reference to its front dangling.
    Send s = std::move(queue_.front());
    queue_.erase(queue_.begin());
    if (s.hangUp) {
      log_.Note(Ms(now), "hang up [" + s.note + "]");
      CloseLine();
      continue;
    }
    if (pty_.master() < 0) continue;  // unplugged meanwhile
    log_.Sent(Ms(now), s.bytes, s.note);
    if (!s.bytes.empty()) {
      // Non-blocking: bytes the host's full queue cannot take are lost,
      // as on a real line.
      [[maybe_unused]] const ssize_t n =
          ::write(pty_.master(), s.bytes.data(), s.bytes.size());
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Counted even when a fault left no bytes to write, so WaitForSends also returns for a reply
      // that was swallowed.
      ++sends_;
    }
    changed_.notify_all();
  }
}

void Device::CloseLine() {
  {
    // First: whoever sees the line fail must find it hung up.
    std::lock_guard<std::mutex> lock(mu_);
    hungUp_ = true;
  }
  pty_.HangUp();
  // Replies meant for the closed line must not come out on the one a later Plug opens.
  queue_.clear();
  changed_.notify_all();
}

}  // namespace tavix::sim
