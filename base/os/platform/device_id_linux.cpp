#include "base/os/platform/device_id_linux.hpp"

#include "base/os/platform/os_error_linux.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace base::os {
namespace {

// A machine-id file is 33 bytes; reading a little more shows a longer file as invalid
// without reading all of it.
constexpr std::size_t kReadLimit = 64;

Result<std::string> read_small_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err("cannot read " + path.string() + ": " + errno_text(errno));
  std::string content(kReadLimit, '\0');
  std::size_t filled = 0;
  while (filled < content.size()) {
    const ssize_t n = ::read(fd, content.data() + filled, content.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return err("cannot read " + path.string() + ": " + errno_text(error));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  content.resize(filled);
  return content;
}

}  // namespace

MachineIdDeviceIdSource::MachineIdDeviceIdSource(const Id128& app_id, std::filesystem::path machine_id_path)
    : app_id_(app_id), path_(std::move(machine_id_path)) {}

Result<std::string> MachineIdDeviceIdSource::read_device_id() {
  auto content = read_small_file(path_);
  if (!content.ok()) return err(std::move(content.error()));
  auto machine_id = parse_machine_id(*content);
  if (!machine_id.ok()) return err(path_.string() + ": " + machine_id.error());
  auto id = app_specific_id(*machine_id, app_id_);
  if (!id.ok()) return err(std::move(id.error()));
  return format_guid(*id);
}

std::unique_ptr<DeviceIdSource> make_device_id_source(const Id128& linux_app_id) {
  return std::make_unique<MachineIdDeviceIdSource>(linux_app_id);
}

}  // namespace base::os
