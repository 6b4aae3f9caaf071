#include "win32/app_user_model.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace korvel::win32 {

bool valid_app_user_model_id(std::string_view app_id) {
  if (app_id.empty() || app_id.size() > 128 || app_id == "." || app_id == "..") return false;
  for (char c : app_id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<std::vector<RegistryEntry>> app_user_model_entries(std::string_view app_id, std::string_view display_name) {
  if (!valid_app_user_model_id(app_id)) return err("not a valid application id: " + std::string(app_id));
  const std::string key = "Software\\Classes\\AppUserModelId\\" + std::string(app_id);
  return std::vector<RegistryEntry>{
      {key, "DisplayName", std::string(display_name), true},
      {key, "IconUri", "%LOCALAPPDATA%\\" + std::string(app_id) + "\\" + kSenderIconFile, true},
  };
}

Result<bool> write_file_if_different(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::vector<char> old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.bad() && old.size() == bytes.size() &&
          std::equal(old.begin(), old.end(), bytes.begin(), bytes.end(),
                     [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
        return false;
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return err("cannot create the folder of " + path.string() + ": " + ec.message());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return err("cannot write " + path.string());
  return true;
}

}  // namespace korvel::win32
