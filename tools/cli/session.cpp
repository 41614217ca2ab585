/*
 * Opens the port that a subcommand's connection options name and turns the error results of device
 * calls into Failures with exit codes. OnPort and OnAnalogOutput wrap a piece of work in a Setup:
 * the options are bound while the command is set up, and the Run it returns opens a Session just
 * for that one call of the work. The work passes its device results through Check before it uses
 * them.
 */
#include "cli/session.h"

namespace tavix::cli {

using host::kExitNoReply;
using host::kExitOpen;
using host::kExitRefused;
using host::Open;
using host::OpenError;
using host::OpenPort;

namespace {

OpenPort OpenOrFail(const Connection& c) {
  try {
    return Open(c.port, c.device, c.baud);
  } catch (const OpenError& e) {
    // The reason names the device path; a port number goes in front.
    throw Failure{kExitOpen,
                  c.device.empty() ? "port " + std::to_string(e.target.port) +
                                         ": " + e.reason
                                   : e.reason,
                  {{"path", e.target.path}}};
  }
}

}  // namespace

Session::Session(const Connection& c) : port_(OpenOrFail(c)) {}

Setup OnPort(std::function<void(const Session& s, const Output& out)> work) {
  return [work](CLI::App* cmd, Output* out) -> Run {
    auto conn = std::make_shared<Connection>();
    AddConnection(cmd, conn.get(), out);
    // The Run shares ownership of `conn`, because the option parser fills it through the raw
    // pointer after this setup has returned. `out` is a plain pointer and must outlive the Run.
    return [work, conn, out] { work(Session(*conn), *out); };
  };
}

Setup OnAnalogOutput(std::function<void(const Session& s, const OutputWrite& w,
                                        const Output& out)>
                         work) {
  struct Options {
    Connection conn;
    AnalogOutput a;
  };
  return [work](CLI::App* cmd, Output* out) -> Run {
    auto o = std::make_shared<Options>();
    AddConnection(cmd, &o->conn, out);
    AddAnalogOutput(cmd, &o->a);
    return [work, o, out] {
      // A statement of its own: inside the call below, C++ would leave open whether the port or
      // the output is dealt with first.
      const OutputWrite w = ResolveOutput(o->a);
      work(Session(o->conn), w, *out);
    };
  };
}

void PrintOutputWrite(const OutputWrite& w, const char* done,
                      const std::string& after, const Output& out) {
  nlohmann::json j = {{"channel", w.channel}, {"value", w.raw}};
  std::string text = DescribeWrite(w) + " " + done + " " +
                     std::to_string(w.raw) + " (" + Hex4(w.raw) + ")";
  if (!w.name.empty()) j["name"] = w.name;
  if (w.asked) {
    j["asked"] = *w.asked;
    j["unit"] = w.unit;
    text += Format(" for %g %s", *w.asked, w.unit.c_str());
  }
  Print(out, j, text + after);
}

std::string Session::where() const { return Label(port_.target()); }

// Just the two codes tested here throw; any other result, another negative one included, comes
// back unchanged. `of` is appended as it stands, so it brings its own leading space.
int Session::Check(int result, service::Op op, const std::string& of) const {
  const std::string what = service::SpecOf(op).what + of;
  if (result == TAVIX_ERR_LINK) {
    throw Failure{kExitNoReply,
                  std::string("no valid reply from the device on ") + where() +
                      " to " + what +
                      ": it did not answer in time or the reply "
                      "did not verify (check the cable, the power and "
                      "the baud rate)"};
  }
  if (result == TAVIX_ERR_REFUSED) {
    throw Failure{kExitRefused,
                  "the device on " + where() + " refused " + what};
  }
  return result;
}

std::string OfChannel(int channel) {
  return " of channel " + std::to_string(channel);
}

std::string AtAddress(int address) {
  return " at address " + std::to_string(address);
}

// The range in `in` plays no part here; turning the code into millivolts is left to the caller, as
// in RunAd.
int ReadInput(const Session& s, const service::AnalogChannel& in) {
  return s.Check(
      Tavix_AD(s.handle(), in.channel, in.setting, in.flag ? 1 : 0, in.count),
      service::Op::kAD, OfChannel(in.channel));
}

}  // namespace tavix::cli
