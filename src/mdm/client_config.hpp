#pragma once
// The last Microsoft Entra client identifier the service gave, with when it came, in
// "mdm-client-config.json" in the application's data folder. Every failure means "no value".
#include <korvel/handle.hpp>

#include "base/runtime/clock.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace varn::mdm {

inline constexpr const char* kClientConfigFile = "mdm-client-config.json";
inline constexpr std::uint64_t kClientConfigMaxAgeSeconds = 86'400;
// The file holds an identifier and a number, a few hundred bytes: anything larger is not ours
// and is not read (a planted or corrupted file of gigabytes would stall activation).
inline constexpr std::uint64_t kClientConfigMaxBytes = 16 * 1024;

struct CachedClientConfig {
  std::string microsoftClientId;
  std::uint64_t fetchedAtUnix = 0;
};

// Whole seconds since 1970; 0 before it.
std::uint64_t unix_seconds(base::UtcTime now);
// Age in seconds, 0 for a fetch time in the future.
std::uint64_t cache_age(const CachedClientConfig& config, base::UtcTime now);
// Under a day old and not empty.
bool is_fresh(const CachedClientConfig& config, base::UtcTime now);

// The exact bytes written: four lines, two-space indent, no final line feed.
std::string client_config_text(const std::string& client_id, std::uint64_t fetched_at_unix);

std::optional<std::filesystem::path> client_config_cache_path(const korvel::AppHandle& app);
// None for a file past kClientConfigMaxBytes, which is never read whole.
std::optional<CachedClientConfig> load_cached_client_config(const std::filesystem::path& path);
void save_cached_client_config(const std::filesystem::path& path, const std::string& client_id,
                               const base::Clock& clock = base::RealClock::instance());

}  // namespace varn::mdm
