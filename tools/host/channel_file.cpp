// The channel file: JSON read with nlohmann-json, every field checked
// against its range before any front end opens a port. A message names the
// file and either the line and column (invalid JSON) or the field's path
// ("inputs[1].range") and why.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <vector>

#include "host/argument_ranges.h"
#include "host/channels.h"
#include "host/exit_codes.h"
#include "host/number.h"

namespace tavix::host {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxEntries = 256;  // per list

// Checks single fields and words the refusals. One instance serves a whole file, because it also
// remembers the names seen so far: a name must be unique across inputs, outputs, digital lines and
// alarms together.
class Checker {
 public:
  explicit Checker(std::string source) : source_(std::move(source)) {}

  // Never returns, so the code after a failed check may rely on the condition it tested.
  [[noreturn]] void Refuse(const std::string& where,
                           const std::string& why) const {
    throw Error{kExitUsage, source_ + ": " + where + ": " + why};
  }

  // `j` is an object with only the `allowed` fields and all the `required`.
  void Fields(const json& j, const std::string& path,
              std::initializer_list<const char*> allowed,
              std::initializer_list<const char*> required) const {
    if (!j.is_object()) Refuse(path, "is not an object");
    // A misspelt optional field is refused here; otherwise it would be ignored and the default
    // used without a word.
    for (const auto& [key, value] : j.items()) {
      bool known = false;
      for (const char* a : allowed) known = known || key == a;
      if (!known) Refuse(Join(path, key), "unknown field");
    }
    for (const char* r : required) {
      if (!j.contains(r)) Refuse(Join(path, r), "is missing");
    }
  }

  // A missing key gives the fallback, which is not checked against the span. For required keys
  // Fields has already run, so their fallback is never used.
  int Integer(const json& j, const std::string& path, const char* key,
              Range span, int fallback) const {
    if (!j.contains(key)) return fallback;
    const json& v = j.at(key);
    const std::string where = Join(path, key);
    if (!v.is_number_integer()) Refuse(where, "is not an integer");
    // A number above the signed 64-bit range must be caught before the conversion below:
    // 18446744073709551615 would turn into -1 and might pass as a valid value. The comparison is
    // unsigned, so span.hi must not be negative.
    if (v.is_number_unsigned() &&
        v.get<std::uint64_t>() > static_cast<std::uint64_t>(span.hi)) {
      Refuse(where, "value: " + v.dump() + " is out of range " +
                        std::to_string(span.lo) + ".." +
                        std::to_string(span.hi));
    }
    const long long n = v.get<long long>();
    if (!span.Contains(n)) Refuse(where, OutOfRange("value", n, span));
    return static_cast<int>(n);
  }

  double Real(const json& v, const std::string& where) const {
    if (!v.is_number()) Refuse(where, "is not a number");
    const double d = v.get<double>();
    if (!std::isfinite(d)) Refuse(where, "is not finite");
    return d;
  }

  // Needs "name" to be present, so callers run Fields with it as required first. Each accepted
  // name is recorded, which is why this method is not const and must run once per entry.
  std::string Name(const json& j, const std::string& path) {
    const std::string where = Join(path, "name");
    const std::string name = Text(j.at("name"), where, kMaxNameLength);
    if (const auto bad = CheckChannelName(name)) Refuse(where, *bad);
    // insert reports false when the name is already in the set, so the later of two entries is the
    // one refused.
    if (!names_.insert(name).second) {
      Refuse(where, "'" + name + "' is used twice");
    }
    return name;
  }

  // The limit counts bytes, not characters: "°C" in UTF-8 takes three.
  std::string Text(const json& v, const std::string& where,
                   std::size_t maxLength) const {
    if (!v.is_string()) Refuse(where, "is not a string");
    const std::string s = v.get<std::string>();
    if (s.size() > maxLength) {
      Refuse(where, "is longer than " + std::to_string(maxLength) + " bytes");
    }
    for (const char c : s) {
      // Where char is signed, the bytes of a UTF-8 character are negative and would look like
      // control characters without the cast.
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7f) Refuse(where, "has a control character");
    }
    return s;
  }

