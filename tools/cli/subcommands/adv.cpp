// tavix adv: an input code in millivolts, without a device.
#include "cli/registry.h"
#include "cli/session.h"

namespace tavix::cli {

using host::kCodeRange;
using host::kRangeRange;

namespace adv_subcommand {

struct Options {
  int range = 0;
  int code = 0;
};

const Registrar kRegistered{
    "adv", "convert an input code into millivolts (no device needed)",
    [](CLI::App* cmd, Output* out) -> Run {
      auto o = std::make_shared<Options>();
      Number(cmd, "-r,--range", &o->range,
             "input range: 0: 0..5 V, 1: 0..10 V, 2: -5..+5 V, 3: -10..+10 V",
             kRangeRange)
          ->capture_default_str();
      // No dash in the name makes this a positional argument. It must be given, while the range
      // falls back to 0.
      Number(cmd, "code", &o->code, "input code from 'tavix ad'", kCodeRange)
          ->required();
      AddOutput(cmd, out);
      return [o, out] {
        // The same library call that `tavix ad --range` makes. It takes a range and a code but no
        // port handle, which is why this command binds output options alone and opens no Session.
        const double mv = Tavix_ADV(o->range, o->code);
        Print(*out,
              {{"range", o->range}, {"code", o->code}, {"millivolts", mv}},
              Format("%.3f mV (code %d, range %d: %s)", mv, o->code, o->range,
                     RangeName(o->range)));
      };
    }};

}  // namespace adv_subcommand
}  // namespace tavix::cli
