#include "session.h"

namespace tavix::cli {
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
    return [work, conn, out] { work(Session(*conn), *out); };
  };
}

Setup OnAnalogOutput(std::function<void(const Session& s, const AnalogOutput& a,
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
    return [work, o, out] { work(Session(o->conn), o->a, *out); };
  };
}

std::string Session::where() const { return Label(port_.target()); }

int Session::Check(int result, const char* what) const {
  if (result == TAVIX_ERR_LINK) {
    throw Failure{kExitNoReply,
                  std::string("no valid reply from the device on ") + where() +
                      " to the " + what +
                      " command: it did not answer in time or the reply "
                      "did not verify (check the cable, the power and "
                      "the baud rate)"};
  }
  if (result == TAVIX_ERR_REFUSED) {
    throw Failure{kExitRefused, std::string("the device on ") + where() +
                                    " refused the " + what + " command"};
  }
  return result;
}

int ReadInput(const Session& s, const service::AnalogChannel& in) {
  return s.Check(
      Tavix_AD(s.handle(), in.channel, in.setting, in.flag ? 1 : 0, in.count),
      "analog input");
}

}  // namespace tavix::cli
