#include "logging/file_system.hpp"

#include <system_error>

namespace varn::logging {
namespace {

std::string describe(const std::error_code& ec) { return ec.message() + " (os error " + std::to_string(ec.value()) + ")"; }

}  // namespace

Result<Unit> create_directories_with_std(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return err(describe(ec));
  return Unit{};
}

Result<std::vector<std::string>> list_regular_files_with_std(const std::filesystem::path& dir) {
  std::error_code ec;
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_regular_file(type_ec)) names.push_back(path_text(it->path().filename()));
  }
  if (ec) return err(describe(ec));
  return names;
}

}  // namespace varn::logging
