// tavix ad: one analog conversion, in millivolts too with a range.
#include "cli/registry.h"
#include "cli/session.h"

namespace tavix::cli {

using host::kChannelRange;

namespace ad_subcommand {

struct Options {
  Connection conn;
  service::AnalogChannel in;
};

void RunAd(const Options& o, const Output& out) {
  Session s(o.conn);
  const service::AnalogChannel& in = o.in;
  // A link failure or a refusal leaves by exception here, so nothing is printed for a conversion
  // that failed in either way.
  const int code = ReadInput(s, in);
  nlohmann::json j = {{"channel", in.channel}, {"code", code}};
  std::string human =
      Format("channel %d: code %d (%s)", in.channel, code, Hex4(code).c_str());
  if (in.range) {
    const int range = *in.range;
    const double mv = Tavix_ADV(range, code);
    j["range"] = range;
    j["millivolts"] = mv;
    human += Format(" = %.3f mV (range %d: %s)", mv, range, RangeName(range));
  }
  Print(out, j, human);
}

const Registrar kRegistered{
    "ad", "convert an analog input; with --range also in millivolts",
    [](CLI::App* cmd, Output* out) -> Run {
      // Shared with the Run below, since the parser writes into these options after the lambda has
      // returned.
      auto o = std::make_shared<Options>();
      AddConnection(cmd, &o->conn, out);
      Number(cmd, "-c,--channel", &o->in.channel, "analog input channel",
             kChannelRange)
          ->capture_default_str();
      AddConversion(cmd, &o->in);
      return [o, out] { RunAd(*o, *out); };
    }};

}  // namespace ad_subcommand
}  // namespace tavix::cli
