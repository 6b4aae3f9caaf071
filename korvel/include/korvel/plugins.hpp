#pragma once
// The framework's services: logging, opener, single instance, deep links, notifications.
#include <korvel/app.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// The level of a log record, most to least severe.
enum class LogLevel { Error, Warn, Info, Debug, Trace };

// Logging: takes the page's console lines ("plugin:log|log") into the program's log, and hands
// every record to the pages as the event "log://log" once the page sink is installed.
class LogPlugin : public Plugin, public std::enable_shared_from_this<LogPlugin> {
 public:
  // `configure_outputs` sets up the program's log outputs while the application is built (its
  // failure fails the build); with `to_pages` every record is also offered to the pages.
  explicit LogPlugin(std::function<Result<Unit>()> configure_outputs = {}, bool to_pages = false)
      : configure_outputs_(std::move(configure_outputs)), to_pages_(to_pages) {}
  std::string_view name() const override { return "log"; }
  Result<Unit> initialize(const AppHandle& app) override;
  bool invoke(std::string_view command, Invocation& call) override;
  // The second sink: one record to every page that listens to "log://log".
  void forward_to_pages(LogLevel level, std::string_view message) const;

 private:
  std::function<Result<Unit>()> configure_outputs_;
  bool to_pages_;
  mutable std::mutex mutex_;
  AppHandle app_;
};

// Opens folders and addresses with the desktop's handler.
class OpenerPlugin : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
};

class NotificationPlugin : public Plugin {
 public:
  std::string_view name() const override { return "notification"; }
  Result<Unit> initialize(const AppHandle& app) override;
  // Registers the application as the sender of its notifications, under its identifier and
  // product name, with this icon.
  Result<Unit> register_sender(std::span<const std::uint8_t> icon_png) const;

 private:
  AppHandle app_;
};

// One instance per user: a second launch hands its arguments to the first and ends with code 0
// while the application is built, before any window or tray exists.
class SingleInstancePlugin : public Plugin {
 public:
  using Handler = std::function<void(const AppHandle&, std::vector<std::string> args, std::string cwd)>;
  explicit SingleInstancePlugin(Handler handler) : handler_(std::move(handler)) {}
  std::string_view name() const override { return "single-instance"; }
  Result<Unit> initialize(const AppHandle& app) override;

 private:
  Handler handler_;
};

// Links of the configured URL schemes that a second launch passes on.
class DeepLinkPlugin : public Plugin {
 public:
  static constexpr const char* kNewUrlEvent = "deep-link://new-url";
  std::string_view name() const override { return "deep-link"; }
  Result<Unit> initialize(const AppHandle& app) override;
  bool invoke(std::string_view command, Invocation& call) override;

  const std::vector<std::string>& schemes() const { return schemes_; }
  // Registers every scheme for the current user.
  Result<Unit> register_all() const;
  // Announces the link when `args` is exactly the program and one URL of a configured scheme.
  // Returns true when it announced one.
  bool handle_cli_arguments(const std::vector<std::string>& args);
  std::optional<std::vector<std::string>> current() const;

 private:
  AppHandle app_;
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> current_;
};

}  // namespace korvel
