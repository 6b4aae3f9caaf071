#pragma once
// A small application on the headless backend for the framework's own tests.
#include <korvel/app.hpp>
#include <korvel/headless.hpp>

#include <memory>

namespace korvel::testing {

inline constexpr ManifestDescription kTestManifests[] = {
    {"core", "", "core:app:default core:event:default", ""},
    {"core:app", "app_hide identifier name version", "version name identifier", ""},
    {"core:event", "emit listen unlisten", "listen unlisten emit", ""},
    {"log", "log", "log", ""},
};
static_assert(validate_description(kTestManifests));

inline AppContext test_context() {
  AppContext ctx;
  ctx.config.product_name = "Test App";
  ctx.config.identifier = "com.example.test";
  ctx.config.version = "1.2.3";
  ctx.package.name = "Test App";
  ctx.package.version = *parse_semver("1.2.3");
  ctx.permissions = build_permissions(kTestManifests, "main").value();
  return ctx;
}

struct TestApp {
  std::shared_ptr<HeadlessBackend> backend = std::make_shared<HeadlessBackend>();
  std::optional<App> app;
  AppHandle handle;

  explicit TestApp(Builder builder = Builder{}, AppContext ctx = test_context()) {
    auto built = builder.backend(backend).build(std::move(ctx));
    app.emplace(std::move(built).value());
    handle = app->handle();
  }
  FakePage& main_page() {
    if (!handle.get_webview_window("main")) {
      auto w = WebviewWindowBuilder(handle, "main", "index.html").build();
      (void)w;
    }
    return backend->page("main");
  }
};

}  // namespace korvel::testing
