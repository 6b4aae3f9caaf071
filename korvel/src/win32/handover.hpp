#pragma once
// What a second launch hands to the running instance in one WM_COPYDATA message, and the
// checks the receiver makes before it believes a word of it. No <windows.h> here: the format
// is plain bytes and is tested on every platform.
#include <korvel/result.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korvel::win32 {

struct Handover {
  std::vector<std::string> args;  // program path first, UTF-8
  std::string cwd;                // UTF-8
  friend bool operator==(const Handover&, const Handover&) = default;
};

// COPYDATASTRUCT::dwData of a hand-over; other values are somebody else's message.
inline constexpr std::uintptr_t kHandoverTag = 0x4B564831;  // "KVH1"
// A command line is at most 32,767 UTF-16 units; with the folder and the framing this bounds
// any genuine hand-over well below it.
inline constexpr std::size_t kMaxHandoverBytes = 256 * 1024;
inline constexpr std::size_t kMaxHandoverArgs = 1024;

// Layout, little-endian: "KVH1", u32 argument count, then for each argument and finally the
// working folder a u32 byte length and that many UTF-8 bytes. Nothing may follow.
std::vector<std::uint8_t> encode_handover(const Handover& h);
// Fails on a wrong magic, a count or length past the bounds or the end, bytes left over, an
// empty argument list, or a text that is not UTF-8 or holds a NUL.
Result<Handover> decode_handover(std::span<const std::uint8_t> bytes);

}  // namespace korvel::win32
