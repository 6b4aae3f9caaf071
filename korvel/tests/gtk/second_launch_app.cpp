// A second launch of a korvel application on the GTK backend: it hands its command line to the
// running instance named by KORVEL_TEST_IDENTIFIER and ends with code 0 while it is built.
// KORVEL_TEST_ANSWER_LIMIT_MS sets how long it waits for that instance. Two more parts for the
// tests: KORVEL_TEST_STAY=1 makes it a first instance that runs until the loop ends (its code is
// the exit code), KORVEL_TEST_SQUAT=1 a process that only owns the name and then stops itself.
#include "test_support.hpp"

#include <korvel/gtk.hpp>
#include <korvel/plugins.hpp>

#include <gio/gio.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

int squat(const char* identifier) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 3;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", identifier, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (!reply) return 4;
  g_variant_unref(reply);
  std::puts("owned");
  std::fflush(stdout);
  std::raise(SIGSTOP);
  return 0;
}

}  // namespace

int main() {
  const char* identifier = std::getenv("KORVEL_TEST_IDENTIFIER");
  if (!identifier) return 64;
  if (std::getenv("KORVEL_TEST_SQUAT")) return squat(identifier);
  const bool stay = std::getenv("KORVEL_TEST_STAY") != nullptr;
  korvel::GtkBackendOptions options;
  if (const char* limit = std::getenv("KORVEL_TEST_ANSWER_LIMIT_MS"))
    options.instance_answer_limit = std::chrono::milliseconds(std::atoi(limit));
  korvel::Builder builder;
  builder.plugin(std::make_shared<korvel::SingleInstancePlugin>(
      [](const korvel::AppHandle&, std::vector<std::string>, std::string) {}));
  builder.setup([stay](const korvel::AppHandle& app) -> korvel::Result<korvel::Unit> {
    std::puts(stay ? "first" : "setup");
    std::fflush(stdout);
    if (stay) return korvel::Unit{};
    auto w = korvel::WebviewWindowBuilder(app, "main", "index.html").build();
    return w ? korvel::Result<korvel::Unit>(korvel::Unit{}) : korvel::err(w.error());
  });
  auto ctx = korvel::testing::test_context();
  ctx.config.identifier = identifier;
  auto app = builder.backend(korvel::make_gtk_backend(std::move(options))).build(std::move(ctx));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  if (stay) return app->run([](const korvel::AppHandle&, korvel::RunEvent&) {});
  std::puts("no running instance");
  return 2;
}
