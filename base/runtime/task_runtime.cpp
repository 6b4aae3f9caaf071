#include "base/runtime/task_runtime.hpp"

#include "base/runtime/thread_body.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace base {

namespace {

void report_to_stderr(std::string_view task, std::optional<std::string_view> what) {
  if (what) {
    std::fprintf(stderr, "task %.*s ended by an exception: %.*s\n", static_cast<int>(task.size()), task.data(),
                 static_cast<int>(what->size()), what->data());
  } else {
    std::fprintf(stderr, "task %.*s ended by an unknown exception\n", static_cast<int>(task.size()), task.data());
  }
  std::fflush(stderr);
}

void mark_done(detail::TaskControl& control) {
  {
    std::lock_guard lock(control.mutex);
    control.done = true;
  }
  control.cv.notify_all();
}

}  // namespace

bool TaskHandle::finished() const {
  if (!control_) return true;
  std::lock_guard lock(control_->mutex);
  return control_->done;
}

bool TaskHandle::wait_finished(std::chrono::milliseconds limit) const {
  if (!control_) return true;
  std::unique_lock lock(control_->mutex);
  return control_->cv.wait_for(lock, limit, [&] { return control_->done; });
}

TaskRuntime::TaskRuntime(std::size_t max_workers) : max_workers_(std::max<std::size_t>(max_workers, 1)) {}

TaskRuntime::~TaskRuntime() {
  std::vector<Driven> driven;
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Every task asked for gets its thread first, so each is stopped and joined below.
  launch_ready_.notify_all();
  if (launcher_.joinable()) launcher_.join();
  {
    std::lock_guard lock(mutex_);
    driven.swap(driven_);
  }
  for (auto& d : driven) d.control->stop.request_stop();
  for (auto& d : driven) d.thread.join();
  work_ready_.notify_all();
  {
    // Workers may still add workers while draining the queue; collect until none remain.
    std::unique_lock lock(mutex_);
    while (!workers_.empty()) {
      workers.clear();
      workers.swap(workers_);
      lock.unlock();
      for (auto& w : workers) w.join();
      lock.lock();
    }
  }
}

TaskRuntime& TaskRuntime::global() {
  // Leaked on purpose: detached tasks may still run while static objects are destroyed.
  static TaskRuntime* runtime = new TaskRuntime();
  return *runtime;
}

void TaskRuntime::set_error_reporter(TaskErrorReporter reporter) {
  auto shared = reporter ? std::make_shared<const TaskErrorReporter>(std::move(reporter)) : nullptr;
  std::lock_guard lock(mutex_);
  reporter_ = std::move(shared);
}

void TaskRuntime::report_escaped(const std::string& name) noexcept {
  std::shared_ptr<const TaskErrorReporter> reporter;
  {
    std::lock_guard lock(mutex_);
    reporter = reporter_;
  }
  auto report = [&](std::string_view task, std::optional<std::string_view> what) {
    if (reporter) {
      (*reporter)(task, what);
    } else {
      report_to_stderr(task, what);
    }
  };
  try {
    try {
      throw;
    } catch (const std::exception& e) {
      report(name, std::string_view(e.what()));
    } catch (...) {
      report(name, std::nullopt);
    }
  } catch (...) {
    // A reporter that fails has nobody left to tell.
  }
}

void TaskRuntime::spawn(std::string name, std::function<void()> body) {
  submit(name, [this, name, body = std::move(body)] {
    try {
      body();
    } catch (...) {
      report_escaped(name);
    }
  });
}

void TaskRuntime::submit(std::string name, std::function<void()> body) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(Job{std::move(name), std::move(body)});
    if (queue_.size() > idle_ && workers_.size() < max_workers_)
      workers_.emplace_back([this] { run_thread_body("task worker", [this] { worker_loop(); }); });
  }
  work_ready_.notify_one();
}

void TaskRuntime::worker_loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    work_ready_.wait(lock, [&] { return !queue_.empty() || stopping_; });
    --idle_;
    if (queue_.empty()) return;  // stopping, nothing left
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      job.body();
    } catch (...) {
      report_escaped(job.name);
    }
    job = Job{};  // release captures outside the lock
    lock.lock();
  }
}

TaskHandle TaskRuntime::spawn_task(std::string name, std::unique_ptr<StepTask> task, Waker waker, const Clock& clock) {
  auto control = std::make_shared<detail::TaskControl>();
  bool queued = false;
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      reap_finished_tasks();
      launches_.push_back(Launch{control, std::move(name), std::move(task), std::move(waker), &clock});
      if (!launcher_.joinable())
        launcher_ = std::thread([this] { run_thread_body("task launcher", [this] { launcher_loop(); }); });
      queued = true;
    }
  }
  if (queued) {
    launch_ready_.notify_one();
  } else {
    // Asked for while the runtime is being destroyed: it never runs.
    task.reset();
    mark_done(*control);
  }
  return TaskHandle(control);
}

// Making a thread costs its creator a wait on the kernel (a tenth of a millisecond and more
// on a virtual machine); here that wait is off the callers, the start-up code among them.
void TaskRuntime::launcher_loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    launch_ready_.wait(lock, [&] { return !launches_.empty() || stopping_; });
    if (launches_.empty()) return;  // stopping, every task launched
    Launch launch = std::move(launches_.front());
    launches_.pop_front();
    lock.unlock();
    // A task that never runs would leave the program half working without a word: a thread
    // the system cannot make is fatal.
    std::thread thread = start_thread(
        launch.name, [this, control = launch.control, name = launch.name, task = std::move(launch.task),
                      waker = std::move(launch.waker), clock = launch.clock]() mutable {
          try {
            drive(*task, waker, *clock, control->stop.get_token());
          } catch (...) {
            report_escaped(name);
          }
          // Dropped before reporting done, so its channels and watches are closed by then.
          task.reset();
          mark_done(*control);
        });
    lock.lock();
    driven_.push_back(Driven{launch.control, std::move(thread)});
  }
}

void TaskRuntime::reap_finished_tasks() {
  auto done = std::partition(driven_.begin(), driven_.end(), [](const Driven& d) {
    std::lock_guard lock(d.control->mutex);
    return !d.control->done;
  });
  for (auto it = done; it != driven_.end(); ++it) it->thread.join();
  driven_.erase(done, driven_.end());
}

std::size_t TaskRuntime::worker_count() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

}  // namespace base
