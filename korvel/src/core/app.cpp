// The built application: its setup hook and run loop.
#include <korvel/app.hpp>

#include "core/runtime.hpp"

#include "base/runtime/fatal.hpp"

#include <exception>

namespace korvel {

void App::start(RunEventHandler on_run_event) {
  rt_->run_event_handler = std::move(on_run_event);
  if (rt_->started) return;
  rt_->started = true;
  if (rt_->setup_hook) {
    Result<Unit> result = Unit{};
    try {
      result = rt_->setup_hook(handle());
    } catch (const std::exception& e) {
      result = err(e.what());
    }
    if (!result) base::fatal("error while running the setup hook: " + result.error());
  }
  RunEvent ready;
  ready.kind = RunEvent::Kind::Ready;
  rt_->dispatch_run_event(ready);
}

App::~App() {
  if (rt_) rt_->release();
}

int App::run(RunEventHandler on_run_event) {
  rt_->backend->post([this, handler = std::move(on_run_event)]() mutable { start(std::move(handler)); });
  return rt_->backend->run_loop();
}

}  // namespace korvel
