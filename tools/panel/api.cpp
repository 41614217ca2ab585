/*
 * Translates between the panel's JSON and the device service's types. A request body goes through
 * ParseBody() first, which yields an object without repeated keys, then through ParseCommand() or
 * ParseSchedule(), which refuse unknown fields and check types and ranges; what a client got wrong
 * is thrown as BadRequest. In the other direction the ToJson() overloads write the service's
 * values, with null for one that is not there. HttpStatus() and Explain() turn a command's outcome
 * into a status and a sentence. Nothing here keeps state between calls.
 */
#include "panel/api.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "host/argument_ranges.h"

namespace tavix::panel {
namespace {

using nlohmann::json;
using service::Op;

// A field of a JSON request and the library's range it takes.
struct Limit {
  const char* field;
  long long lo, hi;
};

// The range of `field` from the one table of the arguments' ranges.
Limit LimitOf(const std::string& field) {
  for (const host::NamedRange& r : host::kArgumentRanges) {
    if (field == r.name) return {r.name, r.range.lo, r.range.hi};
  }
  // A name missing from the table is a mistake in the calling code, not in the request, so this is
  // no BadRequest.
  throw std::logic_error("no limit for " + field);
}

// An absent field gives the fallback as it is, without a range check. null and 2.0 count as
// present but not integer, so they are refused rather than replaced by the fallback.
std::int32_t Integer(const json& body, const Limit& l, bool required,
                     std::int32_t fallback) {
  const auto it = body.find(l.field);
  if (it == body.end()) {
    if (required) {
      throw BadRequest(std::string("'") + l.field + "' is missing");
    }
    return fallback;
  }
  if (!it->is_number_integer()) {
    throw BadRequest(std::string("'") + l.field + "' must be an integer");
  }
  const long long v = it->get<long long>();
  // Compared while still 64 bits wide: 4294967296 cast first would become 0 and could pass.
  if (v < l.lo || v > l.hi) {
    throw BadRequest(std::string("'") + l.field + "' must be from " +
                     std::to_string(l.lo) + " to " + std::to_string(l.hi) +
                     ", not " + std::to_string(v));
  }
  return static_cast<std::int32_t>(v);
}

std::int32_t Field(const json& body, const char* field, bool required,
                   std::int32_t fallback = 0) {
  return Integer(body, LimitOf(field), required, fallback);
}

bool Flag(const json& body, const char* field, bool fallback) {
  const auto it = body.find(field);
  if (it == body.end()) return fallback;
  if (!it->is_boolean()) {
    throw BadRequest(std::string("'") + field + "' must be true or false");
  }
  return it->get<bool>();
}

// Catches a misspelt optional field, which would otherwise silently take its fallback. The set
// sorts the names, so the message lists them alphabetically whatever order the caller wrote.
void OnlyFields(const json& body, std::set<std::string> allowed,
                const std::string& what) {
  for (auto it = body.begin(); it != body.end(); ++it) {
    if (allowed.count(it.key()) == 0) {
      std::string list;
      for (const std::string& a : allowed)
        list += (list.empty() ? "" : ", ") + a;
      throw BadRequest("'" + it.key() + "' is not a field of " + what +
                       " (it takes " + list + ")");
    }
  }
}

json Maybe(std::int32_t v, bool valid) {
  return valid ? json(v) : json(nullptr);
}

}  // namespace

json ParseBody(const std::string& body) {
  // A key given twice would be taken as its last value, silently: of two
  // "op"s, the one a checking proxy did not look at.
  std::vector<std::set<std::string>> keys;  // of each open object
  std::optional<std::string> twice;
  // A key belongs to the innermost open object, the back of the stack. {"a":{"x":1},"b":{"x":2}}
  // passes, as each inner object has a set of its own; {"x":1,"x":2} fails the second insert. Only
  // the first repeat is remembered.
  const json::parser_callback_t check =
      [&keys, &twice](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) {
          keys.emplace_back();
        } else if (event == json::parse_event_t::object_end && !keys.empty()) {
          keys.pop_back();
        } else if (event == json::parse_event_t::key && !keys.empty() &&
                   !keys.back().insert(parsed.get<std::string>()).second &&
                   !twice) {
          twice = parsed.get<std::string>();
        }
        return true;
      };
  // The false turns parser exceptions off: a broken or empty body comes back as a discarded value.
  // That is tested before `twice`, which may have been set by the part read before the error.
  json j = json::parse(body, check, false);
  if (j.is_discarded()) throw BadRequest("the body is not valid JSON");
  if (twice) {
    constexpr std::size_t kShown = 64;
    throw BadRequest("the key '" + twice->substr(0, kShown) +
                     (twice->size() > kShown ? "...'" : "'") +
                     " appears twice in one object");
  }
  if (!j.is_object()) throw BadRequest("the body must be a JSON object");
  return j;
}

