#pragma once
// The process's task runtime.
//
//   TaskRuntime& rt = TaskRuntime::global();      process-wide, never destroyed
//   rt.spawn(name, fn)                 detached task on a worker thread; an exception that
//                                      escapes fn is reported and ends only that task
//   rt.set_error_reporter(fn)          who is told of such an exception (unset: stderr)
//   rt.spawn_blocking(fn) -> Pending<R>   blocking work (HTTP, credential store, helper
//                                      process) on a worker; void work yields Pending<Unit>
//   rt.spawn_task(name, unique_ptr<StepTask>, waker, clock) -> TaskHandle
//                                      a long-lived step task driven on its own thread, which
//                                      the runtime's launcher thread creates: the caller does
//                                      not wait for the operating system to make it
//   rt.spawn_step_task<T>(name, clock, args...) -> TaskHandle
//                                      the same for a T made of args and, last, the waker it
//                                      registers on its sources
//   TaskHandle: cancel() asks the task to stop at its next wait (returns at once);
//               finished(); wait_finished(limit) (real time, for tests)
// Workers are added whenever every one is busy (up to a cap), so tasks that block on one
// another cannot starve the pool. Destroying a runtime (tests only) stops its step tasks,
// runs what is queued and joins every thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/runtime/clock.hpp"
#include "base/runtime/pending.hpp"
#include "base/runtime/result.hpp"
#include "base/runtime/task.hpp"
#include "base/runtime/waker.hpp"

namespace base {

// Told of an exception that escaped a task: the task's name and the exception's what(), none
// when it is not a std::exception. Called on the task's thread.
using TaskErrorReporter = std::function<void(std::string_view task, std::optional<std::string_view> what)>;

namespace detail {
struct TaskControl {
  std::stop_source stop;
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};
}  // namespace detail

class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskControl> control) : control_(std::move(control)) {}

  void cancel() const {
    if (control_) control_->stop.request_stop();
  }
  bool finished() const;
  bool wait_finished(std::chrono::milliseconds limit) const;

 private:
  std::shared_ptr<detail::TaskControl> control_;
};

class TaskRuntime {
 public:
  explicit TaskRuntime(std::size_t max_workers = 64);
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;
  ~TaskRuntime();

  static TaskRuntime& global();

  void set_error_reporter(TaskErrorReporter reporter);

  void spawn(std::string name, std::function<void()> body);

  TaskHandle spawn_task(std::string name, std::unique_ptr<StepTask> task, Waker waker, const Clock& clock);

  template <typename Task, typename... Args>
  TaskHandle spawn_step_task(std::string name, const Clock& clock, Args&&... args) {
    Waker waker;
    auto task = std::make_unique<Task>(std::forward<Args>(args)..., waker);
    return spawn_task(std::move(name), std::move(task), std::move(waker), clock);
  }

  template <typename F>
  auto spawn_blocking(F&& work) {
    using Raw = std::invoke_result_t<std::decay_t<F>&>;
    using R = std::conditional_t<std::is_void_v<Raw>, Unit, Raw>;
    auto state = std::make_shared<detail::PendingState<R>>();
    auto fn = std::make_shared<std::decay_t<F>>(std::forward<F>(work));
    submit("blocking work", [state, fn] {
      try {
        if constexpr (std::is_void_v<Raw>) {
          (*fn)();
          state->complete([](auto& s) { s.value.emplace(Unit{}); });
        } else {
          R value = (*fn)();
          state->complete([&](auto& s) { s.value.emplace(std::move(value)); });
        }
      } catch (...) {
        auto error = std::current_exception();
        state->complete([&](auto& s) { s.error = error; });
      }
    });
    return Pending<R>(state);
  }

  std::size_t worker_count() const;

 private:
  struct Job {
    std::string name;
    std::function<void()> body;
  };
  struct Driven {
    std::shared_ptr<detail::TaskControl> control;
    std::thread thread;
  };
  struct Launch {
    std::shared_ptr<detail::TaskControl> control;
    std::string name;
    std::unique_ptr<StepTask> task;
    Waker waker;
    const Clock* clock;
  };

  void submit(std::string name, std::function<void()> body);
  // Called inside a catch block: tells the reporter of the exception being handled.
  void report_escaped(const std::string& name) noexcept;
  void worker_loop();
  void reap_finished_tasks();
  void launcher_loop();

  const std::size_t max_workers_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<Job> queue_;
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<Driven> driven_;
  std::condition_variable launch_ready_;
  std::deque<Launch> launches_;
  std::thread launcher_;
  std::shared_ptr<const TaskErrorReporter> reporter_;
};

}  // namespace base
