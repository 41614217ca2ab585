/*
 * Turns samples and gaps into tab-separated lines, and batches of such lines into rows for COPY.
 * SweepLine and GapLine write the same six leading fields through Head, and CopyRows splits the
 * lines again and repeats five of them before each value. Field keeps separators out of the names
 * on the way in, while backslashes are escaped only on the way out, so a spooled line holds them
 * as they are.
 */
#include "database/rows.h"

#include <cstdio>
#include <sstream>

namespace tavix::database {
namespace {

std::string Field(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

std::string Head(char kind, const Source& s, std::int64_t ns,
                 std::uint64_t seq) {
  return std::string(1, kind) + '\t' + Field(s.host) + '\t' + Field(s.device) +
         '\t' + Field(s.run) + '\t' + std::to_string(seq) + '\t' +
         std::to_string(ns);
}

// 17 significant digits are enough to read the same double back. The longest such text has 24
// characters, so it fits the buffer.
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// COPY's text format takes a backslash as an escape.
std::string Escaped(const std::string& field) {
  std::string out;
  for (char c : field) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// An empty field is kept, also after a last tab: "a\tb\t" gives three fields. The digital inputs
// need this, as their unit is empty and ends the line.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', from);
    fields.push_back(Escaped(line.substr(from, tab - from)));
    if (tab == std::string::npos) return fields;
    from = tab + 1;
  }
}

}  // namespace

std::string SweepLine(const Source& source,
                      const std::vector<host::InputChannel>& inputs,
                      const service::Sample& sample, std::int64_t ns,
                      std::uint64_t seq) {
  std::string values;
  const std::vector<host::InputReading> readings =
      host::ReadingsOf(inputs, sample.analog);
  // Bounded by both lists, so a sample with fewer readings than inputs gives a shorter line and no
  // read past the end.
  for (std::size_t i = 0; i < inputs.size() && i < readings.size(); ++i) {
    const host::InputReading& r = readings[i];
    if (!r.ok()) continue;
    values += '\t' + Field(inputs[i].name) + '\t';
    values += r.value ? Number(r.value->mean) + '\t' + Field(inputs[i].unit)
                      : std::to_string(r.code) + "\tcode";
  }
  // A negative value means that there are no digital inputs to store. The unit is left empty,
  // which COPY's text format reads as an empty string and not as null.
  if (sample.digital >= 0)
    values += "\tdi\t" + std::to_string(sample.digital) + "\t";
  if (values.empty()) return {};
  return Head('R', source, ns, seq) + values;
}

std::string GapLine(const Source& source, std::uint64_t samples,
                    std::int64_t ns, std::uint64_t seq,
                    const std::string& cause) {
  return Head('G', source, ns, seq) + '\t' + std::to_string(samples) + '\t' +
         Field(cause);
}

bool CopyRows(const std::string& batch, std::string* readings,
              std::string* gaps, std::string* error) {
  std::istringstream in(batch);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const std::vector<std::string> f = Split(line);
    // Six leading fields and then whole groups of three: 9 fields are one value, 12 are two, and
    // 10 or 11 are refused.
    const bool reading =
        f[0] == "R" && f.size() >= 9 && (f.size() - 6) % 3 == 0;
    const bool gap = f[0] == "G" && f.size() == 8;
    if (!reading && !gap) {
      *error = "a line that is no reading nor gap: " + line.substr(0, 80);
      // Rows of the lines before this one are already in the outputs, so a caller must not use
      // them after false.
      return false;
    }
    const std::string head =
        f[1] + '\t' + f[2] + '\t' + f[3] + '\t' + f[4] + '\t' + f[5] + '\t';
    if (gap) {
      *gaps += head + f[6] + '\t' + f[7] + '\n';
      continue;
    }
    // A line with ai0 and di has 12 fields: i is 6 and then 9, which gives two rows with the same
    // head.
    for (std::size_t i = 6; i + 2 < f.size(); i += 3) {
      *readings += head + f[i] + '\t' + f[i + 1] + '\t' + f[i + 2] + '\n';
    }
  }
  return true;
}

}  // namespace tavix::database
