// The C example's work in C++ through tavix.hpp: identifies the device on a
// port, reads analog input 0 in millivolts, writes analog output 0 and reads
// it back.
//
//   tavix_example_cpp [PORT [BAUD]]      (defaults: port 1, 9600 baud)
#include <cstdio>
#include <cstdlib>
#include <tavix.hpp>

int main(int argc, char** argv) {
  const int port = argc > 1 ? std::atoi(argv[1]) : 1;
  const int baud = argc > 2 ? std::atoi(argv[2]) : 9600;
  std::printf("library %s\n", tavix::version().c_str());
  try {
    tavix::Port device(port, baud);
    const tavix::Info info = device.info();
    std::printf("device id %d, info word %d\n", info.device_id, info.info_word);
    // Range 0: 0 V to 5 V.
    const int code = device.ad(0);
    std::printf("analog input 0: code %d, %.3f mV\n", code,
                tavix::adv(0, code));
    device.da(0, 0, 1234);
    std::printf("analog output 0: %d\n", device.rda(0));
  } catch (const tavix::OpenError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
