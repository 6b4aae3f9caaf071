#include "base/logging/file_system.hpp"

#include "base/os/user_file.hpp"

#include <system_error>

namespace base::log {
namespace {

std::string describe(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

class UserLogFile final : public LogFile {
 public:
  explicit UserLogFile(os::UserFile file) : file_(std::move(file)) {}
  Result<Unit> append(std::string_view bytes, std::uint64_t& written) override {
    return file_.write_all(bytes, written);
  }
  bool is_at(const std::filesystem::path& path) const override { return file_.is_at(path); }

 private:
  os::UserFile file_;
};

}  // namespace

Result<OpenedLogFile> open_regular_log_file(const std::filesystem::path& file) {
  auto opened = os::UserFile::open(file, os::UserFile::Access::Append);
  if (!opened) return err(opened.error());
  auto size = opened->size();
  if (!size) return err(size.error());
  return OpenedLogFile{std::make_unique<UserLogFile>(std::move(opened).value()), *size};
}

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

}  // namespace base::log