  // Without a "scale" field the result is a default Scale. Otherwise it is either a table or a
  // gain and offset, never a mix, and a gain or offset left out keeps its default.
  Scale ReadScale(const json& j, const std::string& path, bool tableAllowed) {
    Scale s;
    if (!j.contains("scale")) return s;
    const std::string where = Join(path, "scale");
    const json& v = j.at("scale");
    // The table form is recognised before the general field check, so that a table on an output or
    // a table beside a gain gets its own message instead of "unknown field". A scale that is no
    // object falls through to Fields below, which refuses it.
    if (v.is_object() && v.contains("table")) {
      if (!tableAllowed) Refuse(Join(where, "table"), "is for inputs only");
      if (v.contains("gain") || v.contains("offset")) {
        Refuse(where,
               "has a table and a gain or offset: a scale is either a "
               "table or a gain and an offset");
      }
      Fields(v, where, {"table"}, {"table"});
      ReadTable(v.at("table"), Join(where, "table"), &s);
      return s;
    }
    Fields(v, where, {"gain", "offset"}, {});
    if (v.contains("gain")) s.gain = Real(v.at("gain"), Join(where, "gain"));
    if (v.contains("offset")) {
      s.offset = Real(v.at("offset"), Join(where, "offset"));
    }
    if (s.gain == 0) Refuse(Join(where, "gain"), "is zero");
    return s;
  }

  // Appends the points to s->table, which must be empty on entry. Millivolts must rise strictly,
  // while the values may go either way: [[0, 5], [500, 3]] is accepted, but a further [500, 1] is
  // refused at "[2]".
  void ReadTable(const json& t, const std::string& where, Scale* s) const {
    if (!t.is_array()) Refuse(where, "is not a list of [millivolts, value]");
    if (t.size() < 2 || t.size() > kMaxTablePoints) {
      Refuse(where, "needs 2 to " + std::to_string(kMaxTablePoints) +
                        " points, has " + std::to_string(t.size()));
    }
    for (std::size_t i = 0; i < t.size(); ++i) {
      const std::string at = where + "[" + std::to_string(i) + "]";
      if (!t[i].is_array() || t[i].size() != 2) {
        Refuse(at, "is not a pair [millivolts, value]");
      }
      const double mv = Real(t[i][0], at + "[0]");
      const double value = Real(t[i][1], at + "[1]");
      // For i > 0 the table holds at least the previous point, so back() is valid.
      if (i > 0 && mv <= s->table.back().first) {
        Refuse(at, "millivolts do not increase");
      }
      s->table.emplace_back(mv, value);
    }
  }

  // A missing list counts as an empty one. The result refers into root, or to a static empty array
  // that outlives the call, so root must stay alive and unchanged while the list is used.
  const json& List(const json& root, const char* key) const {
    static const json kEmpty = json::array();
    if (!root.contains(key)) return kEmpty;
    const json& v = root.at(key);
    if (!v.is_array()) Refuse(key, "is not a list");
    if (v.size() > kMaxEntries) {
      Refuse(key, "has more than " + std::to_string(kMaxEntries) + " entries");
    }
    return v;
  }

  // An empty path means the top level, whose fields are named without a leading dot.
  static std::string Join(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
  }

 private:
  std::string source_;
  std::set<std::string> names_;
};

std::string Item(const char* list, std::size_t i) {
  return std::string(list) + "[" + std::to_string(i) + "]";
}

