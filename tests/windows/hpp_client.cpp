// tavix.hpp on Tavix.dll, linked with its import library: a C++ program
// opens a simulated device through tavix::Port, by number and by name, finds
// it in tavix::ports() and meets the failures as exceptions, on the DLL's
// calling convention.
//
//   tavix_hpp_client PORT DEVICE_ID MISSING_PORT
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tavix.hpp>

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    ++failures;
    std::fprintf(stderr, "  FAILED %s\n", what);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tavix_hpp_client PORT DEVICE_ID MISSING\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int id = static_cast<int>(std::strtol(argv[2], nullptr, 0));
  const int missing = std::atoi(argv[3]);

  Check(tavix::version() == Tavix_Version(), "version()");
  Check(tavix::adv(3, 32768) == 0.30517578125, "adv(3, 32768)");
  try {
    tavix::Port device(port, 9600);
    Check(device.info().device_id == id, "info().device_id");
    device.eep_wr(0x0321, 0xBEEF);
    Check(device.eep_rd(0x0321) == 0xBEEF, "eep_wr, eep_rd");
    device.do_(0x5A);
    Check(device.rdo() == 0x5A, "do_, rdo");
    try {
      device.rda(255);  // a channel the device lacks
      Check(false, "rda(255) throws RefusedError");
    } catch (const tavix::RefusedError&) {
    }
  } catch (const tavix::Error& e) {
    std::fprintf(stderr, "  FAILED %s\n", e.what());
    ++failures;
  }
  // The same device by its name, and the machine's list, which has it.
  try {
    const std::string name = "COM" + std::to_string(port);
    tavix::Port byName(name);
    Check(byName.info().device_id == id, "Port(\"COMn\").info()");
    bool listed = false;
    for (const tavix::PortInfo& p : tavix::ports()) {
      listed = listed || (p.path == name && p.com == port);
    }
    Check(listed, "ports() lists COMn with its number");
  } catch (const tavix::Error& e) {
    std::fprintf(stderr, "  FAILED %s\n", e.what());
    ++failures;
  }
  try {
    tavix::Port nothing(missing);
    Check(false, "a missing port throws OpenError");
  } catch (const tavix::OpenError& e) {
    Check(e.port() == missing, "OpenError::port()");
  }
  std::fprintf(stderr, "tavix.hpp on the DLL: %d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
