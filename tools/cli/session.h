// An open port for a subcommand, and the failures its results stand for.
#pragma once

#include <functional>
#include <string>

#include "options.h"
#include "port.h"
#include "registry.h"
#include "tavix.h"

namespace tavix::cli {

class Session {
 public:
  // Opens the connection's port, or throws the open Failure.
  explicit Session(const Connection& c);

  TavixPort handle() const { return port_.handle(); }
  // The device's label: "port 3 (/dev/ttyS2)" or the device path.
  std::string where() const;

  // Passes a device function's result through, or throws the failure that
  // -1 and -2 stand for. `what` names the command in messages.
  int Check(int result, const char* what) const;

 private:
  OpenPort port_;
};

// The setup of a subcommand that takes the connection options alone and
// does `work` on the port they open (info, di, cal, ...).
Setup OnPort(std::function<void(const Session& s, const Output& out)> work);

// The same with an analog output's options too (da, da-load).
Setup OnAnalogOutput(std::function<void(const Session& s, const AnalogOutput& a,
                                        const Output& out)>
                         work);

// One conversion of `in`, checked.
int ReadInput(const Session& s, const service::AnalogChannel& in);

}  // namespace tavix::cli
