// The subcommand registration: a subcommand registered in its own file is
// on the command line with its options, and runs when chosen.
#include "cli/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "cli/options.h"
#include "host/exit_codes.h"

namespace tavix::cli {

using host::ExitCodeInfo;
using host::ExitCodesBegin;
using host::ExitCodesEnd;
using host::ExitKind;
using host::ExitStatusHelp;
using host::Range;

namespace {

std::vector<std::string> gRan;

// Registered out of order on purpose: help lists them by name, and a
// group comes before its members.
const Registrar kMember{
    "zz-group member", "a nested one", [](CLI::App* cmd, Output* out) -> Run {
      auto v = std::make_shared<int>(0);
      Number(cmd, "-v,--value", v.get(), "a value", Range{0, 9});
      AddOutput(cmd, out);
      return [v, out] {
        gRan.push_back("member " + std::to_string(*v) +
                       (out->json ? " json" : ""));
      };
    }};
const Registrar kGroup{"zz-group", "a group", nullptr};
const Registrar kPlain{"aa-plain", "a plain one", [](CLI::App*, Output*) {
                         return [] { gRan.push_back("plain"); };
                       }};

struct Parsed {
  bool ran;
  Output out;
};

Parsed ParseAndRun(std::vector<std::string> args) {
  CLI::App app;
  Parsed p{false, {}};
  const CommandLine commands(&app, &p.out);
  std::vector<const char*> argv{"tavix"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  app.parse(static_cast<int>(argv.size()), argv.data());
  p.ran = commands.RunChosen();
  return p;
}

TEST(Registry, RegisteredSubcommandsAreOnTheCommandLine) {
  std::vector<std::string> names;
  for (const Subcommand& s : Subcommands()) names.push_back(s.name);
  const auto at = [&](const std::string& n) {
    return std::find(names.begin(), names.end(), n) - names.begin();
  };
  ASSERT_LT(at("zz-group"), at("zz-group member"));
  ASSERT_LT(at("aa-plain"), at("zz-group"));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

  gRan.clear();
  EXPECT_TRUE(ParseAndRun({"zz-group", "member", "-v", "7", "--json"}).ran);
  EXPECT_TRUE(ParseAndRun({"aa-plain"}).ran);
  EXPECT_EQ(gRan, (std::vector<std::string>{"member 7 json", "plain"}));

  // A group runs nothing itself and needs one of its members; a member's
  // options are its own.
  EXPECT_THROW(ParseAndRun({"zz-group"}), CLI::ParseError);
  EXPECT_THROW(ParseAndRun({"aa-plain", "-v", "1"}), CLI::ParseError);
  EXPECT_THROW(ParseAndRun({"zz-group", "member", "-v", "10"}),
               CLI::ParseError);
}

TEST(ExitCodes, HelpListsEachStatusOnceInOrder) {
  const std::string help = ExitStatusHelp();
  std::set<std::string> kinds;
  int previous = -1;
  std::size_t from = 0;
  for (const ExitCodeInfo* e = ExitCodesBegin(); e != ExitCodesEnd(); ++e) {
    EXPECT_GT(e->code, previous);
    previous = e->code;
    EXPECT_TRUE(kinds.insert(e->kind).second) << e->kind;
    EXPECT_EQ(ExitKind(e->code), std::string(e->kind));
    const std::string item = std::to_string(e->code) + " " + e->meaning;
    const std::size_t at = help.find(item, from);
    ASSERT_NE(at, std::string::npos) << item << " in " << help;
    from = at + item.size();
  }
}

}  // namespace
}  // namespace tavix::cli
