// The GTK backend's notifications on a thread and a main context of their own, for a notice
// held apart from the event loop: a server that never answers holds up only this thread.
#include "gtk/notifications.hpp"

#include "base/runtime/thread_body.hpp"

#include <korvel/gtk.hpp>

#include <gio/gio.h>

#include <future>
#include <optional>
#include <thread>
#include <utility>

namespace korvel {

namespace {

class ThreadNotifier : public Notifier {
 public:
  ThreadNotifier(std::string app_name, const NotificationSender& sender)
      : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = base::start_thread("notifier", [this, &ready, &app_name, &sender] {
      g_main_context_push_thread_default(context_);
      notes_.emplace(std::move(app_name));
      // A sender whose icon cannot be kept is still shown, without it.
      (void)notes_->set_sender(sender);
      ready.set_value();
      g_main_loop_run(loop_);
      // What is still on its way ends at its timeout; the notifications' state goes after it.
      while (notes_->calls_in_flight() > 0) g_main_context_iteration(context_, TRUE);
      notes_.reset();
      g_main_context_pop_thread_default(context_);
    });
    started.wait();
  }

  ~ThreadNotifier() override {
    post([this] { g_main_loop_quit(loop_); });
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  ThreadNotifier(const ThreadNotifier&) = delete;
  ThreadNotifier& operator=(const ThreadNotifier&) = delete;

  void show(const Notification& notification, NotificationDone done) override {
    post([this, notification, done = std::move(done)]() mutable { notes_->show(notification, std::move(done)); });
  }

  // Behind every show before it: a notification still waiting for its id is closed with the rest.
  Result<Unit> close_all() override {
    std::promise<Result<Unit>> closed;
    auto answer = closed.get_future();
    post([this, &closed] {
      while (notes_->calls_in_flight() > 0) g_main_context_iteration(context_, TRUE);
      notes_->close_all([&closed](Result<Unit> r) { closed.set_value(std::move(r)); });
    });
    return answer.get();
  }

 private:
  void post(std::function<void()> job) {
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(job)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  GMainContext* context_;
  GMainLoop* loop_;
  std::optional<gtk::Notifications> notes_;  // only on the thread
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Notifier> make_gtk_notifier(std::string app_name, const NotificationSender& sender) {
  return std::make_unique<ThreadNotifier>(std::move(app_name), sender);
}

}  // namespace korvel
