// tavix: the command-line tool over the Tavix library's public functions.
// The subcommands register themselves (registry.h); main() builds the
// command line from them, parses it and runs the one chosen.
#include <CLI/CLI.hpp>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "cli/output.h"
#include "cli/registry.h"
#include "host/console.h"
#include "host/exit_codes.h"
#include "tavix.h"

namespace tavix::cli::program {

using host::Error;
using host::ExitKind;
using host::ExitStatusHelp;
using host::kExitError;
using host::kExitOk;
using host::kExitUsage;

std::string Footer() {
  std::string text =
      "Numbers are decimal or 0x-prefixed hexadecimal.\n" + ExitStatusHelp();
  // Set by the build; an empty text leaves the sentence out.
  const std::string leftOut = TAVIX_LEFT_OUT_FRONT_ENDS;
  if (!leftOut.empty()) text += "\nLeft out of this build: " + leftOut + ".";
  return text;
}

// Whether --json is on the command line (before a "--"), for failures found
// before the command line is parsed through.
bool JsonAsked(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // After "--" the words are plain arguments, so a "--json" there does not count.
    if (std::strcmp(argv[i], "--") == 0) return false;
    if (std::strcmp(argv[i], "--json") == 0) return true;
  }
  return false;
}

// Reports a failure and returns its exit status. The message goes to stderr in either case, the
// JSON object to stdout. Flushing stdout first keeps results already printed ahead of the message
// when both streams go to the same place.
int Fail(const Failure& f, bool json) {
  std::cout.flush();
  std::cerr << "tavix: " << f.message << '\n';
  if (json) {
    nlohmann::json j = f.details;
    // Set after the details are copied, so these three keys win over details of the same name.
    j["error"] = ExitKind(f.exitCode);
    j["message"] = f.message;
    j["exit_code"] = f.exitCode;
    std::cout << Dump(j) << '\n';
  }
  FinishStdout();
  return f.exitCode;
}

int Main(int argc, char** argv) {
  CLI::App app{
      "tavix: talk to a Tavix data-acquisition device on a serial port."};
  app.name("tavix");
  app.footer(Footer());
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("tavix ") + Tavix_Version(),
                       "print the version and exit");

  // The commands hold a pointer to this, so it has to live until RunChosen() is done.
  Output out;
  const CommandLine commands(&app, &out);
  // Used for failures up to and including parsing, when out.json may not be set yet; later ones go
  // by out.json.
  const bool json = JsonAsked(argc, argv);

  try {
    // Comes before parse() so that a mistyped subcommand gets this message instead of the parser's
    // own.
    const std::string unknown = commands.UnknownSubcommand(argc, argv);
    if (!unknown.empty()) return Fail({kExitUsage, unknown}, json);
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // CLI11 reports --help and --version by throwing, and exit() prints their text. Their types
    // derive from ParseError, so these handlers must stay ahead of the one for it, or asking for
    // help would end as a usage error.
    app.exit(e);
    return FinishStdout() ? kExitOk : kExitError;
  } catch (const CLI::CallForAllHelp& e) {
    app.exit(e);
    return FinishStdout() ? kExitOk : kExitError;
  } catch (const CLI::CallForVersion& e) {
    app.exit(e);
    return FinishStdout() ? kExitOk : kExitError;
  } catch (const CLI::ParseError& e) {
    app.exit(e, std::cerr, std::cerr);
    if (json) {
      std::cout << Dump({{"error", ExitKind(kExitUsage)},
                         {"message", e.what()},
                         {"exit_code", kExitUsage}})
                << '\n';
    }
    FinishStdout();
    return kExitUsage;
  }

  try {
    commands.RunChosen();
    // Inside the try, so that a failure it throws is reported like one of the command's own.
    CheckStdout();
  } catch (const Failure& f) {
    return Fail(f, out.json);
  } catch (const Error& e) {
    return Fail({e.exitCode, e.message}, out.json);
  } catch (const std::exception& e) {
    return Fail({kExitError, e.what()}, out.json);
  }
  // A command that succeeded still ends in kExitError when its output could not be finished.
  return FinishStdout() ? kExitOk : kExitError;
}

}  // namespace tavix::cli::program

int main(int argc, char** argv) {
  tavix::host::HoldClosedStandardStreams();
  return tavix::cli::program::Main(argc, argv);
}
