// The Windows change notifications: IP Helper's route and interface registrations and the
// WLAN service's ACM notifications.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <wlanapi.h>

// mingw-w64's wlanapi.h spells WLAN_NOTIFICATION_SOURCE_ALL with a constant l2cmn.h lacks.
#ifndef L2_NOTIFICATION_SOURCE_ALL
#define L2_NOTIFICATION_SOURCE_ALL 0x0000ffff
#endif

#include <algorithm>
#include <cstring>

#include "base/os/platform/text_windows.hpp"
#include "sensors/network/platform/change_source_windows.hpp"
#include "sensors/network/platform/platform.hpp"
#include "sensors/network/windows_rows.hpp"

namespace varn::sensors {
namespace {

constexpr std::string_view kLogTarget = "korvel_app_lib::sensors::network::platform::windows";
constexpr DWORD kWlanClientVersion = 2;

// One route or interface registration; the notification's context is the registration.
class IpRegistration final : public ChangeSubscription {
 public:
  explicit IpRegistration(ChangeCallback callback) : callback_(std::move(callback)) {}
  // CancelMibChangeNotify2 returns once no callback of the registration runs.
  ~IpRegistration() override {
    if (handle_) CancelMibChangeNotify2(handle_);
  }

  DWORD register_for(bool routes, std::uint16_t family) {
    return routes ? NotifyRouteChange2(family, ip_notification_thunk<MIB_IPFORWARD_ROW2>, this, FALSE, &handle_)
                  : NotifyIpInterfaceChange(family, ip_notification_thunk<MIB_IPINTERFACE_ROW>, this, FALSE, &handle_);
  }

 private:
  // The row is not read: any route or interface change of either family is a notice.
  template <typename Row>
  static VOID NETIOAPI_API_ ip_notification_thunk(PVOID context, Row*, MIB_NOTIFICATION_TYPE) {
    if (context) static_cast<IpRegistration*>(context)->callback_();
  }

  ChangeCallback callback_;
  HANDLE handle_ = nullptr;
};

class WindowsNetworkChangeSource final : public NetworkChangeSource {
 public:
  std::string_view log_target() const override { return kLogTarget; }
  std::string_view start_failure() const override {
    return "Failed to register Windows network change notifications: ";
  }

  Subscribed subscribe(ChangeKind kind, ChangeCallback callback) override {
    if (kind.source == ChangeKind::Source::Wireless) return subscribe_wlan(std::move(callback));
    const bool routes = kind.source == ChangeKind::Source::Routes;
    const char* call = routes ? "NotifyRouteChange2" : "NotifyIpInterfaceChange";
    auto registration = std::make_unique<IpRegistration>(std::move(callback));
    if (DWORD rc = registration->register_for(routes, kind.family); rc != NO_ERROR)
      return {nullptr, call, "WIN32_ERROR(" + std::to_string(rc) + ")"};
    return {std::move(registration), call, {}};
  }
};

// The WLAN client and its registration for the ACM notifications.
class WlanRegistration final : public ChangeSubscription {
 public:
  WlanRegistration(ChangeCallback callback, const WlanCalls& calls) : callback_(std::move(callback)), calls_(calls) {}
  // Unregistering returns once no callback of the client runs; only then is it closed.
  ~WlanRegistration() override {
    if (registered_)
      calls_.register_notification(client_, WLAN_NOTIFICATION_SOURCE_NONE, FALSE, nullptr, nullptr, nullptr, nullptr);
    if (client_) calls_.close_handle(client_, nullptr);
  }

  DWORD open() {
    DWORD negotiated = 0;
    DWORD rc = calls_.open_handle(kWlanClientVersion, nullptr, &negotiated, &client_);
    if (rc != ERROR_SUCCESS) client_ = nullptr;
    return rc;
  }
  DWORD register_notifications() {
    DWORD rc = calls_.register_notification(client_, WLAN_NOTIFICATION_SOURCE_ACM, TRUE, wlan_notification_thunk, this,
                                            nullptr, nullptr);
    registered_ = rc == ERROR_SUCCESS;
    return rc;
  }

 private:
  static VOID WINAPI wlan_notification_thunk(PWLAN_NOTIFICATION_DATA data, PVOID context) {
    if (wlan_notice_counts(data != nullptr, data ? data->NotificationSource : 0, WLAN_NOTIFICATION_SOURCE_ACM,
                           kLogTarget) &&
        context)
      static_cast<WlanRegistration*>(context)->callback_();
  }

  ChangeCallback callback_;
  const WlanCalls calls_;
  HANDLE client_ = nullptr;
  bool registered_ = false;
};

}  // namespace

WlanCalls system_wlan_calls() { return {WlanOpenHandle, WlanRegisterNotification, WlanCloseHandle}; }

Subscribed subscribe_wlan(ChangeCallback callback, const WlanCalls& calls) {
  auto registration = std::make_unique<WlanRegistration>(std::move(callback), calls);
  if (DWORD rc = registration->open(); rc != ERROR_SUCCESS) return {nullptr, "WlanOpenHandle", std::to_string(rc)};
  // A refused registration closes the client it opened (the registration's destructor).
  if (DWORD rc = registration->register_notifications(); rc != ERROR_SUCCESS)
    return {nullptr, "WlanRegisterNotification", std::to_string(rc)};
  return {std::move(registration), "WlanRegisterNotification", "ACM"};
}

std::shared_ptr<NetworkChangeSource> make_platform_network_change_source() {
  return std::make_shared<WindowsNetworkChangeSource>();
}

}  // namespace varn::sensors
