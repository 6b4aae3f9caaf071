#pragma once
// One call of a command by a page: name, JSON arguments, and a handle that answers exactly once.
#include <korvel/errors.hpp>
#include <korvel/handle.hpp>
#include <korvel/json.hpp>
#include <korvel/result.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

namespace detail {
struct ReplyState;
}

// A list answer that its command writes itself, knowing what changed since the answer the page
// holds (BRIDGE.md, "Kept answers"). `mark` is what the command needs of this answer at the next
// call; the framework keeps it for the window and hands it back through held_mark().
struct ListAnswer {
  Json mark;
  // When `changes` is false: the whole list as compact JSON text (an array).
  // When true: `runs`, triples over the held answer's elements (first, how many, how many of the
  // new ones follow), and `fresh`, the new elements' texts joined by commas.
  bool changes = false;
  std::string whole;
  std::vector<std::size_t> runs;
  std::string fresh;
};

// Copyable; every copy answers the same call, and only the first answer counts.
// A call whose every handle is dropped unanswered is rejected, so a page never waits forever.
class InvokeResolver {
 public:
  InvokeResolver() = default;
  explicit InvokeResolver(std::shared_ptr<detail::ReplyState> state) : state_(std::move(state)) {}

  // Resolves the page's promise with the value. Returns false when the call was answered already.
  bool resolve(Json value) const;
  // Resolves with a value the caller has already written as compact JSON text (what
  // to_json_text gives): the reply is assembled around the text without building a tree, for
  // answers too large to go through one. Text that is not one JSON value is refused and the
  // call is rejected instead, since the reply is evaluated as script in the page.
  bool resolve_raw_json(std::string text) const;
  // The mark of the list answer the page says it holds, when it is the one kept for its window
  // and command; only then may resolve_list answer with changes.
  std::optional<Json> held_mark() const;
  // Resolves with a list. A whole list under the kept-answer size is sent without a key and
  // drops what was kept; text that is not JSON is refused as resolve_raw_json refuses it.
  bool resolve_list(ListAnswer answer) const;
  // Rejects the page's promise with the text as a JSON string.
  bool reject(std::string text) const;
  // Answers from a result: the value, or the error text.
  bool respond(Result<Json> result) const;
  bool answered() const;

 private:
  std::shared_ptr<detail::ReplyState> state_;
};

class Invocation {
 public:
  Invocation(std::string name, Json args, std::string window_label, AppHandle app, InvokeResolver resolver);

  const std::string& name() const { return name_; }
  const Json& args() const { return args_; }
  const std::string& window_label() const { return window_label_; }
  const AppHandle& app() const { return app_; }
  const InvokeResolver& resolver() const { return resolver_; }

  // Argument helpers: their errors are the framework's own texts naming argument and command.
  Result<std::string> string_arg(std::string_view key) const;
  Result<Json> json_arg(std::string_view key) const;  // present and not null
  Result<unsigned long long> unsigned_arg(std::string_view key) const;
  // Optional text: absent or null gives an empty result; any other non-text is an error.
  Result<std::optional<std::string>> optional_string_arg(std::string_view key) const;

  // A shared state object by type; its error names the argument and the command.
  template <typename T>
  Result<std::shared_ptr<T>> state_arg(std::string_view argument) const {
    if (auto s = app_.try_state<T>()) return s;
    return err(state_not_managed(name_, argument));
  }

 private:
  std::string name_;
  Json args_;
  std::string window_label_;
  AppHandle app_;
  InvokeResolver resolver_;
};

}  // namespace korvel
