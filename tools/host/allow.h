// Which clients may connect to a front end's server: IPv4 networks in CIDR
// notation (--allow). A server on anything but loopback serves only these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavix::host {

struct Network {
  std::uint32_t address = 0;  // host order, the host bits cleared
  int prefix = 32;
};

// "192.168.1.0/24", or one address "10.0.0.5" (a /32). Throws
// std::invalid_argument saying what is wrong.
Network ParseNetwork(const std::string& text);

// An IPv4 address in dotted form (four decimal numbers 0..255), or nothing.
std::optional<std::uint32_t> ParseAddress(const std::string& text);

bool Contains(const Network& network, std::uint32_t address);
bool Allowed(const std::vector<Network>& allow, std::uint32_t address);

// 127.0.0.0/8
bool IsLoopback(std::uint32_t address);

std::string AddressText(std::uint32_t address);

}  // namespace tavix::host