// An alarm's seconds and severity, as analog and digital alarms share them.
void ReadAlarmTiming(Checker& c, const json& j, const std::string& path,
                     service::AlarmRule* rule) {
  // Both delays go through the same checks; a key that is absent leaves the rule's default in
  // place.
  for (const auto& [key, seconds] :
       {std::pair<const char*, double*>{"on_delay", &rule->onDelay},
        {"off_delay", &rule->offDelay}}) {
    if (!j.contains(key)) continue;
    const std::string where = Checker::Join(path, key);
    *seconds = c.Real(j.at(key), where);
    if (*seconds < 0) c.Refuse(where, "is negative");
  }
  if (j.contains("severity")) {
    const std::string where = Checker::Join(path, "severity");
    const std::string name = c.Text(j.at("severity"), where, kMaxNameLength);
    // The name is looked up among the service's severities, and the refusal lists the accepted
    // ones.
    const auto severity = service::SeverityNamed(name);
    if (!severity) {
      c.Refuse(where, "'" + name + "' is none of " + service::SeverityNames());
    }
    rule->severity = *severity;
  }
}

// Reads an input's "alarms" in file order; none is an empty result. Each rule carries the input's
// name, and its own name goes into the same set as the channels' names, so an alarm cannot be
// called like any channel.
std::vector<service::AlarmRule> ReadInputAlarms(Checker& c, const json& j,
                                                const std::string& path,
                                                const std::string& input) {
  std::vector<service::AlarmRule> rules;
  if (!j.contains("alarms")) return rules;
  const std::string listPath = Checker::Join(path, "alarms");
  const json& list = j.at("alarms");
  if (!list.is_array()) c.Refuse(listPath, "is not a list");
  if (list.size() > kMaxAlarmsPerInput) {
    c.Refuse(listPath, "has more than " + std::to_string(kMaxAlarmsPerInput) +
                           " entries");
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string at = listPath + "[" + std::to_string(i) + "]";
    const json& a = list[i];
    c.Fields(a, at,
             {"name", "above", "below", "deadband", "on_delay", "off_delay",
              "severity"},
             {"name"});
    service::AlarmRule rule;
    rule.name = c.Name(a, at);
    rule.input = input;
    const bool above = a.contains("above");
    // Equal flags mean both limits or neither were given, and both cases are refused.
    if (above == a.contains("below")) {
      c.Refuse(at, "needs exactly one of 'above' and 'below'");
    }
    rule.test = above ? service::AlarmRule::Test::kAbove
                      : service::AlarmRule::Test::kBelow;
    const char* limit = above ? "above" : "below";
    rule.limit = c.Real(a.at(limit), Checker::Join(at, limit));
    if (a.contains("deadband")) {
      const std::string where = Checker::Join(at, "deadband");
      rule.deadband = c.Real(a.at("deadband"), where);
      if (rule.deadband < 0) c.Refuse(where, "is negative");
    }
    ReadAlarmTiming(c, a, at, &rule);
    rules.push_back(rule);
  }
  return rules;
}

// The caller has made sure that "alarm" exists. The line's wanted bit, 0 or 1, is kept as the
// rule's limit and goes with the kIs test, so there is no deadband to read.
service::AlarmRule ReadLineAlarm(Checker& c, const json& j,
                                 const std::string& path,
                                 const std::string& line) {
  const std::string at = Checker::Join(path, "alarm");
  const json& a = j.at("alarm");
  c.Fields(a, at, {"name", "when", "on_delay", "off_delay", "severity"},
           {"name", "when"});
  service::AlarmRule rule;
  rule.name = c.Name(a, at);
  rule.input = line;
  rule.test = service::AlarmRule::Test::kIs;
  rule.limit = c.Integer(a, at, "when", {0, 1}, 1);
  ReadAlarmTiming(c, a, at, &rule);
  return rule;
}

