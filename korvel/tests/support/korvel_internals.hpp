#pragma once
// The framework's private pieces that the program's tests and benchmarks use as they are: handed
// out here, so that korvel/src stays the framework's own folder.
#include <korvel/image.hpp>
#include <korvel/invoke.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::testing {

// An array answer at least this long is kept, and the page's next call gets what changed.
std::size_t kept_answer_bytes();

// The bridge messages the runtime sends: a reply around a value written as JSON text, and a list
// its command wrote, kept as `key` (whole, or its changes against the page's `base`).
std::string reply_message_text(std::uint64_t request_id, bool ok, std::string_view value_text);
std::string list_reply_message_text(std::uint64_t request_id, std::uint64_t key, std::optional<std::uint64_t> base,
                                    const ListAnswer& answer);

// The Windows tray's reduction of a picture to an icon size (area average, weighted by alpha).
Image scale_image(const Image& source, std::uint32_t width, std::uint32_t height);

}  // namespace korvel::testing
