/*
 * Turns a service's samples into rows and gap records, and lays out the columns they fill.
 * ColumnsOf and ToRow go through the analog inputs, the digital word and the named lines in the
 * same order and must stay in step, or values land under the wrong column. SampleRows keeps the
 * seq and time of the last row: ToRow moves them on, while GapBefore and OpenGap measure from
 * them. GapBefore therefore has to come before ToRow for the same sample.
 */
#include "recording/sample_rows.h"

#include "tavix.h"

namespace tavix::recording {
namespace {

// Any code but TAVIX_ERR_REFUSED is told as no reply.
Value Failed(std::int32_t code) {
  return {std::nullopt,
          OutcomeName(code == TAVIX_ERR_REFUSED ? service::Outcome::kRefused
                                                : service::Outcome::kNoReply)};
}

Value ValueOf(std::int32_t code) {
  if (code < 0) return Failed(code);
  return {static_cast<double>(code), ""};
}

// The min and max columns of an averaged input, after its mean.
constexpr const char* kMinSuffix = "_min";
constexpr const char* kMaxSuffix = "_max";

// An input read as codes has no min and max columns, even with an average above 1. Both ColumnsOf
// and ToRow ask here, which keeps their counts equal.
bool Averaged(const host::InputChannel& in) {
  return in.average > 1 && in.analog.range.has_value();
}

// Channels built without a channel file's inputs convert by their range.
Channels WithInputs(Channels c) {
  // Starts after the inputs already given: with three analog channels and one input, entries 1 and
  // 2 are added and 0 stays as it is.
  for (std::size_t i = c.inputs.size(); i < c.analog.size(); ++i) {
    host::InputChannel in;
    in.analog.channel = c.analog[i].channel;
    in.analog.range = c.analog[i].range;
    c.inputs.push_back(in);
  }
  return c;
}

}  // namespace

namespace {

// A channel read as codes has no range: null, not a number of its own.
nlohmann::json RangeJson(const std::optional<int>& range) {
  return range ? nlohmann::json(*range) : nlohmann::json(nullptr);
}

}  // namespace

// AppendMismatch compares this array, so a change to any key written here, such as a gain or an
// average, keeps a run from continuing an older file.
nlohmann::json ChannelsJson(const Channels& c) {
  nlohmann::json j = nlohmann::json::array();
  for (std::size_t i = 0; i < c.analog.size(); ++i) {
    const auto& a = c.analog[i];
    // Named channels need an input for each analog entry, at the same index.
    if (c.named) {
      const host::InputChannel& in = c.inputs[i];
      j.push_back({{"name", in.name},
                   {"channel", a.channel},
                   {"setting", a.setting},
                   {"flag", a.flag},
                   {"count", a.count},
                   {"range", RangeJson(a.range)},
                   {"unit", in.unit},
                   {"gain", in.scale.gain},
                   {"offset", in.scale.offset},
                   {"table", in.scale.table},
                   {"average", in.average}});
      continue;
    }
    j.push_back({{"channel", a.channel},
                 {"setting", a.setting},
                 {"flag", a.flag},
                 {"count", a.count},
                 {"range", RangeJson(a.range)}});
  }
  return j;
}

std::vector<ValueColumn> NamedColumns(const std::string& name,
                                      const std::string& unit, int decimals,
                                      bool averaged) {
  // Only the mean has an error column; a failed averaged input gives its reason once, for all
  // three columns.
  std::vector<ValueColumn> columns{{name, unit, true, decimals}};
  if (averaged) {
    columns.push_back({name + kMinSuffix, unit, false, decimals});
    columns.push_back({name + kMaxSuffix, unit, false, decimals});
  }
  return columns;
}

std::vector<ValueColumn> ColumnsOf(const Channels& channels) {
  std::vector<ValueColumn> columns;
  for (std::size_t i = 0; i < channels.analog.size(); ++i) {
    const service::AnalogChannel& a = channels.analog[i];
    if (channels.named) {
      const host::InputChannel& in = channels.inputs[i];
      const auto named =
          NamedColumns(in.name, in.unit, in.decimals, Averaged(in));
      columns.insert(columns.end(), named.begin(), named.end());
      continue;
    }
    // Millivolts get three decimals; codes are whole numbers and get none.
    columns.push_back({"ai" + std::to_string(a.channel),
                       a.range ? "mV" : "code", true, a.range ? 3 : 0});
  }
  if (channels.digitalInputs) {
    columns.push_back({"di", "bits", true, 0});
    // A line's failure is the word's: di_error says it.
    for (const host::DigitalLine& l : channels.digitalLines) {
      columns.push_back({l.name, "0/1", false, 0});
    }
  }
  return columns;
}

SampleRows::SampleRows(Channels channels, TimeBase base, Jitter* jitter)
    : channels_(WithInputs(std::move(channels))),
      base_(base),
      jitter_(jitter) {}

// Goes back to service time, then counts from the service's start: with serviceToLogger 2, logger
// time 5 is serviceWall plus 3 s. All rows and gaps of a run rest on that one wall clock value.
WallClock::time_point SampleRows::Utc(double loggerTime) const {
  return base_.serviceWall +
         std::chrono::duration_cast<WallClock::duration>(
             std::chrono::duration<double>(loggerTime - base_.serviceToLogger));
}

Row SampleRows::ToRow(const service::Sample& sample) {
  Row r;
  r.monotonic = sample.time + base_.serviceToLogger;
  r.utc = Utc(r.monotonic);
  r.seq = sample.seq;
  // The row gets its interval even across a gap; only the jitter leaves it out. Seq 8 after 6 is
  // left out as well, since that interval spans two sweeps.
  if (last_) {
    r.interval = r.monotonic - last_->time;
    // An interval across a gap says nothing of the sampling's timing.
    if (jitter_ != nullptr && sample.seq == last_->seq + 1 && !afterGap_) {
      jitter_->Add(*r.interval);
    }
  }
  const std::vector<host::InputReading> readings =
      host::ReadingsOf(channels_.inputs, sample.analog);
  for (std::size_t i = 0; i < readings.size(); ++i) {
    const host::InputReading& reading = readings[i];
    const bool averaged = channels_.named && Averaged(channels_.inputs[i]);
    if (!reading.ok()) {
      r.values.push_back(Failed(reading.code));
      // Two empty values stand in for min and max, or every later value of the row would move two
      // columns to the left.
      if (averaged) r.values.insert(r.values.end(), 2, Value{});
    } else if (reading.value) {
      r.values.push_back({reading.value->mean, ""});
      if (averaged) {
        r.values.push_back({reading.value->min, ""});
        r.values.push_back({reading.value->max, ""});
      }
    } else {
      // No converted value: the code itself is the number.
      r.values.push_back(ValueOf(reading.code));
    }
  }
  if (channels_.digitalInputs) {
    r.values.push_back(ValueOf(sample.digital));
    for (const host::DigitalLine& l : channels_.digitalLines) {
      // Tested before the shift, because the bits of a negative error code would read as line
      // states. With the word 165, bit 2 gives 1 (165 >> 2 is 41, odd) and bit 1 gives 0 (82,
      // even).
      if (sample.digital < 0) {
        r.values.emplace_back();
      } else {
        r.values.push_back(
            {static_cast<double>((sample.digital >> l.bit) & 1), ""});
      }
    }
  }
  // Set last, as the interval above needs the previous row's time. The gap mark covers one row and
  // is cleared with it.
  last_ = Last{sample.seq, r.monotonic};
  afterGap_ = false;
  return r;
}

std::optional<Gap> SampleRows::GapBefore(const service::Sample& sample,
                                         std::uint64_t missed,
                                         const std::string& reason) {
  // Before the first row only a device gone is a gap: from the run's start.
  if (!last_ && reason.empty()) return std::nullopt;
  if (last_ && missed == 0 && reason.empty()) return std::nullopt;
  // Makes the next ToRow keep its interval from the jitter, even if the seq runs on without a
  // hole.
  afterGap_ = true;
  Gap g;
  g.startMonotonic = last_ ? last_->time : 0;
  g.endMonotonic = sample.time + base_.serviceToLogger;
  g.startUtc = Utc(g.startMonotonic);
  g.endUtc = Utc(g.endMonotonic);
  // A given reason wins over the count; without one, three lost samples read "missed: 3 sweeps
  // were no longer kept".
  g.reason = !reason.empty() ? reason
                             : "missed: " + std::to_string(missed) +
                                   " sweeps were no longer kept";
  return g;
}

// Changes no state, unlike GapBefore: the last row stays the start of any later gap, and the
// jitter is not told.
Gap SampleRows::OpenGap(double end, const std::string& reason) const {
  Gap g;
  g.startMonotonic = last_ ? last_->time : 0;  // the run's start
  g.endMonotonic = end;
  g.startUtc = Utc(g.startMonotonic);
  g.endUtc = Utc(end);
  g.reason = reason;
  return g;
}

}  // namespace tavix::recording
