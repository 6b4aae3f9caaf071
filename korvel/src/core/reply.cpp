// A command's one answer, carried to its page on the main thread, and the kept answers that
// let the next answer of a large list carry only what changed.
#include "core/reply.hpp"

#include "core/runtime.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvel::detail {

ReplyState::~ReplyState() {
  // A call nobody answered would leave the page waiting for ever.
  if (!answered.load()) send(false, Json("Command " + command + " ended without an answer"));
}

bool ReplyState::send(bool ok, Json value) {
  if (answered.exchange(true)) return false;
  auto rt = runtime.lock();
  if (!rt) return true;
  if (ok) rt->forget_kept(window_label, command);
  Json message = {{"kind", "reply"}, {"id", request_id}, {"ok", ok}};
  message[ok ? "value" : "error"] = std::move(value);
  rt->run_on_main([rt, label = window_label, text = to_json_text(message)]() mutable {
    rt->backend->send_to_page(label, std::move(text));
  });
  return true;
}

bool ReplyState::send_text(bool ok, std::string value_text, std::optional<std::vector<JsonSpan>> elements) {
  if (answered.exchange(true)) return false;
  auto rt = runtime.lock();
  if (!rt) return true;
  std::string text;
  if (ok && elements) {
    text = rt->keep_answer(*this, std::move(value_text), std::move(*elements));
  } else {
    // A small answer replaces a kept one: the page then drops what it held.
    if (ok) rt->forget_kept(window_label, command);
    text = reply_message_text(request_id, ok, value_text);
  }
  rt->run_on_main([rt, label = window_label, text = std::move(text)]() mutable {
    rt->backend->send_to_page(label, std::move(text));
  });
  return true;
}

bool ReplyState::send_list(ListAnswer answer) {
  if (answered.exchange(true)) return false;
  auto rt = runtime.lock();
  if (!rt) return true;
  std::string text;
  if (!answer.changes && answer.whole.size() < kKeptAnswerBytes) {
    rt->forget_kept(window_label, command);
    text = reply_message_text(request_id, true, answer.whole);
  } else {
    text = rt->keep_list(*this, std::move(answer));
  }
  rt->run_on_main([rt, label = window_label, text = std::move(text)]() mutable {
    rt->backend->send_to_page(label, std::move(text));
  });
  return true;
}

std::string reply_message_text(std::uint64_t request_id, bool ok, std::string_view value_text) {
  constexpr std::string_view kHead = R"({"kind":"reply","id":)";
  constexpr std::string_view kValue = R"(,"ok":true,"value":)";
  constexpr std::string_view kError = R"(,"ok":false,"error":)";
  const std::string id = std::to_string(request_id);
  std::string out;
  out.reserve(kHead.size() + id.size() + kError.size() + value_text.size() + 1);
  out += kHead;
  out += id;
  out += ok ? kValue : kError;
  out += value_text;
  out += '}';
  return out;
}

namespace {

bool same_text(std::string_view a, JsonSpan x, std::string_view b, JsonSpan y) {
  return x.length == y.length && a.compare(x.offset, x.length, b.substr(y.offset, y.length)) == 0;
}

}  // namespace

std::string kept_reply_message_text(std::uint64_t request_id, std::uint64_t key, const KeptAnswer* base,
                                    std::string_view text, const std::vector<JsonSpan>& elements) {
  const std::string head = R"({"kind":"reply","id":)" + std::to_string(request_id) + R"(,"ok":true,"key":)" +
                           std::to_string(key);
  auto whole = [&] {
    std::string out;
    out.reserve(head.size() + text.size() + 10);
    out += head;
    out += R"(,"value":)";
    out += text;
    out += '}';
    return out;
  };
  if (!base) return whole();

  // Runs of (first element of the base, how many of its elements, how many new ones after them).
  // Lists mostly keep their order, losing elements at the front and changing or gaining them at
  // the end: each element is first looked for just after the previous match, and an index of
  // every base element is built only when the list seems to have moved further than that (its
  // first element, or many in a row, not found nearby).
  struct Run {
    std::size_t start = 0, taken = 0, fresh = 0;
  };
  constexpr std::size_t kNearby = 8;
  constexpr std::size_t kMissesBeforeIndex = 16;
  std::vector<Run> runs;
  std::vector<JsonSpan> fresh;
  std::unordered_map<std::string_view, std::size_t> index;
  const std::string_view old_text = base->text;
  const auto& old = base->elements;
  std::size_t expected = 0;
  std::size_t taken = 0;
  std::size_t misses = 0;
  for (const JsonSpan element : elements) {
    std::optional<std::size_t> found;
    for (std::size_t i = expected; i < std::min(old.size(), expected + kNearby) && !found; ++i)
      if (same_text(old_text, old[i], text, element)) found = i;
    if (!found && (index.size() > 0 || runs.empty() || misses + 1 >= kMissesBeforeIndex)) {
      if (index.empty()) {
        index.reserve(old.size());
        for (std::size_t i = 0; i < old.size(); ++i) index.emplace(old_text.substr(old[i].offset, old[i].length), i);
      }
      auto it = index.find(text.substr(element.offset, element.length));
      if (it != index.end()) found = it->second;
    }
    if (found) {
      if (runs.empty() || runs.back().fresh > 0 || runs.back().start + runs.back().taken != *found)
        runs.push_back({*found, 0, 0});
      ++runs.back().taken;
      ++taken;
      expected = *found + 1;
      misses = 0;
    } else {
      if (runs.empty()) runs.push_back({});
      ++runs.back().fresh;
      fresh.push_back(element);
      ++misses;
    }
  }
  if (taken == 0) return whole();

  std::string out = head;
  out += R"(,"base":)" + std::to_string(base->key) + R"(,"runs":[)";
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(runs[i].start) + ',' + std::to_string(runs[i].taken) + ',' + std::to_string(runs[i].fresh);
  }
  out += R"(],"fresh":[)";
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    if (i > 0) out += ',';
    out += text.substr(fresh[i].offset, fresh[i].length);
  }
  out += "]}";
  return out;
}

