#include "mdm/client_config.hpp"

#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "base/os/app_folders.hpp"
#include "base/os/user_file.hpp"

#include <chrono>
#include <system_error>

namespace varn::mdm {

std::uint64_t unix_seconds(base::UtcTime now) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::uint64_t cache_age(const CachedClientConfig& config, base::UtcTime now) {
  const std::uint64_t current = unix_seconds(now);
  return current > config.fetchedAtUnix ? current - config.fetchedAtUnix : 0;
}

bool is_fresh(const CachedClientConfig& config, base::UtcTime now) {
  return !config.microsoftClientId.empty() && cache_age(config, now) < kClientConfigMaxAgeSeconds;
}

std::string client_config_text(const std::string& client_id, std::uint64_t fetched_at_unix) {
  return "{\n  \"microsoftClientId\": " + base::json::write(base::json::Json(client_id)) +
         ",\n  \"fetchedAtUnix\": " + std::to_string(fetched_at_unix) + "\n}";
}

std::optional<std::filesystem::path> client_config_cache_path(const korvel::AppHandle& app) {
  auto dir = app.path().app_data_dir();
  if (!dir) return std::nullopt;
  return base::os::path_from_utf8(*dir) / kClientConfigFile;
}

std::optional<CachedClientConfig> load_cached_client_config(const std::filesystem::path& path) {
  auto file = base::os::UserFile::open(path, base::os::UserFile::Access::Read);
  if (!file) return std::nullopt;
  if (auto size = file->size(); !size || *size > kClientConfigMaxBytes) return std::nullopt;
  auto content = file->read_all(kClientConfigMaxBytes);  // a file that grows meanwhile stops there too
  if (!content) return std::nullopt;
  static const auto schema = base::json::record<CachedClientConfig>(
      "CachedClientConfig", base::json::field("microsoftClientId", &CachedClientConfig::microsoftClientId),
      base::json::field("fetchedAtUnix", &CachedClientConfig::fetchedAtUnix));
  auto config = base::json::read(*content, schema);
  if (!config) return std::nullopt;
  return std::move(config).value();
}

void save_cached_client_config(const std::filesystem::path& path, const std::string& client_id,
                               const base::Clock& clock) {
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return;
  }
  const std::string content = client_config_text(client_id, unix_seconds(clock.utc_now()));
  // A crash or a full disk mid-write leaves the old file whole rather than a torn one.
  (void)base::os::replace_user_file(path, content);
}

}  // namespace varn::mdm
