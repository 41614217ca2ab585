// The same Tavix_DI exchange done without the library: the floor with the
// fewest system calls, and the libserialport peer.
#pragma once

#include <string>

struct sp_port;

namespace tavix::bench {

// write, poll, read on a raw non-blocking descriptor.
class FloorPort {
 public:
  explicit FloorPort(const std::string& path);
  ~FloorPort();
  FloorPort(const FloorPort&) = delete;
  FloorPort& operator=(const FloorPort&) = delete;

  bool ok() const { return fd_ >= 0; }
  // One round trip; false unless the whole reply arrived and verified.
  bool Exchange();
  // The same after discarding both queues, as the library does before each
  // command frame: without the counts, the library's own system calls
  // without the library; with them, what asking for the queue counts too
  // would cost.
  bool ExchangeAfterPurge(bool askCounts = true);

 private:
  int fd_ = -1;
};

// libserialport: flush both queues, blocking write, blocking read, with the
// library's timeouts. `link` is an absolute path, a symbolic link to the
// port.
class LibSerialPortPort {
 public:
  explicit LibSerialPortPort(const std::string& link);
  ~LibSerialPortPort();
  LibSerialPortPort(const LibSerialPortPort&) = delete;
  LibSerialPortPort& operator=(const LibSerialPortPort&) = delete;

  bool ok() const { return open_; }
  bool Exchange();

 private:
  sp_port* port_ = nullptr;
  bool open_ = false;
};

}  // namespace tavix::bench
