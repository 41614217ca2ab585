// A safe state: the declared safe values written ahead of every command,
// read back, and reported as a safe-state event; kept for the next open
// while the device is not open.
#include <algorithm>
#include <cstdio>
#include <utility>

#include "service/device_service.h"

namespace tavix::service {
namespace {

// Shows the low byte only, with two digits: 5 becomes "0x05".
std::string Hex(int v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(v & 0xFF));
  return text;
}

// "digital output bit 0 = 0, bit 3 = 1, analog output 1 = 0"
std::string Describe(const SafeValues& v) {
  std::string text;
  // The long wording is used for the first listed bit only; later ones say just "bit ". Bits
  // outside the mask are not mentioned, as their value is not a safe value.
  const char* bitWord = "digital output bit ";
  for (int bit = 0; bit < 8; ++bit) {
    if (!(v.digitalMask & (1u << bit))) continue;
    text += (text.empty() ? "" : ", ") + std::string(bitWord) +
            std::to_string(bit) + " = " +
            std::to_string((v.digitalBits >> bit) & 1);
    bitWord = "bit ";
  }
  for (const SafeValues::Analog& a : v.analog) {
    text += (text.empty() ? "" : ", ") + std::string("analog output ") +
            std::to_string(a.channel) + " = " + std::to_string(a.code);
  }
  return text;
}

}  // namespace

// Bits that `more` declares are cleared here and then taken from it. With mask 0x03 and bits 0x03,
// merging mask 0x06 and bits 0x04 gives (0x03 & ~0x06) | 0x04 = 0x05 and mask 0x07: bit 0 stays,
// bit 1 turns to 0, bit 2 is added.
void SafeValues::Merge(const SafeValues& more) {
  digitalBits =
      static_cast<std::uint8_t>((digitalBits & ~more.digitalMask) |
                                (more.digitalBits & more.digitalMask));
  digitalMask |= more.digitalMask;
  for (const Analog& a : more.analog) {
    // Matching by channel keeps one entry per channel; a match is replaced whole, its setting
    // along with its code.
    auto same =
        std::find_if(analog.begin(), analog.end(),
                     [&](const Analog& b) { return b.channel == a.channel; });
    if (same == analog.end()) {
      analog.push_back(a);
    } else {
      *same = a;
    }
  }
}

// Only queues the request and returns at once; the future is completed by RunSafeRequest() after
// the write, or right here when the service is stopping.
std::future<SafeResult> DeviceService::GoSafe(std::string cause,
                                              SafeValues values) {
  auto answer = std::make_shared<std::promise<SafeResult>>();
  std::future<SafeResult> future = answer->get_future();
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stop_) {
      answer->set_value({false, false, "the service is stopping"});
      return future;
    }
    if (safeQueue_.size() < kSafeRequests) {
      safeQueue_.push_back({std::move(cause), std::move(values), {answer}});
    } else {
      // A full queue drops nothing: the request joins the last one waiting, its values winning
      // where both have one. Both callers then get the same result, whose cause reads "first;
      // second".
      SafeRequest& last = safeQueue_.back();
      last.cause += "; " + cause;
      last.values.Merge(values);
      last.answers.push_back(answer);
    }
  }
  changed_.notify_all();
  return future;
}

// Takes one request and returns whether it did. The lock is released before the device exchanges,
// so GoSafe() can go on queueing during a slow write.
bool DeviceService::RunSafeRequest() {
  SafeRequest q;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stop_ || safeQueue_.empty()) return false;
    q = std::move(safeQueue_.front());
    safeQueue_.pop_front();
  }
  const SafeResult result = WriteSafe(q.values, q.cause);
  for (auto& a : q.answers) a->set_value(result);
  return true;
}

