#include "sensors/network/watcher.hpp"

#include <chrono>
#include <cstdlib>
#include <exception>

#include "logging/log.hpp"
#include "sensors/network/tables_port.hpp"

namespace varn::sensors {

InFlightGuard::InFlightGuard(WatcherContext& context) noexcept : context_(context) {
  context_.in_flight.fetch_add(1, std::memory_order_acq_rel);
}

InFlightGuard::~InFlightGuard() {
  if (context_.in_flight.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    std::lock_guard lock(context_.wait_mutex);
    context_.wait_signal.notify_all();
  }
}

void dispatch_notification(void* raw) noexcept {
  if (!raw) return;
  auto& context = *static_cast<WatcherContext*>(raw);
  // Any failure here would unwind into the operating system's thread: end the process.
  try {
    InFlightGuard guard(context);
    if (context.stopped.load(std::memory_order_acquire)) return;
    std::lock_guard lock(context.callback_mutex);
    if (context.callback) context.callback();
  } catch (...) {
    std::abort();
  }
}

void on_wlan_notification(bool has_data, std::uint32_t source, std::uint32_t accepted_source, void* context,
                          std::string_view log_target) noexcept {
  if (!has_data) {
    logging::warn(log_target, "[network-watcher] wlan_notification_thunk fired with null data");
    return;
  }
  if (source == accepted_source) dispatch_notification(context);
}

std::string address_family_text(std::uint16_t family) { return "ADDRESS_FAMILY(" + std::to_string(family) + ")"; }

NetworkWatcher::NetworkWatcher(NotificationPort& port, std::shared_ptr<WatcherContext> context)
    : port_(port), context_(std::move(context)) {}

Result<std::unique_ptr<NetworkWatcher>> NetworkWatcher::start(NotificationPort& port, ChangeCallback callback) {
  const auto& names = port.names();
  std::unique_ptr<NetworkWatcher> watcher(
      new NetworkWatcher(port, std::make_shared<WatcherContext>(std::move(callback))));
  void* context = watcher->context_.get();
  std::vector<std::string> failures;

  auto register_ip = [&](std::string_view call, auto&& notify) {
    for (std::uint16_t family : {kFamilyInet, kFamilyInet6}) {
      NotificationPort::Handle handle = 0;
      std::uint32_t code = notify(family, context, handle);
      if (code == 0) {
        std::lock_guard lock(watcher->ip_mutex_);
        watcher->ip_registrations_.push_back(handle);
        logging::debug(names.log_target, "[network-watcher] {} registered for family {}", call,
                       address_family_text(family));
      } else {
        std::string text = std::string(call) + " failed for family " + address_family_text(family) + ": " +
                           port.ip_error_text(code);
        logging::warn(names.log_target, "[network-watcher] {}", text);
        failures.push_back(std::move(text));
      }
    }
  };
  register_ip(names.route_call, [&](std::uint16_t f, void* c, NotificationPort::Handle& h) {
    return port.notify_route_change(f, c, h);
  });
  register_ip(names.interface_call, [&](std::uint16_t f, void* c, NotificationPort::Handle& h) {
    return port.notify_interface_change(f, c, h);
  });

  NotificationPort::Handle client = 0;
  if (std::uint32_t code = port.wlan_open(client); code != 0) {
    std::string text = std::string(names.wlan_open_call) + " failed: " + port.wlan_error_text(code);
    logging::warn(names.log_target, "[network-watcher] {}", text);
    failures.push_back(std::move(text));
  } else if (std::uint32_t reg = port.wlan_register(client, context); reg != 0) {
    std::string text = std::string(names.wlan_register_call) + " failed: " + port.wlan_error_text(reg);
    logging::warn(names.log_target, "[network-watcher] {}", text);
    failures.push_back(std::move(text));
    port.wlan_close(client);
  } else {
    logging::debug(names.log_target, "[network-watcher] {} registered ({})", names.wlan_register_call,
                   names.wlan_source);
    std::lock_guard lock(watcher->wlan_mutex_);
    watcher->wlan_registered_ = true;
    watcher->wlan_client_ = client;
  }

  bool any_ip;
  {
    std::lock_guard lock(watcher->ip_mutex_);
    any_ip = !watcher->ip_registrations_.empty();
  }
  bool wlan;
  {
    std::lock_guard lock(watcher->wlan_mutex_);
    wlan = watcher->wlan_registered_;
  }
  if (!wlan && !any_ip) {
    std::string joined;
    for (const auto& f : failures) {
      if (!joined.empty()) joined += "; ";
      joined += f;
    }
    return err(std::string(names.start_failure) + joined);
  }
  return watcher;
}

void NetworkWatcher::stop() {
  // The flag goes up before anything is unregistered, so a callback that slips in either
  // sees it or is counted and waited for below.
  context_->stopped.store(true, std::memory_order_release);
  {
    std::lock_guard lock(wlan_mutex_);
    if (wlan_registered_) {
      wlan_registered_ = false;
      port_.wlan_unregister(wlan_client_);
      port_.wlan_close(wlan_client_);
    }
  }
  {
    std::lock_guard lock(ip_mutex_);
    std::vector<NotificationPort::Handle> handles;
    handles.swap(ip_registrations_);
    for (auto handle : handles) port_.cancel(handle);
  }
  std::unique_lock lock(context_->wait_mutex);
  while (context_->in_flight.load(std::memory_order_acquire) != 0)
    context_->wait_signal.wait_for(lock, std::chrono::milliseconds(100));
}

NetworkWatcher::~NetworkWatcher() { stop(); }

}  // namespace varn::sensors
