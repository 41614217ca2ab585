/*
 * Turns blocks of a device's history into server-sent event text and shares that text between
 * readers. StreamEvents::Next first looks for an event already built, otherwise reads the history,
 * formats the block with EventText and may keep the result. The kept list is the shared state: mu_
 * guards it, but is not held while the history is read or the text built. DevicesStream asks Next
 * for each device it follows and swaps the event's id line for one with all its positions, in the
 * form ParsePositions reads back.
 */
#include "panel/stream.h"

#include <algorithm>
#include <charconv>

namespace tavix::panel {
namespace {

// Numbers as JSON text, without a JSON tree in between.
void Put(std::string& out, std::uint64_t v) {
  // The longest value has 20 digits. to_chars writes no terminating zero, so the text ends at the
  // returned ptr.
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void Put(std::string& out, std::int32_t v) {
  char buf[16];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void Put(std::string& out, double v) {
  char buf[32];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// Leaves a trailing comma, so another member must follow; the name is not escaped and has to be
// plain text.
void Field(std::string& out, const char* name, std::uint64_t v) {
  out += '"';
  out += name;
  out += "\":";
  Put(out, v);
  out += ',';
}

}  // namespace

// Samples come in by row and go out by column: analog codes {10,20} and {11,21} become
// [[10,11],[20,21]]. The first sample sets the number of columns.
std::string EventText(const service::Block& b, const std::string& status,
                      std::size_t device, const std::string& readings) {
  const std::size_t n = b.samples.size();
  const std::size_t channels = n == 0 ? 0 : b.samples[0].analog.size();
  std::string out;
  // About 20 characters per time, 6 per code.
  out.reserve(128 + status.size() + n * (26 + 6 * channels));
  out += "id: ";
  Put(out, b.next);
  out += "\nevent: samples\ndata: {";
  Field(out, "device", device);
  Field(out, "epoch", b.epoch);
  Field(out, "first", n == 0 ? b.next : b.samples[0].seq);
  Field(out, "next", b.next);
  Field(out, "missed", b.missed);
  out += "\"t\":[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    Put(out, b.samples[i].time);
  }
  out += "],\"analog\":[";
  for (std::size_t c = 0; c < channels; ++c) {
    out += c ? ",[" : "[";
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out += ',';
      const auto& a = b.samples[i].analog;
      // A sample with fewer codes is filled with -1, so every column stays as long as "t" and
      // index i means the same sample in each.
      Put(out, c < a.size() ? a[c] : std::int32_t{-1});
    }
    out += ']';
  }
  out += "],\"digital\":[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    const std::int32_t d = b.samples[i].digital;
    if (d == service::kNotSampled) {
      out += "null";
    } else {
      Put(out, d);
    }
  }
  out += "],";
  if (!readings.empty()) {
    out += readings;
    out += ',';
  }
  out += "\"status\":";
  out += status;
  // The blank line ends the event. Status and readings must hold no line break, or the data line
  // would be cut there.
  out += "}\n\n";
  return out;
}

// With events kept from 100 and 120, a reader at 90 with max 50 finds no match but gets max cut to
// 10. It then reads 90 to 99 and finds the event at 100 next time. This relies on kept_ being
// sorted by first.
std::shared_ptr<const StreamEvent> StreamEvents::Find(std::uint64_t from,
                                                      std::size_t& max) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& e : kept_) {
    if (e->first == from) return e;
    // The earliest kept event after `from`: read only up to it.
    if (e->first > from && e->first - from < max) {
      max = static_cast<std::size_t>(e->first - from);
      break;
    }
  }
  return nullptr;
}

void StreamEvents::Keep(const std::shared_ptr<const StreamEvent>& e) {
  std::lock_guard<std::mutex> lock(mu_);
  // A new layout: the events kept are of the old one.
  if (!kept_.empty() && kept_.back()->epoch != e->epoch) {
    kept_.clear();
    keptBytes_ = 0;
  }
  // A slow reader can build an event older than those kept, so the place is searched for instead
  // of appending.
  const auto later =
      std::find_if(kept_.begin(), kept_.end(),
                   [&](const auto& k) { return k->first >= e->first; });
  // Two threads can miss in Find and build the same event, as the lock is released in between; the
  // first one kept stays.
  if (later != kept_.end() && (*later)->first == e->first) return;
  kept_.insert(later, e);
  keptBytes_ += e->text.size();
  // Dropping an event here does not end it for readers still holding its shared_ptr. One event
  // larger than the byte limit empties the list, which also ends the loop.
  while (kept_.size() > kKept || keptBytes_ > bounds::kKeptEventBytes) {
    keptBytes_ -= kept_.front()->text.size();
    kept_.erase(kept_.begin());
  }
}

