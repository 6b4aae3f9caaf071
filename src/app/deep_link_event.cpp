#include "app/deep_link_event.hpp"

#include <korvel/plugins.hpp>

#include "base/text/url.hpp"

namespace varn::deeplink {

std::optional<std::vector<std::string>> parse_announcement(const korvel::Json& payload) {
  if (!payload.is_array()) return std::nullopt;
  std::vector<std::string> urls;
  for (const auto& item : payload) {
    if (!item.is_string()) return std::nullopt;
    auto url = base::text::parse_url(item.get<std::string>());
    if (!url) return std::nullopt;
    urls.push_back(url->href());
  }
  return urls;
}

void on_deep_link_event(const korvel::AppHandle& app, const korvel::Json& payload, const SignInCompletion& start) {
  // Anything else is ignored without a word: the announcement is not ours to judge.
  auto urls = parse_announcement(payload);
  if (!urls || !start) return;
  start(app, std::move(*urls));
}

korvel::ListenerId listen_for_deep_links(const korvel::AppHandle& app, SignInCompletion start) {
  return app.listen(korvel::DeepLinkPlugin::kNewUrlEvent, [app, start = std::move(start)](const korvel::Json& payload) {
    on_deep_link_event(app, payload, start);
  });
}

}  // namespace varn::deeplink
