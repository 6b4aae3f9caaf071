#pragma once
// A command's reply: made by the router, answered once through the resolver, from any thread,
// and carried to its page on the main thread; a large array answer is kept, so the next one
// of the same command can carry only what changed.
#include <korvel/invoke.hpp>
#include <korvel/json.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::detail {

class Runtime;

// A raw array answer at least this long is kept, so that the page's next call of the same
// command gets only the elements that changed (see BRIDGE.md, "Kept answers").
inline constexpr std::size_t kKeptAnswerBytes = 64 * 1024;

struct ReplyState {
  std::weak_ptr<Runtime> runtime;
  std::string window_label;
  std::uint64_t request_id = 0;
  std::string command;
  // The key of the kept answer the page holds for this command, if it said so.
  std::optional<std::uint64_t> base;
  std::atomic<bool> answered{false};
  ~ReplyState();
  bool send(bool ok, Json value);
  // The value already written as JSON text; with its elements when it is an array to keep.
  bool send_text(bool ok, std::string value_text, std::optional<std::vector<JsonSpan>> elements = std::nullopt);
  // A list its command wrote itself, whole or as its changes (checked by the caller).
  bool send_list(ListAnswer answer);
};

// The bridge message of a reply around a value written as JSON text; the same bytes as the
// message tree {"kind","id","ok","value"|"error"} written by to_json_text.
std::string reply_message_text(std::uint64_t request_id, bool ok, std::string_view value_text);

// The last large array answer of one command to one window, and the key the page names it by.
struct KeptAnswer {
  std::string window_label;
  std::string command;
  std::uint64_t key = 0;
  std::string text;
  std::vector<JsonSpan> elements;
  // For a list its command answers with changes itself: what the command said of it.
  std::optional<Json> mark;
};

// The reply message for an array answer that is kept as `key`: the whole value, or, when
// `base` holds elements of it, which of them to take again and the new ones.
std::string kept_reply_message_text(std::uint64_t request_id, std::uint64_t key, const KeptAnswer* base,
                                    std::string_view text, const std::vector<JsonSpan>& elements);

// The reply message of a list answer kept as `key`: the whole value, or its changes since `base`.
std::string list_reply_message_text(std::uint64_t request_id, std::uint64_t key, std::optional<std::uint64_t> base,
                                    const ListAnswer& answer);

}  // namespace korvel::detail
