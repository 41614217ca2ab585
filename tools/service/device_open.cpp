// Opening a device's port: its identity and outputs read back first, and
// after a reconnection the events and the commanded outputs written again.
#include <cstdio>

#include "service/device_service.h"

namespace tavix::service {
namespace {

// `digits` is a minimum width: 5 with 2 digits gives "0x05". The cast prints a negative value as
// its unsigned bit pattern, at most eight digits, which fits the buffer.
std::string Hex(std::int32_t v, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(v));
  return text;
}

// "the digital outputs 0x00 (commanded 0xA5)", for the differing outputs.
std::string Differences(const DeviceState& s, bool written) {
  std::string list;
  auto add = [&](const std::string& what, const Output& o, int hexDigits) {
    // An output this service never commanded has nothing to differ from. An unknown read-back does
    // count as a difference.
    if (!o.commanded.known()) return;
    if (o.readBack.known() && o.readBack.value == o.commanded.value) return;
    const auto text = [&](std::int32_t v) {
      return hexDigits > 0 ? Hex(v, hexDigits) : std::to_string(v);
    };
    list += (list.empty() ? "" : ", ") + what + " " +
            (written ? text(o.commanded.value)
                     : (o.readBack.known() ? text(o.readBack.value)
                                           : std::string("unknown")) +
                           " (commanded " + text(o.commanded.value) + ")");
  };
  add("the digital outputs", s.digitalOutputs, 2);
  for (const auto& [channel, o] : s.analogOutputs) {
    add("analog output " + std::to_string(channel), o, 0);
  }
  return list;
}

}  // namespace

bool DeviceService::OpenPort() {
  const TavixPort h = target_.open ? target_.open() : TAVIX_NO_PORT;
  if (h == TAVIX_NO_PORT) {
    std::string why = target_.whyNot ? target_.whyNot() : std::string();
    SetConnection(Connection::kGone,
                  why.empty() ? "cannot open " + target_.name : why);
    return false;
  }
  handle_ = h;
  unanswered_ = 0;
  opening_ = true;
  bool reopened = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    reopened = status_.counters.opens > 0;
    ++status_.counters.opens;
  }
  Command info;
  info.op = Op::kInfo;
  Result r;
  const Clock::time_point start = Clock::now();
  const std::int32_t answer = Tavix_Info(handle_, &r.deviceId, &r.infoWord);
  const bool known = answer == 0;
  if (known) {
    // Before the connection shows as up, so that whoever sees it up sees
    // these.
    std::lock_guard<std::mutex> lock(mu_);
    status_.deviceId = r.deviceId;
    status_.infoWord = r.infoWord;
    ++status_.generation;
  }
  Record(answer, info, start);
  if (known) model_.Apply(info, r.deviceId, Now(), r.infoWord);
  const bool sameDevice = !known || knownId_ < 0 || r.deviceId == knownId_;
  if (known) knownId_ = r.deviceId;
  const bool readBack = handle_ != TAVIX_NO_PORT && ReadBack();
  if (readBack && !pendingSafe_.empty()) {
    // Before anything else, the restore too: the safe values are now what
    // was commanded.
    SafeValues pending;
    std::swap(pending, pendingSafe_);
    WriteSafe(pending, pendingCause_);
  }
  if (readBack && handle_ != TAVIX_NO_PORT && reopened) {
    Reconnected(sameDevice);
  }
  opening_ = false;
  nextOutputCheck_ = Clock::now() + options_.outputCheckInterval;
  if (handle_ == TAVIX_NO_PORT) return false;
  if (readBack && unanswered_ == 0) Answering();
  return true;
}

bool DeviceService::ReadBack() {
  Command c;
  Result r;
  c.op = Op::kRDO;
  Exchange(c, r);
  c.op = Op::kRDA;
  for (c.channel = 0; c.channel < options_.analogOutputs; ++c.channel) {
    // Stopping: a slow device must not hold up the stop for the rest.
    if (handle_ == TAVIX_NO_PORT || Stopping()) return false;
    // Only a refusal ends the search. An unanswered channel is passed over, until enough of them
    // in a row make Record close the port.
    if (Exchange(c, r) == TAVIX_ERR_REFUSED) break;  // no such output
  }
  return handle_ != TAVIX_NO_PORT;
}

