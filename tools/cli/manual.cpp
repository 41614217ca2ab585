/*
 * Builds the man page as one roff string by walking the CLI11 command tree, so that subcommands,
 * options and defaults come from the same definitions the parser uses. ManualPage writes the
 * page's sections in order and calls Section for each visible subcommand; Section collects the
 * options and members, formats each option with Entry and calls itself for nested subcommands.
 * Environment, exit statuses and files come from tables. Text from the tree and the tables goes
 * through Roff, while roff requests and font changes are written around it already escaped.
 */
#include "cli/manual.h"

#include <algorithm>
#include <vector>

#include "cli/port_assign.h"
#include "host/doc_path.h"
#include "host/exit_codes.h"

namespace tavix::cli {

using host::DocPath;
using host::ExitCodeInfo;
using host::ExitCodesBegin;
using host::ExitCodesEnd;

namespace {

// What the tool reads from its environment: the library's port naming and
// the front ends' own. The tool's test checks that every variable the
// sources read is here.
struct Variable {
  const char* name;
  const char* meaning;
};
// Printed in this order, and some rows lean on the one before: the password "goes with" the user
// name above it, and HOME's "else" follows XDG_DATA_HOME.
constexpr Variable kEnvironment[] = {
    {"TAVIX_PORT_DIR",
     "a folder of links COMn: port number n opens the link COMn there "
     "instead of /dev/tavix/COMn or /dev/ttyS(n-1) (the library's own "
     "naming)"},
    {"TAVIX_SYSFS_ROOT",
     "the tree read in place of /sys for the port list and the port naming "
     "(tests, containers)"},
    {"TAVIX_DEV_ROOT",
     "the tree read in place of /dev, also where ports assign makes "
     "tavix/COMn"},
    {kRulesDirVariable,
     "udev's own rules folder where it is not /etc/udev/rules.d: ports "
     "assign writes its rule there and has udevadm reload it"},
    {"TAVIX_MQTT_USERNAME",
     "the user name bridge and log --broker give the broker when no "
     "--credentials file is named"},
    {"TAVIX_MQTT_PASSWORD", "the password that goes with it"},
    {"XDG_DATA_HOME",
     "panel: recordings go to $XDG_DATA_HOME/tavix/recordings unless "
     "--record-dir names a folder"},
    {"HOME", "panel: else to ~/.local/share/tavix/recordings"},
};

// Text as roff shows it: backslashes and hyphens escaped, no line that
// starts with a control character.
std::string Roff(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      // A bare hyphen may be set as a typographic one; the escaped form stays a minus sign that
      // can be searched for and copied as part of an option.
      out += "\\-";
    } else {
      out += c;
    }
  }
  // "\&" is a zero-width character that keeps roff from taking the line as a request: ".5" becomes
  // "\&.5". It is added after the loop, which would otherwise escape its backslash.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

// "INT in [0 - 255]" of "INT:INT in [0 - 255]", "FILE" of "TEXT:FILE".
std::string TypeName(const CLI::Option& opt) {
  const std::string t = opt.get_type_name();
  // Without a colon the whole type name is used.
  const std::size_t colon = t.rfind(':');
  return colon == std::string::npos ? t : t.substr(colon + 1);
}

// CLI11 leaves whatever has an empty group name out of its help; the page follows the same rule.
bool Hidden(const CLI::App& app) { return app.get_group().empty(); }

// The option groups of `cmd` (CLI11 keeps them as nameless subcommands).
std::vector<const CLI::App*> Groups(const CLI::App& cmd) {
  return cmd.get_subcommands(
      [](const CLI::App* a) { return a->get_name().empty(); });
}

std::vector<const CLI::App*> Members(const CLI::App& cmd) {
  // Nameless ones are option groups, whose options the Options function folds into those of the
  // command itself.
  std::vector<const CLI::App*> members = cmd.get_subcommands(
      [](const CLI::App* a) { return !a->get_name().empty() && !Hidden(*a); });
  // Sorted, so the page does not depend on the order in which the subcommands registered.
  std::sort(members.begin(), members.end(),
            [](const CLI::App* a, const CLI::App* b) {
              return a->get_name() < b->get_name();
            });
  return members;
}

// Appends to both lists without clearing them, which is what lets the call for each option group
// add to its parent's. A command's own options come before those of its groups.
void Options(const CLI::App& cmd, std::vector<const CLI::Option*>* named,
             std::vector<const CLI::Option*>* positionals) {
  for (const CLI::Option* opt : cmd.get_options()) {
    // Hidden options are left out, and so is the help option, which would otherwise repeat in
    // every section.
    if (opt->get_group().empty() || opt == cmd.get_help_ptr()) continue;
    (opt->nonpositional() ? named : positionals)->push_back(opt);
  }
  for (const CLI::App* group : Groups(cmd)) Options(*group, named, positionals);
}

std::string Entry(const CLI::Option& opt, bool positional) {
  // A positional is shown by its bare name, any other option by all its names, short and long.
  std::string head =
      positional ? opt.get_name(true) : opt.get_name(false, true);
  // A flag takes no value and has type size 0, so no type follows its name.
  if (!positional && opt.get_type_size() != 0) head += " " + TypeName(opt);
  std::string text = "\\fB" + Roff(head) + "\\fR";
  std::string about = opt.get_description();
  if (!opt.get_default_str().empty()) {
    // Joined on before Roff, so that a default such as -1 is escaped too.
    about += " (default " + opt.get_default_str() + ")";
  }
  return ".TP\n" + text + "\n" + Roff(about) + "\n";
}

// Appends the section for `cmd` and then those of its members. `path` is the words typed after
// "tavix", such as "ports assign"; the headings all have the same level, so the path alone shows
// the nesting.
void Section(const CLI::App& cmd, const std::string& path, std::string* page) {
  std::vector<const CLI::Option*> named;
  std::vector<const CLI::Option*> positionals;
  Options(cmd, &named, &positionals);
  const std::vector<const CLI::App*> members = Members(cmd);
  std::string usage = "tavix " + path;
  if (!named.empty()) usage += " [OPTIONS]";
  for (const CLI::Option* p : positionals) {
    // A required FILE shows as " FILE", an optional one as " [FILE]".
    usage += p->get_required() ? " " + p->get_name(true)
                               : " [" + p->get_name(true) + "]";
  }
  if (!members.empty()) usage += " SUBCOMMAND";
  *page += ".SS \"" + Roff("tavix " + path) + "\"\n";
  *page +=
      "\\fB" + Roff(usage) + "\\fR\n.PP\n" + Roff(cmd.get_description()) + "\n";
  // Positionals come first, in the order they are typed on the command line.
  for (const CLI::Option* p : positionals) *page += Entry(*p, true);
  for (const CLI::Option* o : named) *page += Entry(*o, false);
  for (const CLI::App* m : members) {
    Section(*m, path + " " + m->get_name(), page);
  }
}

}  // namespace

