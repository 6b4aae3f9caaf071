#pragma once
// The program assembled on the headless backend, without touching the real log folder.
#include "app/lib.hpp"
#include "config/identity.hpp"

#include <korvel/headless.hpp>

#include <chrono>
#include <optional>
#include <thread>

namespace varn::testing {

struct ProgramOnHeadless {
  std::shared_ptr<korvel::HeadlessBackend> backend = std::make_shared<korvel::HeadlessBackend>();
  std::optional<korvel::App> app;
  korvel::AppHandle handle;

  explicit ProgramOnHeadless(bool start = true) {
    auto builder = make_builder(
        StartDeps{backend, [] { return base::Result<base::Unit>(base::Unit{}); },
                  [](const korvel::AppHandle&) { return base::Result<base::Unit>(base::Unit{}); },
                  SetupDeps{.platform{.runtime = &base::TaskRuntime::global()}}});
    auto built = builder.build(config::build_app_context(korvel::AssetTable{}));
    app.emplace(std::move(built).value());
    handle = app->handle();
    if (start) app->start(on_run_event);
  }

  // The page of the main window, created as show_main_window creates it.
  korvel::FakePage& page() { return backend->page("main"); }

  // Waits for the answer of a call that a worker thread gives (asynchronous commands).
  std::optional<korvel::PageReply> await_reply(korvel::FakePage& p, std::uint64_t id) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      backend->pump();
      if (auto r = p.reply(id)) return r;
      if (std::chrono::steady_clock::now() > give_up) return std::nullopt;
      std::this_thread::yield();
    }
  }
};

}  // namespace varn::testing
