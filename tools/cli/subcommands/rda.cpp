// tavix rda: read an analog output back.
#include "cli/registry.h"
#include "cli/session.h"

namespace tavix::cli {

using host::kChannelRange;

namespace rda_subcommand {

struct Options {
  Connection conn;
  int channel = 0;
};

// The callback only declares options. The Session is built inside the returned lambda, once
// parsing has filled in conn and channel.
const Registrar kRegistered{
    "rda", "read an analog output back", [](CLI::App* cmd, Output* out) -> Run {
      auto o = std::make_shared<Options>();
      AddConnection(cmd, &o->conn, out);
      Number(cmd, "-c,--channel", &o->channel, "analog output channel",
             kChannelRange)
          ->capture_default_str();
      return [o, out] {
        Session s(o->conn);
        // Check gets the raw result together with the operation and the channel. A failed read
        // leaves here as a Failure, so Print below sees only a value that was read.
        const int v = s.Check(Tavix_RDA(s.handle(), o->channel),
                              service::Op::kRDA, OfChannel(o->channel));
        Print(*out, {{"channel", o->channel}, {"value", v}},
              Format("analog output %d: %d (%s)", o->channel, v,
                     Hex4(v).c_str()));
      };
    }};

}  // namespace rda_subcommand
}  // namespace tavix::cli
