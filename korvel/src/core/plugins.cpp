#include <korvel/plugins.hpp>

#include "base/logging/page.hpp"
#include "base/logging/service.hpp"
#include "core/runtime.hpp"

#include <algorithm>

#include <cstdio>
#include <cstdlib>

namespace korvel {

namespace {

LogLevel framework_level(base::log::Level level) {
  switch (level) {
    case base::log::Level::Error: return LogLevel::Error;
    case base::log::Level::Warn: return LogLevel::Warn;
    case base::log::Level::Info: return LogLevel::Info;
    case base::log::Level::Debug: return LogLevel::Debug;
    case base::log::Level::Trace: break;
  }
  return LogLevel::Trace;
}

base::log::Level record_level(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return base::log::Level::Error;
    case LogLevel::Warn: return base::log::Level::Warn;
    case LogLevel::Info: return base::log::Level::Info;
    case LogLevel::Debug: return base::log::Level::Debug;
    case LogLevel::Trace: break;
  }
  return base::log::Level::Trace;
}

}  // namespace

Result<Unit> LogPlugin::initialize(const AppHandle& app) {
  if (configure_outputs_) {
    auto configured = configure_outputs_();
    if (!configured) return configured;
  }
  {
    std::lock_guard lock(mutex_);
    app_ = app;
  }
  if (to_pages_) {
    std::weak_ptr<LogPlugin> weak = shared_from_this();
    base::log::add_sink([weak](base::log::Level level, std::string_view, std::string_view message) {
      if (auto self = weak.lock()) self->forward_to_pages(framework_level(level), message);
    });
  }
  return Unit{};
}

bool LogPlugin::invoke(std::string_view command, Invocation& call) {
  if (command != "log") return false;
  const auto& reply = call.resolver();
  auto level = call.json_arg("level");
  if (!level) return reply.reject(level.error()), true;
  if (!level->is_number_integer()) return reply.reject(invalid_argument(call.name(), "level", "expected 1 to 5")), true;
  auto message = call.string_arg("message");
  if (!message) return reply.reject(message.error()), true;
  auto location = call.optional_string_arg("location");
  if (!location) return reply.reject(location.error()), true;
  std::optional<std::string_view> where;
  if (*location) where = **location;
  auto written = base::log::write_page_log_record(level->get<std::int64_t>(), *message, where);
  if (!written) return reply.reject(invalid_argument(call.name(), "level", written.error())), true;
  reply.resolve(nullptr);
  return true;
}

void LogPlugin::forward_to_pages(LogLevel level, std::string_view message) const {
  AppHandle app;
  {
    std::lock_guard lock(mutex_);
    app = app_;
  }
  if (!app) return;
  {
    // Nobody listening (the usual case): no work per record at all.
    auto rt = app.runtime();
    std::lock_guard lock(rt->mutex);
    if (std::none_of(rt->page_listeners.begin(), rt->page_listeners.end(),
                     [](const auto& l) { return l.event == "log://log"; }))
      return;
  }
  // Never log from here: a record about this emission would come straight back.
  (void)app.emit("log://log",
                 Json{{"message", std::string(message)}, {"level", base::log::page_level(record_level(level))}});
}

Result<Unit> SingleInstancePlugin::initialize(const AppHandle& app) {
  auto rt = app.runtime();
  auto handler = handler_;
  std::weak_ptr<detail::Runtime> weak = rt;
  auto primary = rt->backend->claim_single_instance(
      rt->context.config.identifier, [weak, handler](std::vector<std::string> args, std::string cwd) {
        auto r = weak.lock();
        if (!r || !handler) return;
        r->run_on_main([r, handler, args = std::move(args), cwd = std::move(cwd)]() mutable {
          handler(r->handle(), std::move(args), std::move(cwd));
        });
      });
  if (!primary) return err(primary.error());
  if (!*primary) {
    // The running instance has our arguments; this process ends before any window or tray.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return Unit{};
}

Result<Unit> DeepLinkPlugin::initialize(const AppHandle& app) {
  app_ = app;
  schemes_ = app.context().deep_link_schemes();
  // A link on our own command line is announced now, while the application is built: nobody
  // listens yet, so it only becomes the current link.
  handle_cli_arguments(app.runtime()->backend->command_line());
  return Unit{};
}

bool DeepLinkPlugin::invoke(std::string_view command, Invocation& call) {
  if (command != "get_current") return false;
  auto c = current();
  call.resolver().resolve(c ? Json(*c) : Json(nullptr));
  return true;
}

Result<Unit> NotificationPlugin::initialize(const AppHandle& app) {
  app_ = app;
  return Unit{};
}

Result<Unit> NotificationPlugin::register_sender(std::span<const std::uint8_t> icon_png) const {
  const auto& config = app_.context().config;
  return app_.runtime()->backend->register_notification_sender({config.identifier, config.product_name, icon_png});
}

Result<Unit> DeepLinkPlugin::register_all() const {
  return app_.runtime()->backend->register_url_schemes(schemes_, app_.context().config.identifier);
}

namespace {
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}
}  // namespace

bool DeepLinkPlugin::handle_cli_arguments(const std::vector<std::string>& args) {
  if (args.size() != 2) return false;
  const std::string& url = args[1];
  auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;  // no blanks or controls in a link
  std::string scheme = lower_ascii(std::string_view(url).substr(0, colon));
  bool known = false;
  for (const auto& s : schemes_)
    if (lower_ascii(s) == scheme) known = true;
  if (!known) return false;
  {
    std::lock_guard lock(mutex_);
    current_ = std::vector<std::string>{url};
  }
  (void)app_.emit(kNewUrlEvent, Json::array({url}));
  return true;
}

std::optional<std::vector<std::string>> DeepLinkPlugin::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

}  // namespace korvel
