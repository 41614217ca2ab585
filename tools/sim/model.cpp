/*
 * Carries out one command frame at a time: Respond picks a branch by the code in f[2], reads or
 * changes the inputs, outputs or EEPROM, and hands back a reply frame. Words travel low byte first
 * both ways; Le joins them and Word splits them. An output can be set at once or loaded into
 * pending_ and released later together with others, so outputs_ and pending_ must keep the same
 * size.
 */
#include "sim/model.h"

#include <algorithm>

namespace tavix::sim {
namespace {

// Le(0x34, 0x12) is 0x34 | 0x1200 = 0x1234; the shift binds tighter than the OR.
std::uint16_t Le(std::uint8_t low, std::uint8_t high) {
  return static_cast<std::uint16_t>(low | high << 8);
}

}  // namespace

// A negative channel count becomes 0 before the cast, which would otherwise turn it into a huge
// size. pending_ takes its size from outputs_, so outputs_ must stay declared before it.
Model::Model(const Config& config)
    : deviceId_(config.deviceId),
      infoWord_(config.infoWord),
      defaultInput_(config.defaultInput),
      inputs_(static_cast<std::size_t>(std::max(config.analogInputs, 0)),
              config.defaultInput),
      outputs_(static_cast<std::size_t>(std::max(config.analogOutputs, 0))),
      pending_(outputs_.size()),
      digitalInputs_(config.digitalInputs),
      eeprom_(config.eepromFile),
      random_(config.seed) {
  for (const auto& [channel, source] : config.inputs) SetInput(channel, source);
}

// A channel outside the configured inputs, -1 included, is ignored without an error.
void Model::SetInput(int channel, const AnalogSource& source) {
  if (channel >= 0 && static_cast<std::size_t>(channel) < inputs_.size()) {
    inputs_[static_cast<std::size_t>(channel)] = source;
  }
}

void Model::PowerCycle() {
  std::fill(outputs_.begin(), outputs_.end(), std::uint16_t{0});
  std::fill(pending_.begin(), pending_.end(), std::nullopt);
  digitalOutputs_ = 0;
}

std::uint16_t Model::analogOutput(int channel) const {
  return outputs_.at(static_cast<std::size_t>(channel));
}

std::optional<std::uint16_t> Model::pendingOutput(int channel) const {
  return pending_.at(static_cast<std::size_t>(channel));
}

Bytes Model::Word(std::uint16_t value) const {
  return ReplyFrame({static_cast<std::uint8_t>(value),
                     static_cast<std::uint8_t>(value >> 8)});
}

Bytes Model::Respond(const CommandFrame& f, double ms) {
  const std::uint8_t channel = f[3];
  const bool input = channel < inputs_.size();
  const bool output = channel < outputs_.size();
  switch (f[2]) {
    case code::kInfo:
      return ReplyFrame({static_cast<std::uint8_t>(deviceId_),
                         static_cast<std::uint8_t>(deviceId_ >> 8),
                         static_cast<std::uint8_t>(infoWord_),
                         static_cast<std::uint8_t>(infoWord_ >> 8)});
    case code::kAD:
      // The setting and the count (bytes 1 and 2) choose range and
      // averaging on the real device; here the source alone decides.
      if (!input) return Refusal();
      return Word(Sample(inputs_[channel], ms, random_));
    case code::kCAL:
      ++calibrations_;
      return ReplyFrame({});
    case code::kDA:
      if (!output) return Refusal();
      // A value already loaded for this channel stays in pending_, so the next kDA_Update still
      // replaces the one set here.
      outputs_[channel] = Le(f[5], f[6]);
      return ReplyFrame({});
    case code::kDA_Data:
      if (!output) return Refusal();
      pending_[channel] = Le(f[5], f[6]);
      return ReplyFrame({});
    case code::kDA_Update:
      for (std::size_t i = 0; i < outputs_.size(); ++i) {
        // Channels with nothing loaded keep their value: outputs {10, 20} with only 500 loaded for
        // channel 1 become {10, 500}. The reset makes a second update change nothing.
        if (pending_[i]) outputs_[i] = *pending_[i];
        pending_[i].reset();
      }
      return ReplyFrame({});
    case code::kRDA:
      if (!output) return Refusal();
      return Word(outputs_[channel]);
    case code::kDI:
      return Word(digitalInputs_);
    case code::kDO:
      digitalOutputs_ = f[3];
      return ReplyFrame({});
    case code::kRDO:
      return Word(digitalOutputs_);
    case code::kEEP_RD:
      return Word(eeprom_.Read(Le(f[3], f[4])));
    case code::kEEP_WR:
      // A write that could not be kept is refused rather than half done.
      if (!eeprom_.Write(Le(f[3], f[4]), Le(f[5], f[6]))) return Refusal();
      return ReplyFrame({});
    default:
      return Refusal();
  }
}

}  // namespace tavix::sim
