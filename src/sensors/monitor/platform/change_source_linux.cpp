/*
 * Watches the kernel's DRM uevents through a libudev netlink monitor and calls the changed
 * callback once for each device event received. run reports its startup outcome once, then polls
 * the monitor socket together with an eventfd. quit can be called from another thread; it bumps
 * that eventfd to end the poll loop. The destructor closes the eventfd.
 */
#include "sensors/monitor/platform/change_source_linux.hpp"

#include "base/os/platform/os_error_linux.hpp"
#include "sensors/monitor/edid.hpp"
#include "sensors/monitor/enumerate.hpp"
#include "sensors/monitor/platform/platform.hpp"
#include "sensors/monitor/sensor.hpp"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

namespace varn::sensors {
namespace {

const WatcherTexts kUdevTexts{
    "[monitor] udev watcher thread panicked after udev monitor failure: {}",
    "[monitor] udev watcher thread panicked during startup: {}",
    "udev monitor watcher thread exited before reporting its start",
};

}  // namespace

// The eventfd is non-blocking so that the drain loop in run stops once the counter is empty
// instead of blocking.
UdevDisplayChangeSource::UdevDisplayChangeSource() : quit_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

UdevDisplayChangeSource::~UdevDisplayChangeSource() {
  if (quit_fd_ >= 0) close(quit_fd_);
}

const WatcherTexts& UdevDisplayChangeSource::texts() const { return kUdevTexts; }

void UdevDisplayChangeSource::run(const Report& report, const Changed& changed) {
  if (quit_fd_ < 0) return report("eventfd failed: " + base::os::errno_message(errno));
  std::uint64_t drained = 0;
  // Clears a quit signal left over from an earlier stop, so a restarted run does not leave its
  // loop at once.
  while (read(quit_fd_, &drained, sizeof drained) > 0) {
  }
  udev* u = udev_new();
  if (!u) return report("udev_new failed: " + base::os::errno_message(errno));
  udev_monitor* monitor = udev_monitor_new_from_netlink(u, "udev");
  // A null monitor records -errno, so the error path below reports why creation failed.
  int rc = monitor ? udev_monitor_filter_add_match_subsystem_devtype(monitor, "drm", nullptr) : -errno;
  if (rc >= 0) rc = udev_monitor_enable_receiving(monitor);
  if (rc < 0 || !monitor) {
    if (monitor) udev_monitor_unref(monitor);
    udev_unref(u);
    return report("udev monitor failed: " + base::os::errno_message(rc < 0 ? -rc : errno));
  }
  report(std::nullopt);
  pollfd fds[2] = {{udev_monitor_get_fd(monitor), POLLIN, 0}, {quit_fd_, POLLIN, 0}};
  for (;;) {
    // Waits with no timeout. An interrupted poll is retried; any other poll error ends the loop.
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    if (fds[0].revents & POLLIN) {
      // Any DRM event (hot-plug "change", connector add or remove) is worth a debounced look.
      if (udev_device* device = udev_monitor_receive_device(monitor)) {
        udev_device_unref(device);
        changed();
      }
    } else if (fds[0].revents) {
      break;
    }
  }
  udev_monitor_unref(monitor);
  udev_unref(u);
}

void UdevDisplayChangeSource::quit() noexcept {
  const std::uint64_t one = 1;
  // Each write adds one to the eventfd counter, which wakes the poll in run; the write's result is
  // discarded.
  if (quit_fd_ >= 0) (void)!write(quit_fd_, &one, sizeof one);
}

std::shared_ptr<DisplayChangeSource> make_platform_display_change_source() {
  return std::make_shared<UdevDisplayChangeSource>();
}

}  // namespace varn::sensors
