// tavix ports: the machine's serial ports, without opening any.
#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "cli/options.h"
#include "cli/registry.h"
#include "host/port_list.h"

namespace tavix::cli {

using host::kExitError;
using host::ListedPort;
using host::ListPorts;
using host::PortAssignHelp;
using host::PortNumberingHelp;
using host::PortProblem;

namespace ports_subcommand {

struct Row {
  ListedPort port;
  std::string problem;  // the library's, "" for none
};

// Joins the notes that apply with "; ", in this fixed order, and gives "" when there are none. A
// console with a 16 ms timer reads "kernel console: never probed; latency timer 16 ms".
std::string Notes(const Row& r) {
  std::vector<std::string> notes;
  if (r.port.console) notes.push_back("kernel console: never probed");
  if (!r.problem.empty()) notes.push_back(r.problem);
  if (r.port.latency_timer_ms) {
    notes.push_back("latency timer " +
                    std::to_string(*r.port.latency_timer_ms) + " ms");
  }
  std::string text;
  for (const std::string& n : notes) text += (text.empty() ? "" : "; ") + n;
  return text;
}

// A missing port number, latency timer or problem becomes null instead of being left out, so each
// port's object has the same keys. The text fields are passed on even when empty.
nlohmann::json Json(const Row& r) {
  const ListedPort& p = r.port;
  return {{"path", p.path},
          {"com", p.com ? nlohmann::json(*p.com) : nlohmann::json()},
          {"by_id", p.by_id},
          {"by_path", p.by_path},
          {"description", p.description},
          {"vid", p.vid},
          {"pid", p.pid},
          {"manufacturer", p.manufacturer},
          {"product", p.product},
          {"serial", p.serial},
          {"location", p.location},
          {"kind", p.kind},
          {"console", p.console},
          {"latency_timer_ms", p.latency_timer_ms
                                   ? nlohmann::json(*p.latency_timer_ms)
                                   : nlohmann::json()},
          {"problem",
           r.problem.empty() ? nlohmann::json() : nlohmann::json(r.problem)}};
}

std::string Table(const std::vector<Row>& rows) {
  std::vector<std::vector<std::string>> cells = {
      {"PORT", "DEVICE", "KIND", "DESCRIPTION", "USB ID", "SERIAL", "NOTES"}};
  for (const Row& r : rows) {
    const ListedPort& p = r.port;
    cells.push_back({p.com ? "COM" + std::to_string(*p.com) : "-", p.path,
                     p.kind, p.description,
                     p.vid.empty() ? "-" : p.vid + ":" + p.pid,
                     p.serial.empty() ? "-" : p.serial, Notes(r)});
  }
  // Sized by the header, so a row must not have more cells than the header has; the loop below
  // indexes `width` by the row's own cells. A new column needs a change in both places.
  std::vector<std::size_t> width(cells[0].size(), 0);
  for (const auto& line : cells) {
    for (std::size_t i = 0; i < line.size(); ++i) {
      width[i] = std::max(width[i], line[i].size());
    }
  }
  std::string text;
  for (std::size_t row = 0; row < cells.size(); ++row) {
    std::string line;
    for (std::size_t i = 0; i < cells[row].size(); ++i) {
      line += cells[row][i];
      if (i + 1 < cells[row].size()) {
        // Pads to the column's width plus a gap of two: "COM3" in a column 6 wide gets 6 - 4 + 2 =
        // 4 spaces. The last cell gets none, and spaces left by an empty one are stripped
        // afterwards.
        line += std::string(width[i] - cells[row][i].size() + 2, ' ');
      }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
    // Row 0 is the header, so the port of line `row` is rows[row - 1]. Its by_id name goes on an
    // indented line below; by_path is used just when by_id is empty, and with neither there is no
    // extra line.
    if (row > 0 && !rows[row - 1].port.by_id.empty()) {
      text += "      " + rows[row - 1].port.by_id + "\n";
    } else if (row > 0 && !rows[row - 1].port.by_path.empty()) {
      text += "      " + rows[row - 1].port.by_path + "\n";
    }
  }
  return text;
}

void RunPorts(const Output& out) {
  std::vector<ListedPort> ports;
  try {
    ports = ListPorts();
  } catch (const std::runtime_error& e) {
    // A failed listing ends the command with an error, while a machine without ports is a normal
    // result and prints its own message.
    throw Failure{kExitError, e.what()};
  }
  std::vector<Row> rows;
  for (ListedPort& p : ports) {
    // `p` is moved from here, so the path and the console flag are read from `r` from now on.
    Row r{std::move(p), {}};
    // The console is never probed: what would keep it closed is moot.
    if (!r.port.console) r.problem = PortProblem(r.port.path);
    rows.push_back(std::move(r));
  }
  // An explicit array, so that no ports come out as [] and not as null.
  nlohmann::json list = nlohmann::json::array();
  for (const Row& r : rows) list.push_back(Json(r));
  // Both help texts follow even an empty table; the JSON carries the numbering text but not the
  // one on assigning.
  const std::string human =
      (rows.empty() ? std::string("no serial ports found\n") : Table(rows)) +
      "\n" + PortNumberingHelp() + "\n" + PortAssignHelp();
  Print(out, {{"ports", list}, {"numbering", PortNumberingHelp()}}, human);
}

const Registrar kRegistered{
    "ports",
    "list the machine's serial ports (without opening any), their port "
    "numbers and stable names",
    [](CLI::App* cmd, Output* out) -> Run {
      // Binds the output options without a connection, as no Session is opened here.
      AddOutput(cmd, out);
      return [out] { RunPorts(*out); };
    }};

}  // namespace ports_subcommand
}  // namespace tavix::cli
