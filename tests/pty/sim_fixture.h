// A simulated device on a port link of the test's own folder, opened through
// the library, and closed again after the test.
#pragma once

#include <optional>
#include <utility>

#include "port_fixture.h"
#include "sim/device.h"
#include "tavix.h"

namespace tavix::testing {

class SimDeviceTest : public PortDir {
 protected:
  static constexpr int kPort = 4;

  // Starts a device on COM4 and opens it. Padded replies end each read at
  // once instead of after the read timeouts; tests of timing turn that off.
  TavixPort Start(sim::Config cfg = {}, bool pad = true) {
    cfg.padReplies = pad;
    StartDevice(std::move(cfg));
    dev_->Link(dir(), kPort);
    handle_ = Tavix_ComIni(kPort, 115200);
    return handle_;
  }
  // Starts a device that the library does not open: the test talks to it
  // directly.
  sim::Device& StartDevice(sim::Config cfg) {
    dev_.emplace(std::move(cfg));
    return *dev_;
  }
  // Stops the device and starts it again on the same configuration.
  void Restart(sim::Config cfg) {
    Tavix_CloseCom(handle_);
    handle_ = TAVIX_NO_PORT;
    dev_.reset();
    ASSERT_NE(Start(std::move(cfg)), TAVIX_NO_PORT);
  }
  ~SimDeviceTest() override {
    if (handle_ != TAVIX_NO_PORT) Tavix_CloseCom(handle_);
  }
  sim::Device& dev() { return *dev_; }
  TavixPort h() const { return handle_; }

 private:
  std::optional<sim::Device> dev_;
  TavixPort handle_ = TAVIX_NO_PORT;
};

}  // namespace tavix::testing
