// The runtime itself: its hops to the main thread, the page origin check, the permission table
// made on first use, and the release of everything it holds.
#include "core/runtime.hpp"

#include <mutex>
#include <utility>

namespace korvel::detail {

Runtime::Runtime(AppContext ctx, std::shared_ptr<Backend> be) : context(std::move(ctx)), backend(std::move(be)) {
  origin = backend->app_origin();
}

void Runtime::run_on_main(std::function<void()> fn) {
  if (backend->on_main_thread()) {
    fn();
  } else {
    backend->post(std::move(fn));
  }
}

Result<Unit> Runtime::main_call(std::function<Result<Unit>()> fn) {
  if (backend->on_main_thread()) return fn();
  backend->post([fn = std::move(fn)] { (void)fn(); });
  return Unit{};
}

bool Runtime::is_local_page(std::string_view url) const {
  if (url.size() < origin.size() || url.substr(0, origin.size()) != origin) return false;
  if (url.size() == origin.size()) return true;
  char next = url[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

const PermissionTable& Runtime::permission_table() {
  std::call_once(permissions_once, [this] {
    if (context.permissions_source) context.permissions = context.permissions_source();
  });
  return context.permissions.table;
}

void Runtime::release() {
  decltype(windows) w;
  decltype(trays) t;
  decltype(page_listeners) pl;
  decltype(program_listeners) prl;
  decltype(states) st;
  {
    std::lock_guard lock(mutex);
    w.swap(windows);
    t.swap(trays);
    pl.swap(page_listeners);
    prl.swap(program_listeners);
  }
  {
    std::lock_guard lock(state_mutex);
    st.swap(states);
  }
  auto p = std::move(plugins);
  auto c = std::move(command_handler);
  auto s = std::move(setup_hook);
  auto r = std::move(run_event_handler);
  backend->attach(nullptr);
}

AssetResponse Runtime::on_asset_request(std::string_view url) { return serve_asset(context.assets, url, origin); }

}  // namespace korvel::detail
