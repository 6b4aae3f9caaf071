// The builder: services, state, handlers and backend put together into an App.
#include <korvel/app.hpp>

#include "base/logging/log.hpp"
#include "core/runtime.hpp"

namespace korvel {

Builder& Builder::plugin(std::shared_ptr<Plugin> service) {
  plugins_.push_back(std::move(service));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::backend(std::shared_ptr<Backend> b) {
  backend_ = std::move(b);
  return *this;
}

std::vector<std::string> Builder::plugin_names() const {
  std::vector<std::string> out;
  for (const auto& p : plugins_) out.emplace_back(p->name());
  return out;
}

std::vector<std::type_index> Builder::state_types() const {
  std::vector<std::type_index> out;
  for (const auto& s : states_) out.push_back(s.first);
  return out;
}

Result<App> Builder::build(AppContext context) {
  if (!backend_) return err("no desktop backend was given");
  auto rt = std::make_shared<detail::Runtime>(std::move(context), backend_);
  rt->plugins = plugins_;
  rt->command_handler = handler_;
  rt->setup_hook = setup_;
  for (const auto& [type, value] : states_) {
    if (!detail::add_state(*rt, type, value))
      base::log::warn(detail::kRuntimeLogTarget, "a state of type {} was registered twice; the first one is kept",
                      type.name());
  }
  backend_->attach(rt.get());
  AppHandle handle(rt);
  for (const auto& p : rt->plugins) {
    auto r = p->initialize(handle);
    if (!r) return err("service " + std::string(p->name()) + ": " + r.error());
  }
  return App(rt);
}

}  // namespace korvel
