#pragma once
// Deep-link announcements ("deep-link://new-url"): each one that carries a list of absolute URLs
// starts one sign-in completion with their texts.
#include <korvel/handle.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varn::deeplink {

// Starts the sign-in completion (a detached task) with the announced URLs.
using SignInCompletion = std::function<void(const korvel::AppHandle& app, std::vector<std::string> urls)>;

// The announced URLs in order, each written back in its parsed form; nullopt unless the payload
// is a JSON array of texts that all parse as absolute URLs.
std::optional<std::vector<std::string>> parse_announcement(const korvel::Json& payload);

void on_deep_link_event(const korvel::AppHandle& app, const korvel::Json& payload, const SignInCompletion& start);

// Registers on_deep_link_event for every later announcement.
korvel::ListenerId listen_for_deep_links(const korvel::AppHandle& app, SignInCompletion start);

}  // namespace varn::deeplink
