/*
 * Answers reads and writes of the device from three sources: the latest sample in the service's
 * history, the device model's snapshot, or a command run through the service. Sampled() picks the
 * sample and marks a stale one as an error, and At() takes one word from it. ReadBack() tries the
 * model first and falls back to Run(), which submits a command and blocks for its result. Failures
 * travel inside the returned answers as text, so a caller tests the value before using it.
 * Changing some digital outputs is a read followed by a write, and outputsMu_ keeps the two
 * together.
 */
#include "modbus/service_device.h"

#include <future>
#include <memory>
#include <optional>

#include "tavix.h"

namespace tavix::modbus {
namespace {

using service::Op;

// Arguments left out become 0. The command's count keeps its default, so callers that convert an
// analog input set it themselves.
service::Command Make(Op op, int channel = 0, int value = 0, int address = 0) {
  service::Command c;
  c.op = op;
  c.channel = channel;
  c.value = value;
  c.address = address;
  return c;
}

// Status() hands these numbers out as the link value, so each is spelled out: reordering the enum
// leaves them unchanged. The final return covers a value outside the enumerators.
int LinkNumber(service::Connection link) {
  switch (link) {
    case service::Connection::kOpening:
      return 0;
    case service::Connection::kUp:
      return 1;
    case service::Connection::kNoReply:
      return 2;
    case service::Connection::kGone:
      return 3;
    case service::Connection::kStopped:
      return 4;
  }
  return 0;
}

std::string Refusal(std::int32_t code) {
  return code == TAVIX_ERR_REFUSED ? "the device refused it"
                                   : "no valid reply from the device";
}

}  // namespace

// fresh_ is computed from the member schedule_, because the parameter has been moved from by then;
// schedule_ must therefore stay declared before fresh_. An interval of 0.5 s gives 2 * 0.5 + 1 = 2
// s.
ServiceDevice::ServiceDevice(service::DeviceService& service,
                             service::Schedule schedule,
                             std::vector<host::InputChannel> inputs)
    : service_(service),
      schedule_(std::move(schedule)),
      inputs_(std::move(inputs)),
      fresh_(2.0 * std::chrono::duration<double>(schedule_.interval).count() +
             1.0) {
  service_.SetSchedule(schedule_);
}

// Returns a position in inputs_, not a channel number; if a channel is listed twice, the first
// entry wins.
int ServiceDevice::SampledIndex(int channel) const {
  for (std::size_t i = 0; i < inputs_.size(); ++i) {
    if (inputs_[i].analog.channel == channel) return static_cast<int>(i);
  }
  return -1;
}

// On failure the reason is in error, and the other fields may be empty or, for a stale sample,
// filled all the same. Read them after At() has succeeded.
ServiceDevice::Latest ServiceDevice::Sampled() const {
  Latest latest;
  const service::Status st = service_.status();
  if (st.connection != service::Connection::kUp) {
    latest.error = st.connectionText;
    return latest;
  }
  const auto& history = service_.history();
  const std::uint64_t next = history.next();
  // The newest sample is number next - 1. With next at 0 that subtraction would wrap round, so an
  // empty block stands in and takes the same path as a read that returns nothing.
  service::Block b =
      next == 0 ? service::Block{}
                : history.ReadFrom(next - 1, 1, std::chrono::milliseconds(0));
  if (b.samples.empty()) {
    latest.error = "no sample taken yet";
    return latest;
  }
  latest.sample = std::move(b.samples.back());
  latest.readings = host::ReadingsOf(inputs_, latest.sample.analog);
  // Sample times are seconds since the service started, so now is measured from the same point.
  // With a 1 s interval the limit is 3 s: an age of 3.4 s fails and is reported as 3 s, the
  // fraction cut off.
  const double now =
      std::chrono::duration<double>(service::Clock::now() - service_.started())
          .count();
  const double age = now - latest.sample.time;
  if (age > fresh_.count()) {
    latest.error = "the last sample is " +
                   std::to_string(static_cast<int>(age)) + " s old";
  }
  return latest;
}

// The error comes first, since a stale sample still holds plausible codes. Codes are 32 bits wide
// so that a negative one can mean a failure; the cast to 16 bits has to follow that test. An index
// beyond the readings is turned into a link error instead of reading past the vector.
Word ServiceDevice::Latest::At(int index) const {
  if (!error.empty()) return Word::Failed(error);
  const std::int32_t v =
      index < 0 ? sample.digital
                : (static_cast<std::size_t>(index) < readings.size()
                       ? readings[static_cast<std::size_t>(index)].code
                       : TAVIX_ERR_LINK);
  if (v < 0) return Word::Failed(Refusal(v));
  return Word::Of(static_cast<std::uint16_t>(v));
}

Word ServiceDevice::Run(const service::Command& c) const {
  // The callback shares ownership of the promise, so it stays alive until set_value() has
  // returned, even if this thread wakes and leaves first. The callback must run exactly once:
  // without it get() would block for good, and a second set_value() would throw.
  auto promise = std::make_shared<std::promise<service::Result>>();
  std::future<service::Result> answer = promise->get_future();
  service_.Submit(
      c, [promise](const service::Result& r) { promise->set_value(r); });
  // No wait of its own: one that gave up could answer "failed" for a
  // command the device then carries out. The service answers every
  // command, expired before it starts or after its exchange.
  const service::Result r = answer.get();
  const std::string what = std::string(service::OpName(c.op)) + ": ";
  // Busy is kept for commands that were not sent, so a client can tell them from a failure in
  // which the device may have been reached.
  switch (r.outcome) {
    case service::Outcome::kOk:
      return Word::Of(static_cast<std::uint16_t>(r.value));
    case service::Outcome::kRefused:
      return Word::Failed(what + "the device refused it");
    case service::Outcome::kNoReply:
      return Word::Failed(what + "no valid reply from the device");
    case service::Outcome::kNotOpen:
      return Word::Failed(what + service_.status().connectionText);
    case service::Outcome::kStopped:
      return Word::Failed(what + "the service stopped");
    case service::Outcome::kBusy:
      return Word::Busy(what + "the device's command queue is full, not sent");
    case service::Outcome::kExpired:
      return Word::Busy(what +
                        "it waited too long in the command queue, not sent");
  }
  return Word::Failed(what + "no answer");
}

Word ServiceDevice::DigitalInputs() {
  return schedule_.digitalInputs ? Sampled().At(-1) : Run(Make(Op::kDI));
}

// The outputs' read-back from the device model, kept from the port's
// opening on and by every answer; an exchange only before it is known.
Word ServiceDevice::ReadBack(Op op, int channel) const {
  if (service_.status().connection == service::Connection::kUp) {
    const service::DeviceState state = service_.model().Snapshot();
    const service::Output* out = nullptr;
    // The channel is ignored for the digital outputs. An analog channel the model does not list
    // leaves out null and is asked for by an exchange. The pointer refers into the local snapshot,
    // so state must live as long as it does.
    if (op == Op::kRDO) {
      out = &state.digitalOutputs;
    } else if (const auto it = state.analogOutputs.find(channel);
               it != state.analogOutputs.end()) {
      out = &it->second;
    }
    if (out != nullptr && out->readBack.known()) {
      return Word::Of(static_cast<std::uint16_t>(out->readBack.value));
    }
  }
  return Run(Make(op, channel));
}

Word ServiceDevice::DigitalOutputs() { return ReadBack(Op::kRDO, 0); }

Word ServiceDevice::SetDigitalOutputs(std::uint8_t mask, std::uint8_t bits) {
  // Held from the read to the end of the write. Otherwise two clients changing different bits
  // could start from the same read-back, and the later write would undo the earlier one.
  std::lock_guard<std::mutex> lock(outputsMu_);
  const Word now = ReadBack(Op::kRDO, 0);
  if (!now.value) return now;
  // Bits outside the mask keep their read-back: 0x81 with mask 0x08 and bits 0x08 gives 0x89.
  const auto next =
      static_cast<std::uint8_t>((*now.value & ~mask & 0xFF) | (bits & mask));
  const Word done = Run(Make(Op::kDO, 0, next));
  return done.value ? Word::Of(next) : done;
}

// The first channel that fails makes the whole answer fail, so codes never come back with a gap.
// The sample is fetched when the first sampled channel turns up; a range without one does not
// depend on a sample being there.
Words ServiceDevice::AnalogCodes(int first, int count) {
  std::vector<std::uint16_t> codes;
  std::optional<Latest> latest;  // one sample for all sampled channels
  for (int channel = first; channel < first + count; ++channel) {
    const int index = SampledIndex(channel);
    Word w;
    if (index >= 0) {
      if (!latest) latest = Sampled();
      w = latest->At(index);
    } else {
      service::Command c = Make(Op::kAD, channel);
      c.count = 1;
      w = Run(c);
    }
    if (!w.value) return Words::Failed(w);
    codes.push_back(*w.value);
  }
  return Words::Of(std::move(codes));
}

Answer<std::vector<float>> ServiceDevice::AnalogValues(int first, int count) {
  std::vector<float> values;
  std::optional<Latest> latest;  // one sample for all sampled channels
  for (int channel = first; channel < first + count; ++channel) {
    const int index = SampledIndex(channel);
    if (index < 0) {
      // Any other input in millivolts at range 0, converted once now.
      service::Command c = Make(Op::kAD, channel);
      c.count = 1;
      const Word w = Run(c);
      if (!w.value) return Answer<std::vector<float>>::Failed(w);
      values.push_back(static_cast<float>(Tavix_ADV(0, *w.value)));
      continue;
    }
    // A sampled input's reading in its unit: the mean where it averages.
    if (!latest) latest = Sampled();
    // At() also checks the index: one beyond the readings fails here, before the subscript below.
    const Word w = latest->At(index);
    if (!w.value) return Answer<std::vector<float>>::Failed(w);
    const host::InputReading& r =
        latest->readings[static_cast<std::size_t>(index)];
    // Without a computed value the code itself is converted at range 0, as for an input that is
    // not sampled.
    values.push_back(
        static_cast<float>(r.value ? r.value->mean : Tavix_ADV(0, *w.value)));
  }
  return Answer<std::vector<float>>::Of(std::move(values));
}

Word ServiceDevice::AnalogOutput(int channel) {
  return ReadBack(Op::kRDA, channel);
}

Word ServiceDevice::SetAnalogOutput(int channel, std::uint16_t value) {
  return Run(Make(Op::kDA, channel, value));
}

Word ServiceDevice::EepromRead(int address) {
  return Run(Make(Op::kEepRead, 0, 0, address));
}

Word ServiceDevice::EepromWrite(int address, std::uint16_t value) {
  return Run(Make(Op::kEepWrite, 0, value, address));
}

// The position in this list is the alarm's index for clients, and AcknowledgeAlarm() looks the
// same index up in alarmRules(), so both lists must keep one order.
std::vector<service::AlarmState> ServiceDevice::AlarmStates() {
  std::vector<service::AlarmState> states;
  for (const service::AlarmStatus& a : service_.model().Snapshot().alarms) {
    states.push_back(a.state);
  }
  return states;
}

// False means that there is no such alarm. Any other outcome of the service gives true.
bool ServiceDevice::AcknowledgeAlarm(int index) {
  const auto& rules = service_.alarmRules();
  if (index < 0 || static_cast<std::size_t>(index) >= rules.size()) {
    return false;
  }
  return service_.Acknowledge(rules[static_cast<std::size_t>(index)].name,
                              "the Modbus server") !=
         service::AckOutcome::kNoSuchAlarm;
}

DeviceStatus ServiceDevice::Status() {
  const service::Status st = service_.status();
  DeviceStatus s;
  s.link = LinkNumber(st.connection);
  // A negative id means that the device has not been identified; id and info word are then given
  // as 0, and identified tells that apart from a real 0.
  s.identified = st.deviceId >= 0;
  s.deviceId = static_cast<std::uint16_t>(s.identified ? st.deviceId : 0);
  s.infoWord = static_cast<std::uint16_t>(s.identified ? st.infoWord : 0);
  s.sweeps = st.counters.samples;
  s.exchanges = st.counters.exchanges;
  s.failed = st.counters.failed;
  s.refused = st.counters.refused;
  s.opens = st.counters.opens;
  return s;
}

}  // namespace tavix::modbus
