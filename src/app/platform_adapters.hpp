#pragma once
// What setup takes from the platform: each port's adapter, the clock and the task runtime.
// run() fills it with this platform's (make_platform_adapters); tests hand in fakes.
#include "auth/stored_sign_in.hpp"
#include "base/os/device_id.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/result.hpp"
#include "base/runtime/task_runtime.hpp"
#include "login_prompt/reminder.hpp"
#include "mdm/policy_source.hpp"
#include "mdm/process_runner.hpp"
#include "net/environment.hpp"
#include "net/system_proxy_source.hpp"
#include "net/transport.hpp"
#include "sensors/monitor/change_source.hpp"
#include "sensors/monitor/display_port.hpp"
#include "sensors/network/change_source.hpp"
#include "sensors/network/tables.hpp"

#include <filesystem>
#include <functional>
#include <memory>

namespace varn {

struct PlatformAdapters {
  base::TaskRuntime* runtime = nullptr;  // what every task of the program runs on; required
  const base::Clock* clock = &base::RealClock::instance();
  // The credential store, with its answer asked when the process started.
  std::shared_ptr<auth::StoredPresenceRead> stored_presence{};
  std::shared_ptr<base::os::DeviceIdSource> device_id{};
  std::shared_ptr<mdm::PolicySource> policy{};
  std::function<base::Result<std::filesystem::path>()> locate_helper{};
  std::shared_ptr<mdm::ProcessRunner> helper_runner{};
  std::shared_ptr<sensors::DisplayEnumerationPort> display{};
  std::shared_ptr<sensors::DisplayChangeSource> display_changes{};
  std::shared_ptr<sensors::NetworkTables> network_tables{};
  std::shared_ptr<sensors::NetworkChangeSource> network_changes{};
  void (*name_thread)(const char* name) noexcept = nullptr;  // names the network watcher's thread
  std::shared_ptr<const net::Environment> environment{};
  // Called on the proxy's warm-up thread, where the desktop's settings are first read.
  std::function<std::shared_ptr<net::SystemProxySource>()> system_proxy{};
  std::function<base::Result<std::shared_ptr<net::HttpTransport>>(const net::TransportConfig&)> transport{};
  // Made when the sign-in flow starts, after the tray: the desktop's reminder starts a thread of
  // its own and keeps its icon in a file, which start-up need not wait for.
  std::function<std::shared_ptr<login_prompt::ReminderPort>()> make_reminder{};
};

// This platform's adapters, on `runtime`; the credential read is started first, so that it
// runs beside the rest of start-up.
PlatformAdapters make_platform_adapters(base::TaskRuntime& runtime);

}  // namespace varn
