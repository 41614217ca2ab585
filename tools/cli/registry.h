// The tool's subcommands, each registered from its own file.
//
// To add a subcommand, add one file tools/cli/subcommands/<name>.cpp (the
// build picks up every file there) holding, in a namespace named after the
// file (`<name>_subcommand`: the build makes the files one source):
//
//   struct Options { Connection conn; int value = 0; };
//   const Registrar kRegistered{
//       "name", "one line of help",
//       [](CLI::App* cmd, Output* out) -> Run {
//         auto o = std::make_shared<Options>();
//         AddConnection(cmd, &o->conn, out);     // options: options.h
//         Number(cmd, "value", &o->value, "what it is", kValueRange)
//             ->required();
//         return [o, out] { /* the work; throw Failure to fail */ };
//       }};
//
// One that takes only the connection options passes OnPort(work) as its
// setup (session.h). A nested subcommand's name is its path, "eeprom
// dump"; its group ("eeprom") is registered with a null setup. A setup
// that calls cmd->group("") hides its subcommand from the help and from
// the list an unknown subcommand's message gives. Help lists
// subcommands in name order; the exit statuses are in exit_codes.cpp.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/output.h"

namespace tavix::cli {

// What runs when the subcommand is chosen; it throws Failure to fail.
using Run = std::function<void()>;

// Adds the subcommand's options to `cmd` and returns its work. `out` is the
// tool's output settings, shared by every subcommand (one runs per call).
using Setup = std::function<Run(CLI::App* cmd, Output* out)>;

struct Subcommand {
  std::string name;  // "info", or "eeprom dump" for a nested one
  std::string help;
  Setup setup;  // null for a group that only holds subcommands
};

// Registers a subcommand at program start (a namespace-scope constant).
struct Registrar {
  Registrar(std::string name, std::string help, Setup setup);
};

// Every registered subcommand, ordered by name (a group before its members).
std::vector<Subcommand> Subcommands();

// The registered subcommands added to `app`, each with its work.
class CommandLine {
 public:
  CommandLine(CLI::App* app, Output* out);
  // Runs the subcommand that app.parse() chose; false when none was.
  bool RunChosen() const;
  // The message for a command line whose first word, or the word after a
  // group, names no subcommand ("unknown subcommand 'frob' ..."); empty
  // when every such word is known.
  std::string UnknownSubcommand(int argc, char** argv) const;

 private:
  std::vector<std::pair<CLI::App*, Run>> runs_;
  std::vector<std::string> names_;  // every subcommand's full name
  std::set<std::string> hidden_;    // those its setup hid from the help
};

}  // namespace tavix::cli
