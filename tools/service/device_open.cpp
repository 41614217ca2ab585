// Opening a device's port: its identity and outputs read back first, and
// after a reconnection the events and the commanded outputs written again.
#include <cstdio>

#include "service/device_service.h"

namespace tavix::service {
namespace {

std::string Hex(std::int32_t v, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(v));
  return text;
}

// "the digital outputs 0x00 (commanded 0xA5)", for the differing outputs.
std::string Differences(const DeviceState& s, bool written) {
  std::string list;
  auto add = [&](const std::string& what, const Output& o, int hexDigits) {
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
  Record(answer, info);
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
    if (Exchange(c, r) == TAVIX_ERR_REFUSED) break;  // no such output
  }
  return handle_ != TAVIX_NO_PORT;
}

void DeviceService::Reconnected(bool sameDevice) {
  DeviceState s = model_.Snapshot();
  const std::string differ = sameDevice ? Differences(s, false) : "";
  const bool keep = options_.onReconnect == Options::OnReconnect::kKeep;
  model_.Report({EventKind::kReconnected, Now(),
                 target_.name + " is open again" +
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
