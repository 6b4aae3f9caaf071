#include "korvel_internals.hpp"

#include "core/reply.hpp"
#include "win32/icon_pixels.hpp"

namespace korvel::testing {

std::size_t kept_answer_bytes() { return detail::kKeptAnswerBytes; }

std::string reply_message_text(std::uint64_t request_id, bool ok, std::string_view value_text) {
  return detail::reply_message_text(request_id, ok, value_text);
}

std::string list_reply_message_text(std::uint64_t request_id, std::uint64_t key, std::optional<std::uint64_t> base,
                                    const ListAnswer& answer) {
  return detail::list_reply_message_text(request_id, key, base, answer);
}

Image scale_image(const Image& source, std::uint32_t width, std::uint32_t height) {
  return win32::scale_image(source, width, height);
}

}  // namespace korvel::testing
