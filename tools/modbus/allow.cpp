/*
 * Parses the IPv4 networks of the --allow option and tests addresses against them. Addresses are
 * held in host byte order, so masks and shifts work on plain numbers; only ParseAddress and
 * AddressText convert.
 */
#include "allow.h"

#include <arpa/inet.h>

#include <stdexcept>

namespace tavix::modbus {

std::optional<std::uint32_t> ParseAddress(const std::string& text) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

Network ParseNetwork(const std::string& text) {
  const auto slash = text.find('/');
  const std::string host = text.substr(0, slash);
  const auto address = ParseAddress(host);
  if (!address) {
    throw std::invalid_argument("--allow " + text + ": '" + host +
                                "' is not an IPv4 address");
  }
  Network n;
  if (slash != std::string::npos) {
    const std::string bits = text.substr(slash + 1);
    // The length and digit checks come first, so stoi cannot throw or overflow.
    if (bits.empty() || bits.size() > 2 ||
        bits.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(bits) > 32) {
      throw std::invalid_argument("--allow " + text + ": the prefix '" + bits +
                                  "' is not 0..32");
    }
    n.prefix = std::stoi(bits);
  }
  // Shifting 32 bits by 32 is undefined, so prefix 0 gets its own mask. Prefix 24 gives
  // 0xFFFFFF00.
  const std::uint32_t mask =
      n.prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - n.prefix);
  // Host bits are cleared here because Contains masks only the address it is given.
  n.address = *address & mask;
  return n;
}

bool Contains(const Network& n, std::uint32_t address) {
  const std::uint32_t mask =
      n.prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - n.prefix);
  return (address & mask) == n.address;
}

// An empty list allows nothing.
bool Allowed(const std::vector<Network>& allow, std::uint32_t address) {
  for (const Network& n : allow) {
    if (Contains(n, address)) return true;
  }
  return false;
}

bool IsLoopback(std::uint32_t address) { return (address >> 24) == 127; }

std::string AddressText(std::uint32_t address) {
  in_addr a{};
  a.s_addr = htonl(address);
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

}  // namespace tavix::modbus
