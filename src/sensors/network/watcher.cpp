#include "sensors/network/watcher.hpp"

#include "sensors/network/tables.hpp"

#include "base/logging/log.hpp"
#include "base/runtime/thread_body.hpp"

#include <chrono>

namespace varn::sensors {

namespace {
// The platform's notification threads, as a failure's message names them.
constexpr const char* kNoticeThread = "network change notification";
}  // namespace

// Shared by the watcher and every subscription's callback.
struct NetworkWatcher::Context {
  explicit Context(ChangeCallback cb) : callback(std::move(cb)) {}
  std::atomic<bool> stopped{false};
  std::mutex callback_mutex;
  ChangeCallback callback;
  std::atomic<std::int64_t> in_flight{0};
  std::mutex wait_mutex;
  std::condition_variable wait_signal;

  // Runs the change callback once, unless the watcher is stopping. Called on the platform's
  // notification threads.
  void dispatch_notification() noexcept {
    // Any failure here would unwind into the operating system's thread: it ends the process.
    base::run_thread_body(kNoticeThread, [this] {
      in_flight.fetch_add(1, std::memory_order_acq_rel);
      struct Done {
        Context& context;
        ~Done() {
          if (context.in_flight.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard lock(context.wait_mutex);
            context.wait_signal.notify_all();
          }
        }
      } done{*this};
      if (stopped.load(std::memory_order_acquire)) return;
      std::lock_guard lock(callback_mutex);
      if (callback) callback();
    });
  }
};

std::string address_family_text(std::uint16_t family) { return "ADDRESS_FAMILY(" + std::to_string(family) + ")"; }

NetworkWatcher::NetworkWatcher(std::shared_ptr<Context> context) : context_(std::move(context)) {}

base::Result<std::unique_ptr<NetworkWatcher>> NetworkWatcher::start(NetworkChangeSource& source,
                                                                    ChangeCallback callback) {
  const std::string_view log_target = source.log_target();
  std::unique_ptr<NetworkWatcher> watcher(new NetworkWatcher(std::make_shared<Context>(std::move(callback))));
  auto notice = [context = watcher->context_] { context->dispatch_notification(); };
  std::vector<std::string> failures;

  for (auto kind : {ChangeKind::Source::Routes, ChangeKind::Source::Interfaces}) {
    for (std::uint16_t family : {kFamilyInet, kFamilyInet6}) {
      Subscribed answer = source.subscribe(ChangeKind{kind, family}, notice);
      if (answer.subscription) {
        std::lock_guard lock(watcher->ip_mutex_);
        watcher->ip_subscriptions_.push_back(std::move(answer.subscription));
        base::log::debug(log_target, "[network-watcher] {} registered for family {}", answer.call,
                         address_family_text(family));
      } else {
        std::string text = answer.call + " failed for family " + address_family_text(family) + ": " + answer.detail;
        base::log::warn(log_target, "[network-watcher] {}", text);
        failures.push_back(std::move(text));
      }
    }
  }

  Subscribed wireless = source.subscribe(ChangeKind{ChangeKind::Source::Wireless, 0}, notice);
  const bool wireless_ok = wireless.subscription != nullptr;
  if (wireless_ok) {
    base::log::debug(log_target, "[network-watcher] {} registered ({})", wireless.call, wireless.detail);
    std::lock_guard lock(watcher->wireless_mutex_);
    watcher->wireless_ = std::move(wireless.subscription);
  } else {
    std::string text = wireless.call + " failed: " + wireless.detail;
    if (wireless.absent)
      base::log::debug(log_target, "[network-watcher] {}", text);
    else
      base::log::warn(log_target, "[network-watcher] {}", text);
    failures.push_back(std::move(text));
  }

  bool any_ip;
  {
    std::lock_guard lock(watcher->ip_mutex_);
    any_ip = !watcher->ip_subscriptions_.empty();
  }
  if (!wireless_ok && !any_ip) {
    std::string joined;
    for (const auto& f : failures) {
      if (!joined.empty()) joined += "; ";
      joined += f;
    }
    return base::err(std::string(source.start_failure()) + joined);
  }
  return watcher;
}

void NetworkWatcher::stop() {
  // The flag goes up before anything is unsubscribed, so a callback that slips in either
  // sees it or is counted and waited for below.
  context_->stopped.store(true, std::memory_order_release);
  {
    std::lock_guard lock(wireless_mutex_);
    wireless_.reset();
  }
  {
    std::lock_guard lock(ip_mutex_);
    std::vector<std::unique_ptr<ChangeSubscription>> subscriptions;
    subscriptions.swap(ip_subscriptions_);
    for (auto& subscription : subscriptions) subscription.reset();
  }
  {
    std::unique_lock lock(context_->wait_mutex);
    while (context_->in_flight.load(std::memory_order_acquire) != 0)
      context_->wait_signal.wait_for(lock, std::chrono::milliseconds(100));
  }
  // The change callback goes now, with whatever it holds, even while a platform keeps a copy
  // of the notice that called it.
  std::lock_guard lock(context_->callback_mutex);
  context_->callback = nullptr;
}

NetworkWatcher::~NetworkWatcher() { stop(); }

}  // namespace varn::sensors
