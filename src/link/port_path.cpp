// Tavix_PortPath: the device that a port number opens, from the same name
// and the same platform rule as the open itself.
#include <string>

#include "link/serial_port.h"
#include "platform/serial.h"
#include "tavix.h"
#include "text_result.h"

extern "C" TAVIX_API int32_t TAVIX_CALL Tavix_PortPath(int32_t port,
                                                       char* buffer,
                                                       int32_t size) {
  std::string path;
  if (!tavix::sys::DevicePath(tavix::NameOfPort(port).text, &path)) {
    return TAVIX_NO_TEXT;
  }
  return tavix::TextResult(path, buffer, size);
}
