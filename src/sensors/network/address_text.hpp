#pragma once
// Text forms of addresses. Written by hand: the C libraries disagree on IPv4-compatible
// IPv6 addresses, and we want RFC 5952 exactly.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "sensors/network/tables.hpp"

namespace varn::sensors {

// Dotted decimal for IPv4; RFC 5952 for IPv6 (lower case, longest zero run as "::", the
// first of equal runs, a single zero group not compressed, IPv4-mapped as ::ffff:a.b.c.d).
// Any other family gives an empty text.
std::string format_ip_address(const IpAddress& address);

// Six bytes as lower-case hex pairs joined by colons.
std::string format_hardware_address(std::span<const std::uint8_t, 6> bytes);

}  // namespace varn::sensors
