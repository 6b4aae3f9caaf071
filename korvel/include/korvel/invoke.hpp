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

namespace korvel {

namespace detail {
struct ReplyState;
}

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
  // Rejects the page's promise with the text as a JSON string.
  bool reject(std::string text) const;
  bool reject_value(Json value) const;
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
  Result<double> number_arg(std::string_view key) const;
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
