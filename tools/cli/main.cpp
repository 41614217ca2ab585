// tavix: the command-line tool over the Tavix library's public functions.
// The subcommands register themselves (registry.h); main() builds the
// command line from them, parses it and runs the one chosen.
#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

#include "exit_codes.h"
#include "output.h"
#include "registry.h"

namespace {

using namespace tavix::cli;

std::string Footer() {
  return "Numbers are decimal or 0x-prefixed hexadecimal.\n" + ExitStatusHelp();
}

void Fail(const Failure& f, const Output& out) {
  std::cout.flush();
  std::cerr << "tavix: " << f.message << '\n';
  if (out.json) {
    nlohmann::json j = f.details;
    j["error"] = ExitKind(f.exitCode);
    j["message"] = f.message;
    j["exit_code"] = f.exitCode;
    std::cout << j.dump() << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "tavix: talk to a Tavix data-acquisition device on a serial port."};
  app.name("tavix");
  app.footer(Footer());
  app.require_subcommand(1);

  Output out;
  const CommandLine commands(&app, &out);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }

  try {
    commands.RunChosen();
  } catch (const Failure& f) {
    Fail(f, out);
    return f.exitCode;
  } catch (const std::exception& e) {
    std::cerr << "tavix: " << e.what() << '\n';
    return kExitError;
  }
  return kExitOk;
}
