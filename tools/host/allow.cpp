/*
 * Turns IPv4 text into 32-bit numbers in host order and tests client addresses against a list of
 * CIDR networks. ParseNetwork builds on ParseAddress and clears the host bits, which Contains
 * relies on when it masks a client's address and compares for equality. Nothing here keeps state.
 */
#include "host/allow.h"

#include <stdexcept>

namespace tavix::host {
namespace {

// Shifting a 32-bit value by 32 is undefined, so a prefix of 0 is answered apart; 24 shifts by 8
// and gives 0xFFFFFF00.
std::uint32_t Mask(int prefix) {
  return prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
}

}  // namespace

std::optional<std::uint32_t> ParseAddress(const std::string& text) {
  std::uint32_t address = 0;
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    const std::size_t start = at;
    unsigned value = 0;
    // Three digits at most, so value cannot overflow; the fourth digit of "1234" is left over and
    // fails the dot or end check.
    while (at < text.size() && at - start < 3 && text[at] >= '0' &&
           text[at] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
    }
    if (at == start || value > 255) return std::nullopt;
    address = address << 8 | value;
  }
  if (at != text.size()) return std::nullopt;
  return address;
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
    // The length and digit tests run first, so std::stoi only sees one or two digits and cannot
    // throw.
    if (bits.empty() || bits.size() > 2 ||
        bits.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(bits) > 32) {
      throw std::invalid_argument("--allow " + text + ": the prefix '" + bits +
                                  "' is not 0..32");
    }
    n.prefix = std::stoi(bits);
  }
  n.address = *address & Mask(n.prefix);
  return n;
}

bool Contains(const Network& n, std::uint32_t address) {
  return (address & Mask(n.prefix)) == n.address;
}

bool Allowed(const std::vector<Network>& allow, std::uint32_t address) {
  for (const Network& n : allow) {
    if (Contains(n, address)) return true;
  }
  // An empty list allows nobody.
  return false;
}

bool IsLoopback(std::uint32_t address) { return (address >> 24) == 127; }

std::string AddressText(std::uint32_t address) {
  return std::to_string(address >> 24) + "." +
         std::to_string(address >> 16 & 0xFF) + "." +
         std::to_string(address >> 8 & 0xFF) + "." +
         std::to_string(address & 0xFF);
}

}  // namespace tavix::host
