// A device's readings as the lines the database writer spools: one line
// per sweep (or per gap), tab-separated, which the store turns into one row
// per value of `readings` (or one of `gaps`):
//   R host device run seq ns (channel value unit)...
//   G host device run seq ns samples cause
// A failed reading is left out; a sweep of failures gives no line. Tabs
// and newlines in a name become spaces: they separate the fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/channels.h"
#include "service/history.h"

namespace tavix::database {

// Whose readings: the same for every line of one device's run.
struct Source {
  std::string host;
  std::string device;
  std::string run;  // one per logger start per device
};

// `inputs` named as the log's columns are; `di` for the digital inputs. An
// input without a range is stored as its code, unit "code".
std::string SweepLine(const Source& source,
                      const std::vector<host::InputChannel>& inputs,
                      const service::Sample& sample, std::int64_t ns,
                      std::uint64_t seq);

std::string GapLine(const Source& source, std::uint64_t samples,
                    std::int64_t ns, std::uint64_t seq,
                    const std::string& cause);

// The rows of a batch of lines as COPY's text format: `readings` gets
// host device run seq ns channel value unit, `gaps` host device run seq ns
// samples cause. Returns false (and `error`) on a line that is neither.
bool CopyRows(const std::string& batch, std::string* readings,
              std::string* gaps, std::string* error);

}  // namespace tavix::database