void DeviceService::CheckOutputs() {
  if (options_.outputCheckInterval.count() <= 0 || handle_ == TAVIX_NO_PORT) {
    return;
  }
  const Clock::time_point now = Clock::now();
  if (now < nextOutputCheck_) return;
  nextOutputCheck_ = now + options_.outputCheckInterval;
  // Commands go first, as between a sweep's exchanges; each read is held
  // against the model as it is just before it.
  Command c;
  RunPendingCommand();
  if (Stopping() || handle_ == TAVIX_NO_PORT) return;
  const Reported d = model_.Snapshot().digitalOutputs.readBack;
  // Counted, but left out of the model while nothing changed: a check
  // that finds the outputs as they were is no news to any front end.
  c.op = Op::kRDO;
  Clock::time_point start = Clock::now();
  const std::int32_t bits = Record(Tavix_RDO(handle_), c, start);
  // Tavix_DO writes the low byte: only that is the service's to compare.
  bool reset = bits >= 0 && d.known() && (bits & 0xFF) != (d.value & 0xFF);
  RunPendingCommand();
  if (Stopping() || handle_ == TAVIX_NO_PORT) return;
  const DeviceState before = model_.Snapshot();
  if (!reset && !before.analogOutputs.empty()) {
    auto next = before.analogOutputs.upper_bound(checkedAnalog_);
    if (next == before.analogOutputs.end()) next = before.analogOutputs.begin();
    checkedAnalog_ = next->first;
    c.op = Op::kRDA;
    c.channel = next->first;
    start = Clock::now();
    const std::int32_t code = Record(Tavix_RDA(handle_, c.channel), c, start);
    const Reported& a = next->second.readBack;
    reset = code >= 0 && a.known() && code != a.value;
  }
  if (!reset || Stopping() || !ReadBack()) return;
  Reconnected(true,
              "kept its link, but its outputs changed by themselves (a reset "
              "or a power cycle)");
}

void DeviceService::Reconnected(bool sameDevice, const std::string& how) {
  DeviceState s = model_.Snapshot();
  const std::string differ = sameDevice ? Differences(s, false) : "";
  const bool keep = options_.onReconnect == Options::OnReconnect::kKeep;
  model_.Report({EventKind::kReconnected, Now(),
                 target_.name + " " + how +
                     (differ.empty() ? std::string()
                      : keep ? "; left as the device has them: " + differ
                             : "; to be restored: " + differ)});
  if (!sameDevice) {
    model_.Report({EventKind::kIdentityChanged, Now(),
                   "another device answers on " + target_.name + " (id " +
                       std::to_string(s.deviceId.value) +
                       "): its outputs are left as they are"});
    model_.ForgetCommands(Now());
    return;
  }
  if (keep || differ.empty()) return;
  Command c;
  Result r;
  const Output& d = s.digitalOutputs;
  if (d.commanded.known() && d.readBack.value != d.commanded.value) {
    c.op = Op::kDO;
    c.value = d.commanded.value;
    Exchange(c, r);
  }
  c.op = Op::kDA;
  for (const auto& [channel, o] : s.analogOutputs) {
    if (handle_ == TAVIX_NO_PORT || Stopping()) break;
    if (!o.commanded.known() || o.readBack.value == o.commanded.value) continue;
    c.channel = channel;
    c.setting = o.setting;
    c.value = o.commanded.value;
    Exchange(c, r);
  }
  const std::string left = Differences(model_.Snapshot(), false);
  model_.Report(
      {EventKind::kRestored, Now(),
       "wrote back " + Differences(s, true) +
           (left.empty() ? std::string() : "; still differing: " + left)});
}

}  // namespace tavix::service