// Fields runs first, since the reads below count on the required keys being there. The name is
// read before the alarms, which are given it as their input.
InputChannel ReadInput(Checker& c, const json& j, const std::string& path) {
  c.Fields(j, path,
           {"name", "channel", "setting", "flag", "count", "range", "unit",
            "scale", "decimals", "average", "alarms"},
           {"name", "channel", "range"});
  InputChannel in;
  in.name = c.Name(j, path);
  service::AnalogChannel& a = in.analog;
  a.channel = c.Integer(j, path, "channel", kChannelRange, 0);
  // Optional fields fall back to what a default AnalogChannel holds, so those defaults are kept in
  // one place.
  a.setting = c.Integer(j, path, "setting", kSettingRange, a.setting);
  // The flag is written as the integer 0 or 1; JSON's true and false are not integers and are
  // refused.
  a.flag = c.Integer(j, path, "flag", kFlagRange, a.flag ? 1 : 0) != 0;
  a.count = c.Integer(j, path, "count", kCountRange, a.count);
  a.range = c.Integer(j, path, "range", kRangeRange, 0);
  if (j.contains("unit")) {
    in.unit = c.Text(j.at("unit"), Checker::Join(path, "unit"), kMaxUnitLength);
  }
  in.scale = c.ReadScale(j, path, true);
  in.decimals = c.Integer(j, path, "decimals", {0, kMaxDecimals}, in.decimals);
  in.average = c.Integer(j, path, "average", {1, kMaxAverage}, in.average);
  in.alarms = ReadInputAlarms(c, j, path, in.name);
  return in;
}

// The scale is read before the safe value, because the safe value is given in scaled units and is
// tested by converting it with the scale. Without "safe" the field stays unset.
OutputChannel ReadOutput(Checker& c, const json& j, const std::string& path) {
  c.Fields(j, path, {"name", "channel", "setting", "unit", "scale", "safe"},
           {"name", "channel"});
  OutputChannel out;
  out.name = c.Name(j, path);
  out.channel = c.Integer(j, path, "channel", kChannelRange, 0);
  out.setting = c.Integer(j, path, "setting", kSettingRange, 0);
  if (j.contains("unit")) {
    out.unit =
        c.Text(j.at("unit"), Checker::Join(path, "unit"), kMaxUnitLength);
  }
  // Outputs accept a gain and offset only; a table is refused.
  out.scale = c.ReadScale(j, path, false);
  if (j.contains("safe")) {
    const std::string where = Checker::Join(path, "safe");
    const json& v = j.at("safe");
    // Without a scale the output takes raw values: the safe value is one.
    if (!j.contains("scale") && !v.is_number_integer()) {
      c.Refuse(where, "is not an integer (the output has no scale)");
    }
    out.safe = c.Real(v, where);
    // OutputCode needs `out` with its scale already in place. A safe value it cannot turn into a
    // code is refused now, before any port is opened.
    if (!OutputCode(out, *out.safe)) {
      c.Refuse(where, "value: " + v.dump() + " is outside the output's " +
                          std::to_string(kValueRange.lo) + ".." +
                          std::to_string(kValueRange.hi));
    }
  }
  return out;
}

// `outputs`: the lines may declare a safe value.
std::vector<DigitalLine> ReadLines(Checker& c, const json& root,
                                   const char* key, int bits, bool outputs) {
  std::vector<DigitalLine> lines;
  // Bits must be unique within one list only; the set is new for each call, so a digital input and
  // a digital output may both use bit 0.
  std::set<int> used;
  const json& list = c.List(root, key);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string path = Item(key, i);
    // Only outputs may have "safe" and only inputs "alarm", so at most one of the two blocks
    // further down runs for a line.
    if (outputs) {
      c.Fields(list[i], path, {"name", "bit", "safe"}, {"name", "bit"});
    } else {
      c.Fields(list[i], path, {"name", "bit", "alarm"}, {"name", "bit"});
    }
    DigitalLine line;
    line.name = c.Name(list[i], path);
    // Bits count from 0: with `bits` at 8 the accepted values are 0..7.
    line.bit = c.Integer(list[i], path, "bit", {0, bits - 1}, 0);
    if (list[i].contains("safe")) {
      line.safe = c.Integer(list[i], path, "safe", {0, 1}, 0);
    }
    if (list[i].contains("alarm")) {
      // Comes after the name is read, as the alarm takes the line's name as its input.
      line.alarm = ReadLineAlarm(c, list[i], path, line.name);
    }
    if (!used.insert(line.bit).second) {
      c.Refuse(Checker::Join(path, "bit"),
               std::to_string(line.bit) + " is named twice");
    }
    lines.push_back(line);
  }
  return lines;
}

