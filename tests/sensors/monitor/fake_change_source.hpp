#pragma once
// A change source the test drives: scripted start-up outcome, changes announced on demand.
#include "sensors/monitor/change_source.hpp"

#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace varn::sensors::testing {

inline const WatcherTexts kTestWatcherTexts{
    "[monitor] watcher panicked after failure: {}",
    "[monitor] watcher panicked during startup: {}",
    "watcher exited before reporting",
};

class FakeDisplayChangeSource : public DisplayChangeSource {
 public:
  enum class Startup { Ok, Error, ThrowBeforeReport, ReturnWithoutReport, ErrorThenThrow };
  Startup startup = Startup::Ok;

  void run(const Report& report, const Changed& changed) override {
    switch (startup) {
      case Startup::Error: report("CreateWindowExW failed: no desktop"); return;
      case Startup::ThrowBeforeReport: throw std::runtime_error("boom");
      case Startup::ReturnWithoutReport: return;
      case Startup::ErrorThenThrow: report("CreateWindowExW failed: no desktop"); throw std::runtime_error("late boom");
      case Startup::Ok: break;
    }
    std::unique_lock lock(mutex_);
    changed_ = changed;
    quit_ = false;
    report(std::nullopt);
    cv_.wait(lock, [&] { return quit_; });
    changed_ = nullptr;
  }
  void quit() noexcept override {
    std::lock_guard lock(mutex_);
    quit_ = true;
    ++quits;
    cv_.notify_all();
  }
  const WatcherTexts& texts() const override { return kTestWatcherTexts; }

  // Announces a display change as the OS would, from the watcher's side.
  void change() {
    std::lock_guard lock(mutex_);
    if (changed_) changed_();
  }
  int quits = 0;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  Changed changed_;
  bool quit_ = false;
};

}  // namespace varn::sensors::testing
