// The bridge's side of commands: each message on a command topic is
// checked, answered where the sender asked (its MQTT 5 response topic, else
// the result topic) and handed to the device service.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "bridge/bridge.h"
#include "bridge/payload.h"
#include "bridge/state.h"
#include "service/device_service.h"
#include "tavix.h"

namespace tavix::bridge {

using mqtt::Message;
using mqtt::Received;

using nlohmann::json;

void DeviceBridge::Answer(const std::string& payload, const ReplyTo& to) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    results_.Push(Message{to.topic, payload, 1, false, to.correlation});
  }
  wake_.notify_all();
}

void DeviceBridge::Refuse(const std::string& payload, const ReplyTo& to) {
  bool answer = false;
  bool firstUnanswered = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    const double passed =
        std::chrono::duration<double>(now - refusalRefill_).count();
    refusalRefill_ = now;
    refusalTokens_ =
        std::min(kRefusalBurst, refusalTokens_ + passed * kRefusalsPerSecond);
    answer = refusalTokens_ >= 1;
    if (answer) {
      refusalTokens_ -= 1;
    } else {
      ++unanswered_;
      firstUnanswered = !refusing_;
    }
    refusing_ = !answer;
  }
  if (answer) {
    Answer(payload, to);
  } else if (firstUnanswered) {
    log_("commands that cannot be carried out come faster than " +
         std::to_string(static_cast<int>(kRefusalsPerSecond)) +
         " a second: the rest go unanswered (counted in the info)");
  }
}

void DeviceBridge::OnMessage(const Received& r) {
  if (r.topic == kHomeAssistantStatus) {
    const auto now = std::chrono::steady_clock::now();
    if (r.payload == mqtt::wire::kOnline && settings_.discoveryPrefix &&
        (!discoveryAsked_ ||
         now - *discoveryAsked_ >= kDiscoveryRepublishInterval)) {
      discoveryAsked_ = now;
      SendDiscovery();
    }
    return;
  }
  if (topics_.OwnsRetained(r.topic)) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      retained_.Correct(r.topic, r.payload, r.retained);
    }
    wake_.notify_all();
    return;
  }
  const Topics::Parsed parsed = topics_.ParseCommand(r.topic);
  const Topics::Ack ack = topics_.ParseAck(r.topic);
  // Only this device's command and acknowledgement topics act.
  if (!parsed.ours && !ack.ours) return;
  const std::string suffix = r.topic.substr(topics_.base().size() + 1);
  ReplyTo to{topics_.Result(), r.correlation};
  if (!r.responseTopic.empty()) {
    if (const auto bad = topics_.CheckResponseTopic(r.responseTopic,
                                                    settings_.responsePrefix)) {
      Refuse(RejectPayload(suffix, RequestId(r.payload), *bad).dump(), to);
      return;
    }
    to.topic = r.responseTopic;
  }
  if (r.retained) {
    // An empty one is the clearing below coming back: nothing to answer.
    if (r.payload.empty()) return;
    // A retained command would run again on every reconnection: it is
    // cleared from the broker (an empty retained message) and refused.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      results_.Push(Message{r.topic, "", 1, true, {}});
    }
    wake_.notify_all();
    json refusal = RejectPayload(suffix, RequestId(r.payload),
                                 "retained commands are not carried out: "
                                 "publish commands without the retain flag");
    refusal["warning"] = "the retained command was cleared from the broker";
    Refuse(refusal.dump(), to);
    return;
  }
  if (ack.ours) {
    AcknowledgeAlarm(ack, suffix, RequestId(r.payload), to);
    return;
  }
  if (!parsed.command) {
    Refuse(RejectPayload(suffix, RequestId(r.payload), parsed.error).dump(),
           to);
    return;
  }
  const Decoded d = DecodeCommand(*parsed.command, r.payload);
  if (!d.command) {
    Refuse(RejectPayload(suffix, d.id, d.error).dump(), to);
    return;
  }
  Carry(d, *parsed.command, to);
}

void DeviceBridge::AcknowledgeAlarm(const Topics::Ack& ack,
                                    const std::string& suffix, const json& id,
                                    const ReplyTo& to) {
  if (!ack.error.empty()) {
    Refuse(RejectPayload(suffix, id, ack.error).dump(), to);
    return;
  }
  json j{{"command", suffix}};
  if (!id.is_null()) j["id"] = id;
  std::lock_guard<std::mutex> lock(deviceMutex_);
  if (device_ == nullptr) {
    j["ok"] = false;
    j["error"] = "not-open";
    j["message"] = "the device is not open";
    Answer(j.dump(), to);
    return;
  }
  const service::AckOutcome outcome = device_->Acknowledge(ack.alarm);
  j["ok"] = outcome != service::AckOutcome::kNoSuchAlarm;
  j["alarm"] = ack.alarm;
  j["acknowledged"] = outcome == service::AckOutcome::kAcknowledged;
  if (outcome == service::AckOutcome::kNothing) {
    j["message"] =
        "nothing to acknowledge: the alarm is normal or already "
        "acknowledged";
  }
  Answer(j.dump(), to);
}

void DeviceBridge::Carry(const Decoded& d, const CommandTopic& topic,
                         const ReplyTo& to) {
  // A full queue is a flood: its answers are limited as refusals are.
  auto answer = [this, to](const Reply& o, const json& payload) {
    if (o.error == service::OutcomeName(service::Outcome::kBusy)) {
      Refuse(payload.dump(), to);
    } else {
      Answer(payload.dump(), to);
    }
  };
  const std::string& suffix = topic.suffix;
  const service::Command c = *d.command;
  // The output it drives, for its lease; none for other commands.
  std::optional<DrivenOutput> driven;
  if (topic.bit) {
    driven = DrivenOutput{DrivenOutput::Kind::kBit, topic.index};
  } else if (c.op == service::Op::kDO) {
    driven = DrivenOutput{DrivenOutput::Kind::kDigitalOutputs, 0};
  } else if (c.op == service::Op::kDA) {
    driven = DrivenOutput{DrivenOutput::Kind::kAnalog, c.channel};
  }
  LossOfControl* control = settings_.control;
  if (d.lease && driven &&
      (control == nullptr || control->SafeFor(*driven).empty())) {
    Refuse(RejectPayload(suffix, d.id,
                         "lease: " + Describe(*driven) +
                             " has no safe value in the channel file")
               .dump(),
           to);
    return;
  }
  // A command the device carried out drives the output: its lease starts,
  // or an earlier one ends.
  auto drove = [control, driven, lease = d.lease](const Reply& o) {
    if (control != nullptr && driven && o.result >= 0) {
      control->Driven(*driven, lease);
    }
  };
  std::lock_guard<std::mutex> lock(deviceMutex_);
  if (device_ == nullptr) {
    const Reply closed{TAVIX_ERR_LINK, "the device is not open", ""};
    Answer(ResultPayload(suffix, d.id, c, closed).dump(), to);
    return;
  }
  if (topic.bit) {
    const int bit = topic.index;
    const bool on = d.on;
    device_->SubmitBit(bit, on,
                       [answer, drove, suffix, id = d.id, bit, on](
                           const Reply& o, const service::Command& sent) {
                         drove(o);
                         json j = ResultPayload(suffix, id, sent, o);
                         j["bit"] = bit;
                         j["state"] = BitText(on);
                         answer(o, j);
                       });
    return;
  }
  device_->Submit(c, [answer, drove, suffix, id = d.id, c](const Reply& o) {
    drove(o);
    answer(o, ResultPayload(suffix, id, c, o));
  });
}

}  // namespace tavix::bridge
