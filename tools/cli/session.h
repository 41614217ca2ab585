// An open port for a subcommand, and the failures its results stand for.
#pragma once

#include <functional>
#include <string>

#include "cli/options.h"
#include "cli/registry.h"
#include "host/port.h"
#include "service/operations.h"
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
  // -1 and -2 stand for. The message names the operation in the words of
  // the operations table and what it was asked of, `of` (OfChannel(20)).
  int Check(int result, service::Op op, const std::string& of = {}) const;

 private:
  host::OpenPort port_;
};

// The setup of a subcommand that takes the connection options alone and
// does `work` on the port they open (info, di, cal, ...).
Setup OnPort(std::function<void(const Session& s, const Output& out)> work);

// The same with an analog output's options too (da, da-load): the work is
// given the write they come to, made before the port opens.
Setup OnAnalogOutput(std::function<void(const Session& s, const OutputWrite& w,
                                        const Output& out)>
                         work);

// The JSON and text of an analog output written (or loaded): its channel,
// raw value, and the value asked in its unit; `done` says what was done
// ("set to", "loaded with").
void PrintOutputWrite(const OutputWrite& w, const char* done,
                      const std::string& after, const Output& out);

// " of channel 20", " at address 16": what an operation was asked of.
std::string OfChannel(int channel);
std::string AtAddress(int address);

// One conversion of `in`, checked.
int ReadInput(const Session& s, const service::AnalogChannel& in);

}  // namespace tavix::cli