std::string ManualPage(const CLI::App& root, const std::string& version) {
  std::string page =
      ".TH TAVIX 1 \"\" \"tavix " + Roff(version) + "\" \"User Commands\"\n";
  page += ".SH NAME\ntavix \\- talk to a Tavix data\\-acquisition device\n";
  page +=
      ".SH SYNOPSIS\n\\fBtavix\\fR \\fISUBCOMMAND\\fR [\\fIOPTIONS\\fR]"
      "\n.br\n\\fBtavix\\fR \\fB\\-\\-help\\fR | \\fB\\-\\-version\\fR\n";
  page += ".SH DESCRIPTION\n" + Roff(root.get_description()) + "\n.PP\n" +
          Roff(
              "Each subcommand runs one device operation through the "
              "library's public functions, or serves the devices (panel, "
              "bridge, modbus, log). Every device subcommand takes "
              "exactly one of --port N and --device PATH; --json prints "
              "the result, or the failure, as JSON. tavix SUBCOMMAND "
              "--help lists the same options as this page.") +
          "\n.PP\n" + Roff("Numbers are decimal or 0x-prefixed hexadecimal.") +
          "\n";
  page += ".SH SUBCOMMANDS\n";
  // Starts at the root's members, so the root gets no section; its --help and --version stand in
  // the synopsis.
  for (const CLI::App* m : Members(root)) Section(*m, m->get_name(), &page);
  page += ".SH ENVIRONMENT\n";
  for (const Variable& v : kEnvironment) {
    page += ".TP\n.B " + Roff(v.name) + "\n" + Roff(v.meaning) + "\n";
  }
  page += ".SH EXIT STATUS\n";
  // ExitCodesEnd() is one past the last entry and is not read.
  for (const ExitCodeInfo* e = ExitCodesBegin(); e != ExitCodesEnd(); ++e) {
    page += ".TP\n.B " + std::to_string(e->code) + "\n" + Roff(e->meaning) +
            " (" + Roff(e->kind) + " in JSON)\n";
  }
  page += ".SH FILES\n";
  // The real name for port 1 is made and its number replaced by n, so the page follows
  // RuleFileName. That name must contain "COM1": otherwise find() gives npos and replace() throws
  // std::out_of_range.
  std::string rule = RuleFileName(1);
  rule.replace(rule.find("COM1"), 4, "COMn");
  const std::pair<std::string, std::string> files[] = {
      {"/dev/tavix/COMn",
       "the link to the adapter that port number n opens, made by ports "
       "assign and by its udev rule"},
      {std::string(kSystemRulesDir) + "/" + rule,
       "the udev rule of ports assign for port number n"},
      {DocPath(""),
       "the documentation: cli.md (the tool), channels.md (the channel "
       "file), panel.md, bridge.md, modbus.md, log.md, simulator.md"},
  };
  for (const auto& [path, meaning] : files) {
    page += ".TP\n.I " + Roff(path) + "\n" + Roff(meaning) + "\n";
  }
  page += ".SH SEE ALSO\n\\fBtavix\\-sim\\fR(1), \\fBudev\\fR(7)\n";
  return page;
}

}  // namespace tavix::cli
