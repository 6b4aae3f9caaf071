// A page's bridge message to its command: the trust and permission checks, the built-in
// services, then the program's handler.
#include "base/logging/log.hpp"
#include "core/reply.hpp"
#include "core/runtime.hpp"

#include <korvel/errors.hpp>

#include <exception>

namespace korvel::detail {

namespace {
constexpr const char* kKorvelVersion = "0.1.0";
}  // namespace

void Runtime::answer(std::string_view label, std::uint64_t id, bool ok, Json value) {
  Json message = {{"kind", "reply"}, {"id", id}, {"ok", ok}};
  message[ok ? "value" : "error"] = std::move(value);
  backend->send_to_page(label, to_json_text(message));
}

void Runtime::on_page_message(std::string_view window_label, std::string_view page_url, bool main_frame,
                              std::string_view text) {
  Json message = Json::parse(text.begin(), text.end(), nullptr, false);
  if (message.is_discarded() || !message.is_object() || !message.contains("id") ||
      !message["id"].is_number_unsigned()) {
    base::log::debug(kRuntimeLogTarget, "dropped a bridge message without a request id");
    return;
  }
  auto id = message["id"].get<std::uint64_t>();
  if (!message.contains("cmd") || !message["cmd"].is_string()) {
    answer(window_label, id, false, Json("invalid bridge message: no command name"));
    return;
  }
  Json args = message.contains("args") ? message["args"] : Json::object();
  if (args.is_null()) args = Json::object();
  if (!args.is_object()) {
    answer(window_label, id, false, Json("invalid bridge message: arguments are not an object"));
    return;
  }
  auto state = std::make_shared<ReplyState>();
  state->runtime = weak_from_this();
  state->window_label = std::string(window_label);
  state->request_id = id;
  state->command = message["cmd"].get<std::string>();
  if (auto base = message.find("base"); base != message.end() && base->is_number_unsigned())
    state->base = base->get<std::uint64_t>();
  Invocation call(state->command, std::move(args), std::string(window_label), handle(), InvokeResolver(state));
  bool trusted = main_frame && is_local_page(page_url);
  route(call, page_url, trusted);
}

void Runtime::route(Invocation& call, std::string_view page_url, bool trusted) {
  const auto& reply = call.resolver();
  // Only the application's own pages, in their main frame, reach any command at all.
  if (!trusted) {
    reply.reject(command_not_allowed(call.name()));
    return;
  }
  try {
    if (auto builtin = split_builtin(call.name())) {
      CallerPage caller{call.window_label(), call.window_label(), true, page_url};
      auto grants = authorize(permission_table(), call.name(), caller);
      if (!grants) {
        reply.reject(grants.error());
        return;
      }
      bool taken = false;
      if (builtin->service == "app") {
        taken = core_app_command(builtin->command, call);
      } else if (builtin->service == "event") {
        taken = core_event_command(builtin->command, call);
      } else {
        for (const auto& p : plugins)
          if (p->name() == builtin->service) {
            taken = p->invoke(builtin->command, call);
            break;
          }
      }
      if (!taken) reply.reject(command_not_found(builtin->command));
      return;
    }
    if (!command_handler || !command_handler(call)) reply.reject(command_not_found(call.name()));
  } catch (const std::exception& e) {
    base::log::error(kRuntimeLogTarget, "command {} failed: {}", call.name(), e.what());
    reply.reject(e.what());
  }
}

bool Runtime::core_app_command(std::string_view command, Invocation& call) {
  const auto& reply = call.resolver();
  if (command == "version") return reply.resolve(context.package.version.text()), true;
  if (command == "name") return reply.resolve(context.package.name), true;
  if (command == "identifier") return reply.resolve(context.config.identifier), true;
  if (command == "korvel_version") return reply.resolve(kKorvelVersion), true;
  return false;
}

}  // namespace korvel::detail