// Base 10 whatever the prefix: "010" is 10, while "0x10" stops after the first 0 and fails the
// length test. Empty text, or a number too big for long long, makes stoll() throw.
long long QueryNumber(const std::string& text, const char* name, long long lo,
                      long long hi) {
  std::size_t used = 0;
  long long v = 0;
  try {
    v = std::stoll(text, &used, 10);
  } catch (const std::exception&) {
    used = 0;
  }
  // Zero needs its own test: for an empty text `used` equals size() as well, and v is still 0.
  if (used == 0 || used != text.size() || v < lo || v > hi) {
    throw BadRequest(std::string("'") + name + "' must be an integer from " +
                     std::to_string(lo) + " to " + std::to_string(hi));
  }
  return v;
}

service::Command ParseCommand(const json& body) {
  const auto opIt = body.find("op");
  if (opIt == body.end() || !opIt->is_string()) {
    throw BadRequest("'op' is missing: it names the command, e.g. \"do\"");
  }
  const std::string name = opIt->get<std::string>();
  const service::OpSpec* entry = service::FindOp(name);
  if (entry == nullptr) {
    throw BadRequest("unknown op '" + name +
                     "' (known: " + std::string(service::OpNames()) + ")");
  }
  // The allowed fields come from the op's own parameter table, so a field of another op is refused
  // before any parameter is read.
  std::set<std::string> fields = {"op"};
  for (int i = 0; i < entry->paramCount; ++i) {
    fields.insert(service::SpecOf(entry->params[i].arg).field);
  }
  OnlyFields(body, fields, "the " + name + " command");
  service::Command c;
  c.op = entry->op;
  for (int i = 0; i < entry->paramCount; ++i) {
    const service::Param& p = entry->params[i];
    const service::ArgSpec& arg = service::SpecOf(p.arg);
    service::FieldOf(c, p.arg) =
        arg.boolean ? (Flag(body, arg.field, arg.fallback != 0) ? 1 : 0)
                    : Integer(body, {arg.field, arg.lo, arg.hi}, p.required,
                              arg.fallback);
  }
  return c;
}

// Order and repeats in 'analog' are kept, since PanelChannels::For() reads a run of equal entries
// as the samples of one average. An empty object gives no analog channels, digital inputs on and
// the interval service::Schedule starts with.
service::Schedule ParseSchedule(const json& body) {
  OnlyFields(body, {"analog", "digital_inputs", "interval_ms"}, "a schedule");
  service::Schedule s;
  const auto analog = body.find("analog");
  if (analog != body.end()) {
    if (!analog->is_array()) throw BadRequest("'analog' must be a list");
    if (analog->size() > 64) {
      throw BadRequest("'analog' may list at most 64 channels");
    }
    for (const json& a : *analog) {
      if (!a.is_object()) {
        throw BadRequest("each entry of 'analog' must be an object");
      }
      OnlyFields(a, {"channel", "setting", "flag", "count", "range"},
                 "an analog channel");
      service::AnalogChannel ch;
      ch.channel = Field(a, "channel", true);
      ch.setting = Field(a, "setting", false);
      ch.flag = Flag(a, "flag", false);
      ch.count = Field(a, "count", false, 1);
      ch.range = Field(a, "range", false);
      s.analog.push_back(ch);
    }
  }
  s.digitalInputs = Flag(body, "digital_inputs", true);
  const auto interval = body.find("interval_ms");
  if (interval != body.end()) {
    // Bounds the double before the cast below, so the result fits: 3600000 ms is 3600000000 us,
    // too much for a signed 32-bit integer but far within 64 bits.
    if (!interval->is_number() || interval->get<double>() < 0 ||
        interval->get<double>() > 3600e3) {
      throw BadRequest(
          "'interval_ms' must be a number of milliseconds from 0 (as fast as "
          "the device answers) to 3600000");
    }
    // Fractions count down to a microsecond: 0.5 ms is stored as 500 us, while 0.0004 ms is cut to
    // 0 and so means as fast as the device answers.
    s.interval = std::chrono::microseconds(
        static_cast<std::int64_t>(interval->get<double>() * 1000.0));
  }
  return s;
}

json ToJson(const service::Status& st) {
  return {{"name", st.name},
          {"link", service::ConnectionName(st.connection)},
          {"link_text", st.connectionText},
          {"device_id", Maybe(st.deviceId, st.deviceId >= 0)},
          {"info_word", Maybe(st.infoWord, st.infoWord >= 0)},
          {"exchanges", st.counters.exchanges},
          {"failed", st.counters.failed},
          {"refused", st.counters.refused},
          {"samples", st.counters.samples},
          {"commands", st.counters.commands},
          {"opens", st.counters.opens},
          {"last_error", st.lastError},
          {"last_error_time",
           st.lastErrorTime < 0 ? json(nullptr) : json(st.lastErrorTime)}};
}

