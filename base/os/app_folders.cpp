#include "base/os/app_folders.hpp"

namespace base::os {

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

Result<std::filesystem::path> app_log_dir(KnownFolders& folders, std::string_view identifier) {
  auto base = folders.local_app_data();
  if (!base.ok()) return base;
  return *base / path_from_utf8(identifier) / "logs";
}

Result<std::filesystem::path> app_data_dir(KnownFolders& folders, std::string_view identifier) {
  auto base = folders.roaming_app_data();
  if (!base.ok()) return base;
  return *base / path_from_utf8(identifier);
}

Result<std::filesystem::path> xdg_folder(const EnvLookup& env, const char* variable, std::string_view home_relative) {
  if (auto value = env(variable); value && !value->empty() && value->front() == '/') return path_from_utf8(*value);
  auto home = env("HOME");
  if (!home || home->empty() || home->front() != '/')
    return err(std::string("no folder for $") + variable + ": $HOME is not an absolute path");
  return path_from_utf8(*home) / path_from_utf8(home_relative);
}

}  // namespace base::os
