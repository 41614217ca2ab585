/*
 * Moves lines from callers to a sink through a disk spool, on one background thread. Add puts
 * lines in a queue in memory; Run swaps that queue out, joins the lines into batches, spools each
 * batch and then has SendSpooled send the spool oldest first. The mutex guards the queue, the stop
 * flag and the counts, and is not held during disk or network work or while a note is given. After
 * a failure Run waits longer and longer before the next try, while new batches go on collecting in
 * the spool.
 */
#include "influx/writer.h"

#include <httplib.h>

#include <algorithm>

namespace tavix::influx {
namespace {

using Clock = std::chrono::steady_clock;

bool Refused(int status) {
  // The endpoint read the batch and will never take it: sending it again
  // would hold up every later one. 408 and 429 ask to try again.
  return status >= 400 && status < 500 && status != 408 && status != 429;
}

// Makes a response body fit for a one-line message: at most 200 bytes plus "...", with line breaks
// and other control bytes turned into spaces.
std::string Shortened(std::string text) {
  constexpr std::size_t kMost = 200;
  if (text.size() > kMost) text = text.substr(0, kMost) + "...";
  for (char& c : text) {
    // Unsigned, since where char is signed the bytes of UTF-8 text above 0x7f would compare as
    // negative and be blanked.
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return text;
}

// Line protocol to InfluxDB 1.x's /write.
class HttpSink : public Sink {
 public:
  HttpSink(Endpoint e, std::chrono::milliseconds timeout)
      : endpoint_(std::move(e)), client_(endpoint_.host, endpoint_.port) {
    const auto s = static_cast<time_t>(timeout.count() / 1000);
    // The rest below a second, in microseconds: 2500 ms gives 2 s and 500000 us.
    const auto us = static_cast<time_t>(timeout.count() % 1000 * 1000);
    client_.set_connection_timeout(s, us);
    client_.set_read_timeout(s, us);
    client_.set_write_timeout(s, us);
    client_.set_keep_alive(true);
  }
  std::string Text() const override { return endpoint_.Text(); }
  Result Send(const std::string& batch, std::string* error) override {
    const httplib::Result r =
        client_.Post(endpoint_.target, batch, "text/plain; charset=utf-8");
    // No response at all, such as a refused connection or a timeout; a response with a bad status
    // is handled below.
    if (!r) {
      *error = httplib::to_string(r.error());
      return Result::kFailed;
    }
    if (r->status / 100 == 2) return Result::kTaken;
    if (Refused(r->status)) {
      *error = "(" + std::to_string(r->status) + "): " + Shortened(r->body);
      return Result::kRefused;
    }
    *error = "status " + std::to_string(r->status) + " " + Shortened(r->body);
    return Result::kFailed;
  }

 private:
  // Declared before client_, which is built from its host and port.
  const Endpoint endpoint_;
  httplib::Client client_;
};

}  // namespace

// `settings` is copied, not moved, because the sink's arguments read it too and the order in which
// arguments are evaluated is not fixed.
Writer::Writer(WriterSettings settings,
               std::function<void(const std::string&)> note)
    : Writer(settings,
             std::make_unique<HttpSink>(settings.endpoint, settings.timeout),
             std::move(note)) {}

Writer::Writer(WriterSettings settings, std::unique_ptr<Sink> sink,
               std::function<void(const std::string&)> note)
    : settings_(std::move(settings)),
      note_(std::move(note)),
      sink_(std::move(sink)),
      spool_(settings_.spool, settings_.spoolBytes) {
  // Set without the lock, as the thread that shares the counts starts only on the last line.
  counts_.spooled = spool_.batches();
  counts_.earlier = spool_.lines();
  thread_ = std::thread([this] { Run(); });
}

Writer::~Writer() { Stop(); }

void Writer::Add(std::string line) {
  std::lock_guard<std::mutex> lock(mu_);
  ++counts_.lines;
  // A dropped line is still counted in `lines`. The limit covers the queue alone, not the batch
  // the thread is filling.
  if (stop_ || queue_.size() >= settings_.queueLines) {
    ++counts_.dropped;
    return;
  }
  queue_.push_back(std::move(line));
  wake_.notify_one();  // the thread's predicate says whether it is time
}

void Writer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under the lock, so the thread cannot miss it between testing its predicate and going to
    // sleep. A second Stop finds nothing to join. Not to be called from `note`: the thread would
    // join itself.
    stop_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

WriterCounts Writer::counts() const {
  std::lock_guard<std::mutex> lock(mu_);
  return counts_;
}

void Writer::Note(const std::string& line) {
  if (note_) note_(settings_.name + ": " + line);
}

// Leaves `batch` empty whether or not the spool took it; the caller resets its own line count.
// When Push throws, the whole batch counts as dropped.
void Writer::SpoolBatch(std::string& batch, std::uint64_t lines) {
  if (batch.empty()) return;
  std::uint64_t dropped = 0;
  std::string error;
  try {
    dropped = spool_.Push(batch);
  } catch (const std::runtime_error& e) {
    dropped = lines;
    error = e.what();
  }
  batch.clear();
  {
    std::lock_guard<std::mutex> lock(mu_);
    counts_.dropped += dropped;
    counts_.spooled = spool_.batches();
  }
  if (!error.empty()) {
    Note(error + "; " + std::to_string(lines) + " lines lost");
  } else if (dropped > 0) {
    Note("the spool is full (" + std::to_string(settings_.spoolBytes) +
         " bytes): the oldest " + std::to_string(dropped) + " lines dropped");
  }
}

bool Writer::SendSpooled(Clock::time_point until) {
  // The time is checked between requests, so one already started may end after `until`.
  while (Clock::now() < until) {
    std::optional<SpooledBatch> batch;
    try {
      batch = spool_.Oldest();
    } catch (const std::runtime_error& err) {
      Note(std::string(err.what()) + ": left in the spool");
      return false;
    }
    if (!batch) return true;
    std::string error;
    const Sink::Result r = sink_->Send(batch->text, &error);
    if (r == Sink::Result::kTaken) {
      // Removed only after the sink's answer: a stop between the two sends the batch again rather
      // than losing it.
      spool_.Remove(*batch);
      std::lock_guard<std::mutex> lock(mu_);
      counts_.sent += batch->lines;
      counts_.spooled = spool_.batches();
      continue;
    }
    if (r == Sink::Result::kRefused) {
      spool_.Remove(*batch);
      {
        std::lock_guard<std::mutex> lock(mu_);
        counts_.refused += batch->lines;
        counts_.spooled = spool_.batches();
      }
      Note(sink_->Text() + " refused a batch of " +
           std::to_string(batch->lines) + " lines " + error);
      continue;
    }
    bool wasUp = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++counts_.failures;
      wasUp = counts_.up;
      counts_.up = false;
      counts_.lastError = error;
    }
    // Noted on the change from up to down only, so repeated failures give one note.
    if (wasUp) {
      Note(sink_->Text() + " is not answering (" + error +
           "): batches wait in " + spool_.folder());
    }
    return false;
  }
  return spool_.batches() == 0;
}

void Writer::Run() {
  std::string batch;
  std::size_t batchLines = 0;
  auto batchStarted = Clock::now();
  auto retryAt = Clock::now();
  auto retryWait = settings_.retryFirst;
  for (;;) {
    std::vector<std::string> taken;
    bool stopping = false;
    {
      // Wakes for lines, a batch's age, the next try, or the stop.
      auto until = Clock::time_point::max();
      if (batchLines > 0) until = batchStarted + settings_.batchAge;
      if (spool_.batches() > 0) until = std::min(until, retryAt);
      std::unique_lock<std::mutex> lock(mu_);
      // Lines for a batch under way wait for its age or until they fill it.
      const std::size_t room = settings_.batchLines - batchLines;
      const auto ready = [&] {
        return stop_ || queue_.size() >= room ||
               (batchLines == 0 && !queue_.empty());
      };
      if (until == Clock::time_point::max()) {
        wake_.wait(lock, ready);
      } else {
        wake_.wait_until(lock, until, ready);
      }
      // Taken in the same locked step as the stop flag: Add drops lines after the stop, so none is
      // left in the queue when the thread ends.
      taken.swap(queue_);
      stopping = stop_;
    }
    for (std::string& line : taken) {
      if (batchLines == 0) batchStarted = Clock::now();
      batch += line;
      batch += '\n';
      if (++batchLines >= settings_.batchLines) {
        SpoolBatch(batch, batchLines);
        batchLines = 0;
      }
    }
    const auto now = Clock::now();
    if (batchLines > 0 &&
        (stopping || now >= batchStarted + settings_.batchAge)) {
      SpoolBatch(batch, batchLines);
      batchLines = 0;
    }
    // While the sink answers, retryAt lies in the past and a new batch goes out at once; after a
    // failure it waits with the others.
    if (spool_.batches() > 0 && (stopping || now >= retryAt)) {
      bool wasUp = false;
      {
        std::lock_guard<std::mutex> lock(mu_);
        wasUp = counts_.up;
      }
      // At the stop, one more try within one request's time.
      const auto until = stopping ? Clock::now() + settings_.timeout
                                  : Clock::time_point::max();
      if (SendSpooled(until)) {
        if (!wasUp) {
          {
            std::lock_guard<std::mutex> lock(mu_);
            counts_.up = true;
          }
          Note(sink_->Text() + " answers again: the spool is sent");
        }
        retryWait = settings_.retryFirst;
      } else {
        // Counted from the end of the failed try. With 1 s and 30 s the waits are 1, 2, 4, 8, 16,
        // then 30 s, until a success resets them.
        retryAt = Clock::now() + retryWait;
        retryWait = std::min(retryWait * 2, settings_.retryMost);
      }
    }
    if (stopping) return;
  }
}

}  // namespace tavix::influx
