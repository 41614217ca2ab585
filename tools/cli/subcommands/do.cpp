// tavix do: set the digital outputs, all at once (VALUE) or bit by bit
// (--set/--clear, from the device's read-back).
#include <set>
#include <string_view>

#include "cli/registry.h"
#include "cli/session.h"
#include "host/channels.h"
#include "host/number.h"

namespace tavix::cli {

using host::kDigitalOutputBits;
using host::kExitUsage;
using host::kOutputsRange;
using host::NoNumberText;
using host::ParseNumber;

namespace do_subcommand {

struct Options {
  Connection conn;
  // Empty means that no VALUE was given, which has to stay distinct from a given 0.
  std::optional<int> value;
  std::vector<int> set;
  std::vector<int> clear;
};

// A bit option's text: a number from 0 to 7, named as a bit when it is not.
const CLI::Validator& OutputBit() {
  static const CLI::Validator bit(
      [](std::string& s) {
        // A negative bit is a bit still, though no number's text has a sign.
        const bool negative = s.size() > 1 && s[0] == '-';
        // The sign is cut off before parsing and put back afterwards, so "-3" is reported as bit
        // -3 out of range and not as text that is no number.
        std::optional<long long> n =
            ParseNumber(negative ? std::string_view(s).substr(1) : s);
        if (!n) return NoNumberText(s);
        if (negative) n = -*n;
        if (*n < 0 || *n >= kDigitalOutputBits) {
          return "bit " + std::to_string(*n) +
                 " is not a digital output (they are bits 0 to " +
                 std::to_string(kDigitalOutputBits - 1) + ")";
        }
        // The option uses this as a transform, so the text is replaced by plain decimal for the
        // parser's own conversion to int. The empty string returned next means that the value is
        // accepted.
        s = std::to_string(*n);
        return std::string();
      },
      "BIT", "");
  return bit;
}

// Bits 0 and 3 give 1 | 8 = 0x09; a bit listed twice changes nothing. The shift relies on
// OutputBit having limited each number to the output bits.
int Mask(const std::vector<int>& bits) {
  int mask = 0;
  for (const int b : bits) mask |= 1 << b;
  return mask;
}

void RunDo(const Options& o, const Output& out) {
  const int set = Mask(o.set);
  const int clear = Mask(o.clear);
  // Runs before the port opens, so contradictory options cause no device traffic. The lowest bit
  // in conflict is the one named.
  for (int b = 0; b < kDigitalOutputBits; ++b) {
    if ((set & clear & (1 << b)) != 0) {
      throw Failure{kExitUsage, "bit " + std::to_string(b) +
                                    " is both in --set and in --clear"};
    }
  }
  Session s(o.conn);
  nlohmann::json j;
  int value = 0;
  std::string was;
  if (o.value) {
    value = *o.value;
  } else {
    const int outputMask = (1 << kDigitalOutputBits) - 1;
    // The mask goes on after Check. Masked first, an error result of -1 would become 0xFF and pass
    // for a valid read-back.
    const int before =
        s.Check(Tavix_RDO(s.handle()), service::Op::kRDO) & outputMask;
    // With 0x05 read back, --set 3 and --clear 0 give (0x05 | 0x08) & ~0x01 = 0x0C.
    value = (before | set) & ~clear;
    j["previous"] = before;
    was = Format(", were 0x%02X", static_cast<unsigned>(before));
  }
  s.Check(Tavix_DO(s.handle(), value), service::Op::kDO);
  j["value"] = value;
  Print(out, j,
        Format("digital outputs set to 0x%02X (%s)%s",
               static_cast<unsigned>(value), Bits(value, 8).c_str(),
               was.c_str()));
}

const Registrar kRegistered{
    "do",
    "set the digital outputs: all 8 bits at once, or --set and --clear "
    "single bits, the others as the device reads them back",
    [](CLI::App* cmd, Output* out) -> Run {
      auto o = std::make_shared<Options>();
      AddConnection(cmd, &o->conn, out);
      CLI::Option* value = Number(cmd, "value", &o->value,
                                  "output bits (8 bits)", kOutputsRange);
      // One argument per --set keeps a vector option from swallowing the words after it; several
      // bits need a comma or a repeated option.
      CLI::Option* set =
          cmd->add_option("--set", o->set,
                          "bits to switch on (0 to 7; repeatable, or "
                          "0,3): read back, changed, written")
              ->transform(OutputBit())
              ->delimiter(',')
              ->allow_extra_args(false);
      CLI::Option* clear =
          cmd->add_option("--clear", o->clear, "bits to switch off, as --set")
              ->transform(OutputBit())
              ->delimiter(',')
              ->allow_extra_args(false);
      // The parser refuses VALUE together with either option, so RunDo can ignore the masks when a
      // value is present. --set and --clear may still be combined.
      value->excludes(set)->excludes(clear);
      return [o, out] {
        if (!o->value && o->set.empty() && o->clear.empty()) {
          throw Failure{kExitUsage,
                        "do needs the outputs' VALUE, or --set/--clear BIT"};
        }
        RunDo(*o, *out);
      };
    }};

}  // namespace do_subcommand
}  // namespace tavix::cli