// Uses the field names ParseSchedule() reads and turns the interval back to milliseconds: 500 us
// gives 0.5.
json ToJson(const service::Schedule& s) {
  json analog = json::array();
  for (const service::AnalogChannel& a : s.analog) {
    analog.push_back({{"channel", a.channel},
                      {"setting", a.setting},
                      {"flag", a.flag},
                      {"count", a.count},
                      {"range", a.range.value_or(0)}});
  }
  return {{"analog", analog},
          {"digital_inputs", s.digitalInputs},
          {"interval_ms", static_cast<double>(s.interval.count()) / 1000.0}};
}

json ToJson(const service::Result& r, const service::Command& c) {
  json j = {
      {"op", service::OpName(c.op)},
      {"outcome", service::OutcomeName(r.outcome)},
      {"waited_us",
       std::chrono::duration_cast<std::chrono::microseconds>(r.waited).count()},
      {"took_us",
       std::chrono::duration_cast<std::chrono::microseconds>(r.took).count()},
      {"behind", r.behind}};
  // Only a successful command carries a value, so a client has to look at "outcome" before it
  // reads "value"; the two info members come with kInfo alone.
  if (r.outcome == service::Outcome::kOk) {
    j["value"] = r.value;
    if (c.op == Op::kInfo) {
      j["device_id"] = r.deviceId;
      j["info_word"] = r.infoWord;
    }
  }
  return j;
}

json Scale(const service::Schedule& s) {
  json scale = json::array();
  for (const service::AnalogChannel& a : s.analog) {
    // The panel sets every input's range (0 unless the page gives one).
    const int range = a.range.value_or(0);
    scale.push_back(
        {Tavix_ADV(range, TAVIX_CODE_MIN), Tavix_ADV(range, TAVIX_CODE_MAX)});
  }
  return scale;
}

// Reads the same table as LimitOf(), so the bounds handed to the page are the ones Field()
// enforces.
json Limits() {
  json j = json::object();
  for (const host::NamedRange& r : host::kArgumentRanges) {
    j[r.name] = {r.range.lo, r.range.hi};
  }
  return j;
}

// Turns rows into columns: entry i of each list belongs to bucket i. Three buckets and two
// channels give three starts and, for both channels, three entries each in min, max and last.
// Every bucket's analog must hold at least `channels` spans, as the index is not checked.
json ToJson(const std::vector<service::Bucket>& buckets, std::size_t channels) {
  json start = json::array();
  json samples = json::array();
  std::vector<json> mins(channels, json::array()),
      maxs(channels, json::array()), lasts(channels, json::array());
  json digital = json::array();
  for (const service::Bucket& b : buckets) {
    start.push_back(b.start);
    samples.push_back(b.samples);
    for (std::size_t c = 0; c < channels; ++c) {
      const service::Span& s = b.analog[c];
      // A span without readings still adds a null; skipping it would shift the later entries
      // against "start".
      mins[c].push_back(Maybe(s.min, s.count > 0));
      maxs[c].push_back(Maybe(s.max, s.count > 0));
      lasts[c].push_back(Maybe(s.last, s.count > 0));
    }
    digital.push_back(Maybe(b.digital.last, b.digital.count > 0));
  }
  json analog = json::array();
  for (std::size_t c = 0; c < channels; ++c) {
    analog.push_back({{"min", mins[c]}, {"max", maxs[c]}, {"last", lasts[c]}});
  }
  return {{"start", start},
          {"samples", samples},
          {"analog", analog},
          {"digital", digital}};
}

int HttpStatus(service::Outcome o) {
  switch (o) {
    case service::Outcome::kOk:
      return 200;
    case service::Outcome::kNoReply:
      return 502;
    case service::Outcome::kRefused:
      return 409;
    // Takes kNotOpen, kStopped, kBusy and kExpired, which Explain() reports as not sent. An
    // outcome added later lands here too unless it gets a case.
    default:
      return 503;
  }
}

std::string Explain(service::Outcome o, const service::Command& c,
                    const std::string& device) {
  const std::string what = service::AskedOf(c);
  // With no default label a compiler can warn about an outcome that has no case; the return at the
  // end covers such a value.
  switch (o) {
    case service::Outcome::kOk:
      return what + " succeeded";
    case service::Outcome::kNoReply:
      return "no valid reply from the device on " + device + " to " + what +
             ": it did not answer in time or the reply did not verify";
    case service::Outcome::kRefused:
      return "the device on " + device + " refused " + what;
    case service::Outcome::kNotOpen:
      return device + " is not open now, so " + what +
             " was not sent; the panel opens it again when it comes back";
    case service::Outcome::kStopped:
      return "the panel is stopping; " + what + " was not sent";
    case service::Outcome::kBusy:
      return "the command queue of " + device + " is full; " + what +
             " was not sent";
    case service::Outcome::kExpired:
      return what + " waited too long for " + device + " and was not sent";
  }
  return what;
}

}  // namespace tavix::panel
