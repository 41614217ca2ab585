/*
 * Collects subcommands during static construction and later builds the CLI11 command tree from
 * them. Each Registrar appends to one shared list; CommandLine walks a sorted copy, runs every
 * setup and keeps the returned work beside its CLI11 command. UnknownSubcommand reads only the raw
 * arguments, so it can run before parsing, whereas RunChosen needs a finished parse. The app must
 * outlive the CommandLine, which holds pointers to its commands.
 */
#include "cli/registry.h"

#include <algorithm>
#include <map>
#include <utility>

namespace tavix::cli {
namespace {

// Filled while static objects are constructed, before main() runs.
std::vector<Subcommand>& Registered() {
  // A function-local static is built on first use, so a Registrar in another source file cannot
  // reach the list before it exists.
  static std::vector<Subcommand> all;
  return all;
}

}  // namespace

Registrar::Registrar(std::string name, std::string help, Setup setup) {
  Registered().push_back({std::move(name), std::move(help), std::move(setup)});
}

std::vector<Subcommand> Subcommands() {
  std::vector<Subcommand> all = Registered();
  // A prefix sorts first, so "eeprom" precedes "eeprom dump"; the constructor relies on this to
  // find a parent already added.
  std::sort(
      all.begin(), all.end(),
      [](const Subcommand& a, const Subcommand& b) { return a.name < b.name; });
  return all;
}

CommandLine::CommandLine(CLI::App* app, Output* out) {
  std::map<std::string, CLI::App*> byName;
  for (const Subcommand& sub : Subcommands()) {
    const std::size_t space = sub.name.rfind(' ');
    // "eeprom dump" splits into parent "eeprom" and own name "dump". at() throws if the group was
    // never registered.
    CLI::App* parent =
        space == std::string::npos ? app : byName.at(sub.name.substr(0, space));
    const std::string own =
        space == std::string::npos ? sub.name : sub.name.substr(space + 1);
    CLI::App* cmd = parent->add_subcommand(own, sub.help);
    byName[sub.name] = cmd;
    names_.push_back(sub.name);
    if (sub.setup) {
      runs_.emplace_back(cmd, sub.setup(cmd, out));
    } else {
      cmd->require_subcommand(1);
    }
    // Read after the setup has run, since that is what may empty the group name.
    if (cmd->get_group().empty()) hidden_.insert(sub.name);
  }
}

std::string CommandLine::UnknownSubcommand(int argc, char** argv) const {
  std::string path;  // the subcommand named so far, "" or "eeprom"
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word.empty() || word[0] == '-') return "";  // options: CLI11's part
    const std::string name = path.empty() ? word : path + " " + word;
    bool known = false;
    bool group = false;
    std::string choices;
    for (const std::string& n : names_) {
      const std::size_t space = n.rfind(' ');
      const std::string parent =
          space == std::string::npos ? "" : n.substr(0, space);
      if (parent == path && hidden_.count(n) == 0) {
        choices += (choices.empty() ? "" : ", ") +
                   (space == std::string::npos ? n : n.substr(space + 1));
      }
      if (n == name) known = true;
      // The added space makes this a test for members: "da-load" does not turn "da" into a group.
      if (n.rfind(name + " ", 0) == 0) group = true;
    }
    if (!known) {
      return "unknown subcommand '" + name + "'; " +
             (path.empty() ? "the subcommands are: "
                           : "the subcommands of " + path + " are: ") +
             choices + " (see tavix " + path + (path.empty() ? "" : " ") +
             "--help)";
    }
    // Words after a subcommand without members are its own arguments, so checking stops here.
    if (!group) return "";
    path = name;
  }
  return "";
}

bool CommandLine::RunChosen() const {
  // A group that runs on its own ("ports") is parsed with its member
  // ("ports assign"); members come after their group, so the last parsed is
  // the one chosen.
  for (auto it = runs_.rbegin(); it != runs_.rend(); ++it) {
    if (it->first->parsed()) {
      it->second();
      return true;
    }
  }
  return false;
}

}  // namespace tavix::cli