// "line 3, column 14" for the byte where the JSON went wrong.
std::string Position(const std::string& text, std::size_t byte) {
  byte = std::min(byte, text.size() + 1);  // the end of the text, at most
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i + 1 < byte; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

// Returns the reason for a refusal, worded to follow a field's path, or nothing when the name is
// fine. Letters are compared as ASCII ranges, so the locale has no influence and accented letters
// are refused.
std::optional<std::string> CheckChannelName(std::string_view name) {
  if (name.empty()) return "is empty";
  if (name.size() > kMaxNameLength) {
    return "is longer than " + std::to_string(kMaxNameLength) + " bytes";
  }
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    if (!ok) {
      return "'" + std::string(name) +
             "' has a character other than letters, digits, '_', '-' and '.'";
    }
  }
  return std::nullopt;
}

// Holds a unit to the same length and control character rules as Checker::Text; an empty unit
// passes.
std::optional<std::string> CheckUnit(std::string_view unit) {
  if (unit.size() > kMaxUnitLength) {
    return "is longer than " + std::to_string(kMaxUnitLength) + " bytes";
  }
  for (const char c : unit) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return "has a control character";
  }
  return std::nullopt;
}

// Where the parser is, as a field's path ("inputs[0].scale.gain"), and the
// keys each open object has had: a key given twice would otherwise silently
// take the last.
class Place {
 public:
  explicit Place(const Checker& c) : checker_(c) {}

  // Called by the JSON parser for each event, in the order of the text. Returning true keeps the
  // parsed value in the result; false would drop it.
  bool Step(int, json::parse_event_t event, const json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        // Here() is evaluated before the new frame is added, so it gives the container's own path
        // as its parent sees it: inside "inputs" the first object gets "inputs[0]", and its
        // "scale" then gets "inputs[0].scale".
        frames_.push_back(
            {event == json::parse_event_t::array_start, Here(), {}, {}, 0});
        break;
      case json::parse_event_t::key: {
        Frame& f = frames_.back();
        f.key = parsed.get<std::string>();
        // The key is set before this check, so that Here() names the repeated field.
        if (!f.keys.insert(f.key).second) {
          checker_.Refuse(Here(), "is given twice");
        }
        break;
      }
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        // The frame must go before Done(), which then counts the closed container as one element
        // of its parent.
        frames_.pop_back();
        Done();
        break;
      case json::parse_event_t::value:
        Done();
        break;
    }
    return true;
  }

  // The field being read.
  std::string Here() const {
    if (frames_.empty()) return "";
    const Frame& f = frames_.back();
    // In an array the index is that of the element not yet finished; in an object the latest key
    // is used, or the object's own path before its first key.
    if (f.array) return f.path + "[" + std::to_string(f.index) + "]";
    if (f.path.empty()) return f.key;
    return f.key.empty() ? f.path : f.path + "." + f.key;
  }

 private:
  // One object or array that is still open. Objects use keys and key, arrays use index.
  struct Frame {
    bool array;
    std::string path;
    std::set<std::string> keys;
    std::string key;
    std::size_t index;
  };

  // Only arrays need to move on, since an object's next key event replaces the current key. At the
  // top level there is no frame left to advance.
  void Done() {
    if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
  }

  // Held by reference, so the Checker must outlive this object; ParseChannels declares it first.
  const Checker& checker_;
  std::vector<Frame> frames_;
};

