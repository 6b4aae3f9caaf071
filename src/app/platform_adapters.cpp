/*
 * Builds this platform's PlatformAdapters. The credential-store read starts first, so it runs
 * while the remaining ports are made, and then each field gets this platform's factory or function
 * for its port. The runtime is kept only by address, so it must outlive the returned struct.
 */
#include "app/platform_adapters.hpp"

#include "auth/credential_store.hpp"
#include "auth/platform/platform.hpp"
#include "auth/refresh_token_store.hpp"
#include "config/identity.hpp"
#include "login_prompt/platform/platform.hpp"
#include "mdm/broker_helper.hpp"
#include "mdm/platform/platform.hpp"
#include "net/platform/platform.hpp"
#include "sensors/monitor/platform/platform.hpp"
#include "sensors/network/platform/platform.hpp"

namespace varn {

PlatformAdapters make_platform_adapters(base::TaskRuntime& runtime) {
  PlatformAdapters out;
  // The refresh token store wraps the platform credential store under the fixed service and
  // account names.
  out.stored_presence = auth::StoredPresenceRead::start(std::make_shared<const auth::RefreshTokenStore>(
      auth::make_platform_credential_store(auth::kCredentialService, auth::kCredentialAccount)));
  out.runtime = &runtime;
  out.clock = &base::RealClock::instance();
  out.device_id = base::os::make_device_id_source(config::kLinuxDeviceIdApp);
  out.policy = mdm::make_platform_policy_source();
  out.locate_helper = [] { return mdm::locate_broker_helper(); };
  out.helper_runner = mdm::make_platform_process_runner();
  out.display = sensors::make_platform_display_port();
  out.display_changes = sensors::make_platform_display_change_source();
  out.network_tables = sensors::make_platform_network_tables();
  out.network_changes = sensors::make_platform_network_change_source();
  out.name_thread = sensors::name_current_thread;
  out.environment = net::make_platform_environment();
  // These are factories rather than instances: the proxy source and the transport are made later
  // by whoever calls them.
  out.system_proxy = net::make_platform_system_proxy_source;
  out.transport = net::make_platform_transport;
  out.make_reminder = login_prompt::make_platform_reminder;
  return out;
}

}  // namespace varn