std::size_t StreamEvents::keptBytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return keptBytes_;
}

std::size_t StreamEvents::SamplesPerEvent(std::size_t max) const {
  // The time, the codes, the digital inputs, and a reading per code.
  const std::size_t width = history_.width();
  const std::size_t values = 2 + width + (values_ ? width : 0);
  // With 8 channels and readings a sample counts 18 values, so a bound of 9000 would allow 500
  // samples. At least 1 is returned, so a very wide layout still moves forward.
  return std::max<std::size_t>(1, std::min(max, bounds::kEventValues / values));
}

std::shared_ptr<const StreamEvent> StreamEvents::Next(
    std::uint64_t from, std::size_t max, std::chrono::milliseconds wait) {
  max = SamplesPerEvent(max);
  if (auto shared = Find(from, max)) return shared;
  const service::Block b = history_.ReadFrom(from, max, wait);
  auto e = std::make_shared<StreamEvent>();
  e->epoch = b.epoch;
  e->first = b.samples.empty() ? b.next : b.samples[0].seq;
  e->next = b.next;
  e->missed = b.missed;
  e->samples = b.samples.size();
  // The status is taken when the event is built; readers who share the event later get that same
  // status.
  e->text =
      EventText(b, status_(), device_, values_ ? values_(b) : std::string());
  e->text.shrink_to_fit();  // kept for sharing: no slack held
  e->body = e->text.find('\n') + 1;
  // Only a block whose samples all were there is the same for every reader.
  if (e->samples > 0 && b.missed == 0) Keep(e);
  return e;
}

std::string PositionsText(const std::vector<StreamPosition>& positions) {
  std::string out;
  for (const StreamPosition& p : positions) {
    if (!out.empty()) out += ',';
    // The conversion selects the 64-bit Put, since size_t need not be the same type as uint64_t.
    Put(out, std::uint64_t{p.device});
    if (p.next) {
      out += ':';
      Put(out, *p.next);
    }
  }
  return out;
}

std::optional<std::vector<StreamPosition>> ParsePositions(std::string_view text,
                                                          std::size_t devices) {
  std::vector<StreamPosition> out;
  std::vector<bool> named(devices, false);
  const char* p = text.data();
  const char* const end = p + text.size();
  for (;;) {
    StreamPosition at;
    auto r = std::from_chars(p, end, at.device);
    // The range test must come before named is indexed. Empty text and a trailing comma also end
    // here, because from_chars finds no digits.
    if (r.ec != std::errc() || at.device >= devices || named[at.device]) {
      return std::nullopt;
    }
    named[at.device] = true;
    if (r.ptr != end && *r.ptr == ':') {
      std::uint64_t next = 0;
      r = std::from_chars(r.ptr + 1, end, next);
      if (r.ec != std::errc()) return std::nullopt;
      at.next = next;
    }
    out.push_back(at);
    if (r.ptr == end) return out;
    if (*r.ptr != ',') return std::nullopt;
    p = r.ptr + 1;
  }
}

DevicesStream::DevicesStream(const std::vector<StreamEvents*>& events,
                             const std::vector<StreamPosition>& start)
    : at_(start) {
  for (StreamPosition& p : at_) {
    Followed f;
    f.events = events.at(p.device);
    followed_.push_back(f);
    // From here on each position has a number, which Frame relies on when it dereferences next;
    // followed_[i] and at_[i] belong to the same device.
    if (!p.next) p.next = followed_.back().events->next();
  }
}

std::string DevicesStream::Frame(std::size_t max, Clock::time_point now) {
  std::string out;
  for (std::size_t i = 0; i < followed_.size(); ++i) {
    Followed& f = followed_[i];
    // A wait of zero, because waiting on one device would hold up the others in the same frame.
    const auto e =
        f.events->Next(*at_[i].next, max, std::chrono::milliseconds(0));
    at_[i].next = e->next;
    const bool news = e->samples > 0 || e->missed > 0 || !f.sent ||
                      e->epoch != f.sentEpoch || now - f.sentAt >= kQuiet;
    if (!news) continue;
    f.sent = true;
    f.sentEpoch = e->epoch;
    f.sentAt = now;
    // The id counts this device's samples and those before it in the
    // frame, not the ones after: a connection lost in between loses none.
    out += "id: ";
    // With devices 0 and 2 at 100 and 40 and five new samples each, the ids are "0:105,2:40" and
    // then "0:105,2:45". So at_[i] has to be advanced before this line.
    out += PositionsText(at_);
    out += '\n';
    out.append(e->text, e->body, std::string::npos);
  }
  return out;
}

}  // namespace tavix::panel