std::string list_reply_message_text(std::uint64_t request_id, std::uint64_t key, std::optional<std::uint64_t> base,
                                    const ListAnswer& answer) {
  std::string out = R"({"kind":"reply","id":)" + std::to_string(request_id) + R"(,"ok":true,"key":)" +
                    std::to_string(key);
  if (!answer.changes || !base) {
    out.reserve(out.size() + answer.whole.size() + 12);
    out += R"(,"value":)";
    out += answer.whole;
    out += '}';
    return out;
  }
  out += R"(,"base":)" + std::to_string(*base) + R"(,"runs":[)";
  for (std::size_t i = 0; i < answer.runs.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(answer.runs[i]);
  }
  out += R"(],"fresh":[)";
  out += answer.fresh;
  out += "]}";
  return out;
}

std::optional<Json> Runtime::held_mark(const ReplyState& reply) {
  if (!reply.base) return std::nullopt;
  std::lock_guard lock(kept_mutex);
  for (const KeptAnswer& k : kept_answers)
    if (k.window_label == reply.window_label && k.command == reply.command)
      return k.key == *reply.base ? k.mark : std::nullopt;
  return std::nullopt;
}

std::string Runtime::keep_list(const ReplyState& reply, ListAnswer answer) {
  std::lock_guard lock(kept_mutex);
  auto it = std::find_if(kept_answers.begin(), kept_answers.end(), [&](const KeptAnswer& k) {
    return k.window_label == reply.window_label && k.command == reply.command;
  });
  const std::uint64_t key = next_kept_key++;
  // Changes are written against the answer the page named; the bridge holds that one with the
  // call, even when an overlapping call has replaced it here since.
  std::string message = list_reply_message_text(reply.request_id, key, reply.base, answer);
  KeptAnswer kept{reply.window_label, reply.command, key, {}, {}, std::move(answer.mark)};
  if (it != kept_answers.end())
    *it = std::move(kept);
  else
    kept_answers.push_back(std::move(kept));
  return message;
}

std::string Runtime::keep_answer(const ReplyState& reply, std::string text, std::vector<JsonSpan> elements) {
  std::lock_guard lock(kept_mutex);
  auto it = std::find_if(kept_answers.begin(), kept_answers.end(), [&](const KeptAnswer& k) {
    return k.window_label == reply.window_label && k.command == reply.command;
  });
  const std::uint64_t key = next_kept_key++;
  // Only the answer the page says it holds can be a base; after overlapping calls it may not be.
  const KeptAnswer* base = it != kept_answers.end() && reply.base == it->key ? &*it : nullptr;
  std::string message = kept_reply_message_text(reply.request_id, key, base, text, elements);
  KeptAnswer kept{reply.window_label, reply.command, key, std::move(text), std::move(elements), std::nullopt};
  if (it != kept_answers.end())
    *it = std::move(kept);
  else
    kept_answers.push_back(std::move(kept));
  return message;
}

void Runtime::forget_kept(std::string_view window_label, std::optional<std::string_view> command) {
  std::lock_guard lock(kept_mutex);
  std::erase_if(kept_answers, [&](const KeptAnswer& k) {
    return k.window_label == window_label && (!command || k.command == *command);
  });
}

}  // namespace korvel::detail