SafeResult DeviceService::WriteSafe(const SafeValues& values,
                                    const std::string& cause) {
  SafeResult result;
  const std::string what = Describe(values);
  const std::string head = "safe state: " + cause + "; ";
  // Nothing to write counts as written and verified, without an exchange; the event is still
  // reported.
  if (values.empty()) {
    result.text = head + "no output declares a safe value";
    result.written = result.verified = true;
    model_.Report({EventKind::kSafeState, Now(), result.text});
    return result;
  }
  // A failed write is tried again until the port closes (after
  // failuresBeforeReopen unanswered exchanges): then the reopen writes it.
  Command c;
  Result r;
  // Stays -1 unless the device accepts the write, so the event names the byte only when there was
  // one.
  std::int32_t digital = -1;  // the byte written
  std::vector<bool> analogDone(values.analog.size(), false);
  bool digitalDone = values.digitalMask == 0;
  while (handle_ != TAVIX_NO_PORT && !Stopping()) {
    if (!digitalDone) {
      const Output& d = model_.Snapshot().digitalOutputs;
      // One write sets all 8 outputs, so the undeclared bits need a value too: what was last read
      // back, else what was last commanded, else 0.
      const std::int32_t now = d.readBack.known()    ? d.readBack.value
                               : d.commanded.known() ? d.commanded.value
                                                     : 0;
      c.op = Op::kDO;
      // With the outputs at 0xF1, mask 0x09 and bits 0x08 this is 0xF0 | 0x08 = 0xF8: bits 0 and 3
      // take their safe values, the others stay.
      c.value = (now & ~values.digitalMask) |
                (values.digitalBits & values.digitalMask);
      const std::int32_t answer = Exchange(c, r);
      // A refusal is an answer: trying again would not change it.
      digitalDone = answer != TAVIX_ERR_LINK;
      if (answer >= 0) digital = c.value;
    }
    for (std::size_t i = 0; i < values.analog.size(); ++i) {
      // Outputs that have answered are not written again in a later round, and the port may have
      // closed since the loop's own test.
      if (analogDone[i] || handle_ == TAVIX_NO_PORT) continue;
      const SafeValues::Analog& a = values.analog[i];
      c.op = Op::kDA;
      c.channel = a.channel;
      c.setting = a.setting;
      c.value = a.code;
      // As above, only a link failure leaves it to be retried; a refused value shows up in the
      // read-back.
      analogDone[i] = Exchange(c, r) != TAVIX_ERR_LINK;
    }
    if (digitalDone && std::all_of(analogDone.begin(), analogDone.end(),
                                   [](bool done) { return done; })) {
      break;
    }
  }
  if (handle_ == TAVIX_NO_PORT) {
    // The whole set is kept for the reopen, including values the device had already accepted, and
    // merged over those still waiting from earlier.
    pendingSafe_.Merge(values);
    pendingCause_ = cause;
    result.text = head + "the device on " + target_.name +
                  " is not open; written when it opens again: " + what;
    model_.Report({EventKind::kSafeState, Now(), result.text});
    return result;
  }
  // The read-back: what the device now has.
  std::string differ;
  auto mismatch = [&](const std::string& text) {
    differ += (differ.empty() ? "" : ", ") + text;
  };
  if (values.digitalMask != 0) {
    c.op = Op::kRDO;
    const std::int32_t back = Exchange(c, r);
    if (back < 0) {
      mismatch("the digital outputs not read back");
    } else if ((back & values.digitalMask) !=
               (values.digitalBits & values.digitalMask)) {
      mismatch("the digital outputs " + Hex(back));
    }
  }
  for (const SafeValues::Analog& a : values.analog) {
    c.op = Op::kRDA;
    c.channel = a.channel;
    // Once the port has closed, the remaining channels count as not read back without trying an
    // exchange.
    const std::int32_t back = handle_ == TAVIX_NO_PORT ? -1 : Exchange(c, r);
    if (back < 0) {
      mismatch("analog output " + std::to_string(a.channel) + " not read back");
    } else if (back != a.code) {
      mismatch("analog output " + std::to_string(a.channel) + " " +
               std::to_string(back));
    }
  }
  result.written = true;
  result.verified = differ.empty();
  result.text = head + "wrote " + what +
                (digital >= 0 ? " (the digital outputs " + Hex(digital) + ")"
                              : std::string()) +
                (differ.empty() ? "; read back as written"
                                : "; read back differs: " + differ);
  model_.Report({EventKind::kSafeState, Now(), result.text});
  return result;
}

}  // namespace tavix::service
