#include "scpi/commands.h"

#include <cctype>
#include <cstdio>
#include <optional>

#include "host/argument_ranges.h"
#include "tavix.h"

namespace tavix::scpi {
namespace {

using service::Command;
using service::Op;

// --- Parameters ---

bool Count(Context& c, const Unit& u, std::size_t lo, std::size_t hi) {
  if (u.parameters.size() < lo) {
    c.session.Fail(Error::kMissingParameter,
                   std::to_string(lo) + " parameter" + (lo == 1 ? "" : "s"));
    return false;
  }
  if (u.parameters.size() > hi) {
    c.session.Fail(
        Error::kParameterNotAllowed,
        hi == 0 ? std::string("none") : "at most " + std::to_string(hi));
    return false;
  }
  return true;
}

std::optional<long long> Integer(Context& c, const std::string& text,
                                 host::Range range) {
  const IntegerOrFault n = ReadInteger(text, range.lo, range.hi);
  if (n.fault.error != Error::kNone) {
    c.session.Fail(n.fault.error, n.fault.detail);
    return std::nullopt;
  }
  return n.value;
}

std::optional<std::vector<int>> Channels(Context& c, const std::string& text) {
  const ChannelsOrFault list =
      ReadChannelList(text, host::kChannelRange.lo, host::kChannelRange.hi);
  if (list.fault.error != Error::kNone) {
    c.session.Fail(list.fault.error, list.fault.detail);
    return std::nullopt;
  }
  return list.channels;
}

// --- Replies ---

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.7G", v);
  return text;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

std::string Join(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& v : values) out += (out.empty() ? "" : ",") + v;
  return out;
}

// --- The device ---

// The command's value, or nothing with the error queued.
std::optional<service::Result> Exchange(Context& c, const Command& command) {
  if (c.unanswered) return std::nullopt;  // queued once, for the first
  const service::Result r = c.device.Run(command);
  if (r.outcome == service::Outcome::kOk) return r;
  c.unanswered = r.outcome != service::Outcome::kRefused;
  const std::string what = service::DescribeCommand(command) + ": ";
  switch (r.outcome) {
    case service::Outcome::kOk:
      return r;
    case service::Outcome::kRefused:
      c.session.Fail(Error::kHardware, what + "the device refused it");
      break;
    case service::Outcome::kNoReply:
      c.session.Fail(Error::kHardware, what + "no valid reply");
      break;
    case service::Outcome::kNotOpen:
    case service::Outcome::kStopped:
      c.session.Fail(Error::kHardwareMissing, what + c.device.Link());
      break;
    case service::Outcome::kBusy:
      c.session.Fail(Error::kHardware, what + "the command queue is full");
      break;
    case service::Outcome::kExpired:
      c.session.Fail(Error::kHardware, what + "no answer in time");
      break;
  }
  return std::nullopt;
}

std::optional<std::int32_t> Value(Context& c, const Command& command) {
  const auto r = Exchange(c, command);
  if (!r) return std::nullopt;
  return r->value;
}

Command Make(Op op, int channel = 0, int value = 0, int address = 0) {
  Command command;
  command.op = op;
  command.channel = channel;
  command.value = value;
  command.address = address;
  return command;
}

// The input as the channel file has it (any other: millivolts at range 0),
// with the range the session configured.
host::InputChannel Input(const Context& c, int channel) {
  host::InputChannel in;
  in.name = "ch" + std::to_string(channel);
  in.analog.channel = channel;
  for (const host::InputChannel& file : c.settings.channels.inputs) {
    if (file.analog.channel == channel) in = file;
  }
  const auto range = c.session.ranges.find(channel);
  if (range != c.session.ranges.end()) in.analog.range = range->second;
  if (!in.analog.range) in.analog.range = 0;
  return in;
}

const host::OutputChannel* Output(const Context& c, int channel) {
  for (const host::OutputChannel& out : c.settings.channels.outputs) {
    if (out.channel == channel) return &out;
  }
  return nullptr;
}

// The input's reading: its `average` conversions, each one exchange.
std::optional<host::InputSummary> Read(Context& c,
                                       const host::InputChannel& in) {
  std::vector<int> codes;
  for (int k = 0; k < in.average; ++k) {
    Command command = Make(Op::kAD, in.analog.channel);
    command.setting = in.analog.setting;
    command.flag = in.analog.flag ? 1 : 0;
    command.count = in.analog.count;
    const auto code = Value(c, command);
    if (!code) return std::nullopt;
    codes.push_back(*code);
  }
  return host::Summarise(in, codes);
}

// A query of one value per channel of the list in the last parameter.
template <class PerChannel>
void EachChannel(Context& c, const Unit& u, PerChannel value) {
  if (!Count(c, u, 1, 1)) return c.replies.push_back(kNotANumber);
  const auto list = Channels(c, u.parameters[0]);
  if (!list) return c.replies.push_back(kNotANumber);
  std::vector<std::string> values;
  for (const int channel : *list) {
    values.push_back(value(channel).value_or(kNotANumber));
  }
  c.replies.push_back(Join(values));
}

// --- IEEE 488.2 common commands ---

void Identify(Context& c, const Unit& u) {
  if (!Count(c, u, 0, 0)) return;
  char model[16] = "unknown";
  std::string serial = "unknown";
  if (const auto r = Exchange(c, Make(Op::kInfo))) {
    std::snprintf(model, sizeof model, "0x%04X",
                  static_cast<unsigned>(r->infoWord));
    serial = std::to_string(r->deviceId);
  }
  c.replies.push_back(std::string("Tavix,") + model + "," + serial + "," +
                      Tavix_Version());
}

void Reset(Context& c, const Unit& u) {
  if (Count(c, u, 0, 0)) c.session.ranges.clear();
}

void Clear(Context& c, const Unit& u) {
  if (!Count(c, u, 0, 0)) return;
  c.session.errors.Clear();
  c.session.esr = 0;
}

void EventStatus(Context& c, const Unit& u) {
  if (!Count(c, u, 0, 0)) return;
  c.replies.push_back(std::to_string(c.session.esr));
  c.session.esr = 0;
}

void SetMask(Context& c, const Unit& u, std::uint8_t* mask) {
  if (!Count(c, u, 1, 1)) return;
  if (const auto v = Integer(c, u.parameters[0], {0, 255})) {
    *mask = static_cast<std::uint8_t>(*v);
  }
}

void EventEnable(Context& c, const Unit& u) { SetMask(c, u, &c.session.ese); }
void EventEnableQuery(Context& c, const Unit& u) {
  if (Count(c, u, 0, 0)) c.replies.push_back(std::to_string(c.session.ese));
}
void RequestEnable(Context& c, const Unit& u) { SetMask(c, u, &c.session.sre); }
void RequestEnableQuery(Context& c, const Unit& u) {
  if (Count(c, u, 0, 0)) c.replies.push_back(std::to_string(c.session.sre));
}
void StatusByte(Context& c, const Unit& u) {
  if (Count(c, u, 0, 0)) {
    c.replies.push_back(std::to_string(c.session.StatusByte()));
  }
}

// Every command is done when the next is read: *OPC, *OPC? and *WAI have
// nothing to wait for.
void OperationComplete(Context& c, const Unit& u) {
  if (Count(c, u, 0, 0)) c.session.esr |= kOperationComplete;
}
void OperationCompleteQuery(Context& c, const Unit& u) {
  if (Count(c, u, 0, 0)) c.replies.push_back("1");
}
void Wait(Context& c, const Unit& u) { Count(c, u, 0, 0); }

void SelfTest(Context& c, const Unit& u) {
  if (!Count(c, u, 0, 0)) return;
  c.replies.push_back(Exchange(c, Make(Op::kInfo)) ? "0" : "1");
}

// --- SYSTem ---

void NextError(Context& c, const Unit& u) {
  if (Count(c, u, 0, 0)) c.replies.push_back(c.session.errors.Pop());
}
void ErrorCount(Context& c, const Unit& u) {
  if (Count(c, u, 0, 0)) {
    c.replies.push_back(std::to_string(c.session.errors.size()));
  }
}
void Version(Context& c, const Unit& u) {
  if (Count(c, u, 0, 0)) c.replies.push_back("1999.0");
}
void Information(Context& c, const Unit& u) {
  if (!Count(c, u, 0, 0)) return;
  const auto r = Exchange(c, Make(Op::kInfo));
  c.replies.push_back(r ? std::to_string(r->deviceId) + "," +
                              std::to_string(r->infoWord)
                        : std::string(kNotANumber) + "," + kNotANumber);
}

// --- Analog inputs ---

void MeasureVolts(Context& c, const Unit& u) {
  EachChannel(c, u, [&c](int channel) -> std::optional<std::string> {
    host::InputChannel in = Input(c, channel);
    in.scale = {};  // the millivolts themselves
    const auto r = Read(c, in);
    if (!r) return std::nullopt;
    return Number(r->mean / 1000.0);
  });
}

void Measure(Context& c, const Unit& u) {
  EachChannel(c, u, [&c](int channel) -> std::optional<std::string> {
    const host::InputChannel in = Input(c, channel);
    const auto r = Read(c, in);
    if (!r) return std::nullopt;
    return host::FormatValue(in, r->mean);
  });
}

void MeasureUnit(Context& c, const Unit& u) {
  EachChannel(c, u, [&c](int channel) -> std::optional<std::string> {
    return Quoted(Input(c, channel).unit);
  });
}

void Configure(Context& c, const Unit& u) {
  if (!Count(c, u, 2, 2)) return;
  const auto range = Integer(c, u.parameters[0], host::kRangeRange);
  const auto list = Channels(c, u.parameters[1]);
  if (!range || !list) return;
  for (const int channel : *list) {
    c.session.ranges[channel] = static_cast<int>(*range);
  }
}

void ConfigureQuery(Context& c, const Unit& u) {
  EachChannel(c, u, [&c](int channel) -> std::optional<std::string> {
    return std::to_string(*Input(c, channel).analog.range);
  });
}

// --- Digital lines ---

void DigitalInputs(Context& c, const Unit& u) {
  if (!Count(c, u, 0, 0)) return;
  const auto v = Value(c, Make(Op::kDI));
  c.replies.push_back(v ? std::to_string(*v) : kNotANumber);
}

void DigitalOutputs(Context& c, const Unit& u) {
  if (!Count(c, u, 1, 1)) return;
  const auto v = Integer(c, u.parameters[0], host::kOutputsRange);
  if (!v) return;
  if (Value(c, Make(Op::kDO, 0, static_cast<int>(*v)))) c.session.drove = true;
}

void DigitalOutputsQuery(Context& c, const Unit& u) {
  if (!Count(c, u, 0, 0)) return;
  const auto v = Value(c, Make(Op::kRDO));
  c.replies.push_back(v ? std::to_string(*v) : kNotANumber);
}

// --- Analog outputs ---

void SetOutput(Context& c, int channel, int code) {
  const host::OutputChannel* out = Output(c, channel);
  Command command = Make(Op::kDA, channel, code);
  command.setting = out != nullptr ? out->setting : 0;
  if (Value(c, command)) c.session.drove = true;
}

void OutputCodes(Context& c, const Unit& u) {
  if (!Count(c, u, 2, 2)) return;
  const auto code = Integer(c, u.parameters[0], host::kValueRange);
  const auto list = Channels(c, u.parameters[1]);
  if (!code || !list) return;
  for (const int channel : *list)
    SetOutput(c, channel, static_cast<int>(*code));
}

void OutputCodesQuery(Context& c, const Unit& u) {
  EachChannel(c, u, [&c](int channel) -> std::optional<std::string> {
    const auto v = Value(c, Make(Op::kRDA, channel));
    if (!v) return std::nullopt;
    return std::to_string(*v);
  });
}

// An output the channel file gives a unit, or -221 queued.
const host::OutputChannel* ScaledOutput(Context& c, int channel) {
  const host::OutputChannel* out = Output(c, channel);
  if (out == nullptr || out->unit.empty()) {
    c.session.Fail(Error::kSettingsConflict,
                   "output " + std::to_string(channel) +
                       " has no unit in the channel file");
    return nullptr;
  }
  return out;
}

void OutputLevel(Context& c, const Unit& u) {
  if (!Count(c, u, 2, 2)) return;
  const auto value = ReadNumber(u.parameters[0]);
  const auto list = Channels(c, u.parameters[1]);
  if (!value) {
    c.session.Fail(Error::kDataType, "'" + u.parameters[0] + "' is no number");
  }
  if (!value || !list) return;
  for (const int channel : *list) {
    const host::OutputChannel* out = ScaledOutput(c, channel);
    if (out == nullptr) continue;
    const auto code = host::OutputCode(*out, *value);
    if (!code) {
      c.session.Fail(Error::kDataOutOfRange, u.parameters[0] + " " + out->unit +
                                                 " is outside output " +
                                                 std::to_string(channel));
      continue;
    }
    SetOutput(c, channel, *code);
  }
}

void OutputLevelQuery(Context& c, const Unit& u) {
  EachChannel(c, u, [&c](int channel) -> std::optional<std::string> {
    const host::OutputChannel* out = ScaledOutput(c, channel);
    if (out == nullptr) return std::nullopt;
    const auto v = Value(c, Make(Op::kRDA, channel));
    if (!v) return std::nullopt;
    return Number(out->scale.Apply(*v));
  });
}

// --- EEPROM, calibration ---

void EepromWrite(Context& c, const Unit& u) {
  if (!Count(c, u, 2, 2)) return;
  const auto address = Integer(c, u.parameters[0], host::kAddressRange);
  const auto value = Integer(c, u.parameters[1], host::kValueRange);
  if (!address || !value) return;
  Value(c, Make(Op::kEepWrite, 0, static_cast<int>(*value),
                static_cast<int>(*address)));
}

void EepromRead(Context& c, const Unit& u) {
  if (!Count(c, u, 1, 1)) return c.replies.push_back(kNotANumber);
  const auto address = Integer(c, u.parameters[0], host::kAddressRange);
  if (!address) return c.replies.push_back(kNotANumber);
  const auto v = Value(c, Make(Op::kEepRead, 0, 0, static_cast<int>(*address)));
  c.replies.push_back(v ? std::to_string(*v) : kNotANumber);
}

// Calibration changes what every reading means: it runs only when asked
// with the word CONFirm.
void Calibrate(Context& c, const Unit& u) {
  if (!Count(c, u, 1, 1)) return;
  const auto word = ReadWord(u.parameters[0]);
  if (!word || (*word != "CONF" && *word != "CONFIRM")) {
    c.session.Fail(Error::kIllegalParameterValue,
                   "calibration runs with CONFirm alone");
    return;
  }
  Value(c, Make(Op::kCAL));
}

const std::vector<CommandRow> kCommands = {
    {"*IDN?", Identify, false,
     "maker, model (the info word), device id, version"},
    {"*RST", Reset, false, "the input ranges back to the channel file's"},
    {"*CLS", Clear, false, "empties the error queue and the event register"},
    {"*ESR?", EventStatus, false, "the event status register, then clears it"},
    {"*ESE", EventEnable, false, "the event status enable mask, 0..255"},
    {"*ESE?", EventEnableQuery, false, "the event status enable mask"},
    {"*SRE", RequestEnable, false, "the service request enable mask, 0..255"},
    {"*SRE?", RequestEnableQuery, false, "the service request enable mask"},
    {"*STB?", StatusByte, false, "the status byte"},
    {"*OPC", OperationComplete, false, "sets the operation complete bit"},
    {"*OPC?", OperationCompleteQuery, false,
     "1, once every command before it is done"},
    {"*WAI", Wait, false, "waits for every command before it (all are done)"},
    {"*TST?", SelfTest, false, "0 when the device answers, else 1"},
    {"SYSTem:ERRor[:NEXT]?", NextError, false,
     "the oldest error, or 0,\"No error\""},
    {"SYSTem:ERRor:COUNt?", ErrorCount, false, "errors in the queue"},
    {"SYSTem:VERSion?", Version, false, "the SCPI version, 1999.0"},
    {"SYSTem:INFormation?", Information, false,
     "device id, info word (one exchange)"},
    {"MEASure:VOLTage[:DC]?", MeasureVolts, false,
     "volts at each channel's range"},
    {"MEASure[:SCALar]?", Measure, false,
     "the channel file's value in its unit"},
    {"MEASure:UNIT?", MeasureUnit, false, "the unit MEASure? gives, quoted"},
    {"CONFigure[:VOLTage][:DC]", Configure, false,
     "RANGE (0..3),(@LIST): the ranges for this client"},
    {"CONFigure[:VOLTage][:DC]?", ConfigureQuery, false,
     "each channel's range"},
    {"SENSe:DIGital[:DATA]?", DigitalInputs, false, "the 16 digital inputs"},
    {"SOURce:DIGital[:DATA]", DigitalOutputs, true,
     "VALUE (0..255): the 8 digital outputs"},
    {"SOURce:DIGital[:DATA]?", DigitalOutputsQuery, false,
     "the digital outputs read back"},
    {"SOURce:DATA", OutputCodes, true,
     "CODE (0..65535),(@LIST): analog outputs by code"},
    {"SOURce:DATA?", OutputCodesQuery, false,
     "the analog outputs read back, codes"},
    {"SOURce:VOLTage", OutputLevel, true,
     "VALUE,(@LIST): in the output's unit"},
    {"SOURce:VOLTage?", OutputLevelQuery, false,
     "the read-back in the output's unit"},
    {"MEMory:EEPRom[:DATA]", EepromWrite, true,
     "ADDRESS,VALUE: one EEPROM word"},
    {"MEMory:EEPRom[:DATA]?", EepromRead, false, "ADDRESS: one EEPROM word"},
    {"CALibration[:ALL]", Calibrate, true,
     "CONFirm: sends the calibration command"},
};

// A header's node: its short form (the capitals), its long form, whether
// it may be left out.
struct Node {
  std::string shortForm, longForm;
  bool optional = false;
};
struct Pattern {
  std::vector<Node> nodes;
  bool query = false;
};

Pattern Compile(const std::string& header) {
  Pattern p;
  std::string h = header;
  if (!h.empty() && h.back() == '?') {
    p.query = true;
    h.pop_back();
  }
  std::size_t i = 0;
  while (i < h.size()) {
    Node n;
    if (h[i] == '[') {
      n.optional = true;
      ++i;
    }
    if (i < h.size() && h[i] == ':') ++i;
    while (i < h.size() && h[i] != ':' && h[i] != '[' && h[i] != ']') {
      const char ch = h[i++];
      if (std::isupper(static_cast<unsigned char>(ch)) || ch == '*' ||
          std::isdigit(static_cast<unsigned char>(ch))) {
        n.shortForm += ch;
      }
      n.longForm += static_cast<char>(std::toupper(ch));
    }
    if (i < h.size() && h[i] == ']') ++i;
    p.nodes.push_back(n);
  }
  return p;
}

bool Matches(const std::vector<Node>& nodes, std::size_t n,
             const std::vector<std::string>& words, std::size_t w) {
  if (n == nodes.size()) return w == words.size();
  const Node& node = nodes[n];
  if (w < words.size() &&
      (words[w] == node.shortForm || words[w] == node.longForm) &&
      Matches(nodes, n + 1, words, w + 1)) {
    return true;
  }
  return node.optional && Matches(nodes, n + 1, words, w);
}

}  // namespace

const std::vector<CommandRow>& Commands() { return kCommands; }

const CommandRow* FindCommand(const std::vector<std::string>& mnemonics,
                              bool query) {
  static const std::vector<Pattern> patterns = [] {
    std::vector<Pattern> all;
    for (const CommandRow& row : kCommands) all.push_back(Compile(row.header));
    return all;
  }();
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    if (patterns[i].query == query &&
        Matches(patterns[i].nodes, 0, mnemonics, 0)) {
      return &kCommands[i];
    }
  }
  return nullptr;
}

}  // namespace tavix::scpi