// Parses the text first, with Place following along, and then reads the four lists in a fixed
// order: inputs, outputs, digital inputs, digital outputs. That order decides where a shared name
// is reported: one used by an input and an output is refused at the output.
ChannelList ParseChannels(const std::string& text, const std::string& source) {
  Checker c(source);
  json root;
  Place place(c);
  try {
    root = json::parse(
        text, [&place](int depth, json::parse_event_t event, json& parsed) {
          return place.Step(depth, event, parsed);
        });
  } catch (const json::out_of_range& e) {
    // A number beyond a double's range ("number overflow parsing '1e400'").
    const std::string what = e.what();
    // The first "] " ends the library's own prefix, so only the description after it is kept.
    // Place has had no event for the number that failed, so Here() still points at its field.
    const auto cut = what.find("] ");
    c.Refuse(place.Here(),
             "is too large a number (" +
                 (cut == std::string::npos ? what : what.substr(cut + 2)) +
                 ")");
  } catch (const json::parse_error& e) {
    // e.what() is "[json.exception.parse_error.101] parse error at line...";
    // the part after the last ": " says what was wrong.
    const std::string what = e.what();
    const auto cut = what.rfind(": ");
    c.Refuse(Position(text, e.byte),
             "invalid JSON (" +
                 (cut == std::string::npos ? what : what.substr(cut + 2)) +
                 ")");
  }
  // None of the lists is required, so "{}" is valid and gives an empty ChannelList.
  c.Fields(root, "", {"inputs", "outputs", "digital_inputs", "digital_outputs"},
           {});
  ChannelList list;
  const json& inputs = c.List(root, "inputs");
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    list.inputs.push_back(ReadInput(c, inputs[i], Item("inputs", i)));
  }
  const json& outputs = c.List(root, "outputs");
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    list.outputs.push_back(ReadOutput(c, outputs[i], Item("outputs", i)));
  }
  list.digitalInputs =
      ReadLines(c, root, "digital_inputs", kDigitalInputBits, false);
  list.digitalOutputs =
      ReadLines(c, root, "digital_outputs", kDigitalOutputBits, true);
  return list;
}

ChannelList ReadChannelFile(const std::string& path) {
  // Opening a FIFO would wait for a writer, out of a signal's reach.
  std::error_code error;
  // status follows symbolic links, so a link to a regular file is accepted. When it reports an
  // error the check is passed over, and opening the file decides.
  const auto status = std::filesystem::status(path, error);
  if (!error && !std::filesystem::is_regular_file(status)) {
    throw Error{kExitUsage, path +
                                ": is not a regular file (a FIFO, a "
                                "device or a folder)"};
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) throw Error{kExitUsage, path + ": cannot be read"};
  std::string text;
  char chunk[4096];
  // The last read usually comes up short and sets the stream's fail state, so gcount is what tells
  // whether bytes arrived. A file of 5000 bytes gives 4096, then 904, then 0, which ends the loop.
  while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
    text.append(chunk, static_cast<std::size_t>(file.gcount()));
    // Tested after each chunk, so an oversized file is given up at most one chunk past the limit
    // instead of being read whole.
    if (text.size() > kMaxChannelFileBytes) {
      throw Error{kExitUsage, path + ": is larger than " +
                                  std::to_string(kMaxChannelFileBytes) +
                                  " bytes"};
    }
  }
  // The loop also ends on a read error; without this test the part read so far would be parsed as
  // if it were the whole file.
  if (file.bad()) throw Error{kExitUsage, path + ": cannot be read"};
  return ParseChannels(text, path);
}

// Reads "channel" or "channel:range": "3:1" sets channel 3 and range 1, if both are within their
// ranges, and names the input "ch3". Without a colon substr takes the whole text, and the range
// keeps its default. The name follows from the channel alone, so two specs for one channel get the
// same name.
InputChannel ParseChannelSpec(const std::string& option,
                              const std::string& text) {
  InputChannel in;
  const auto colon = text.find(':');
  in.analog.channel = ReadNumber(option, text.substr(0, colon), kChannelRange);
  if (colon != std::string::npos) {
    in.analog.range =
        ReadNumber(option + " range", text.substr(colon + 1), kRangeRange);
  }
  in.name = "ch" + std::to_string(in.analog.channel);
  return in;
}

}  // namespace tavix::host
