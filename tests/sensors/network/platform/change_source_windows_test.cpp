// The Windows change source against the system it runs on (Wine in CI).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sensors/fake_sensor_host.hpp"
#include "sensors/network/network_json.hpp"
#include "sensors/network/platform/change_source_windows.hpp"
#include "sensors/network/platform/platform.hpp"
#include "sensors/network/platform_deps.hpp"
#include "sensors/network/sensor.hpp"
#include "support/log_capture.hpp"

namespace varn::sensors {
namespace {

bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

TEST(WindowsChangeSource, RegisterWhatTheSystemOffers) {
  auto source = make_platform_network_change_source();
  auto wireless = source->subscribe(ChangeKind{ChangeKind::Source::Wireless, 0}, [] {});
  EXPECT_NE(wireless.call, "WlanOpenHandle") << wireless.detail;  // the client opens everywhere
  if (under_wine()) {
    // Wine has no WLAN notifications: the client opens, the registration is refused, and the
    // watcher must start on the IP registrations alone.
    EXPECT_FALSE(wireless.subscription);
    EXPECT_EQ(wireless.call, "WlanRegisterNotification");
    EXPECT_EQ(wireless.detail, "120");
  }
  wireless.subscription.reset();

  varn::testing::LogCapture log;
  auto watcher = NetworkWatcher::start(*source, [] {});
  ASSERT_TRUE(watcher.ok()) << watcher.error();
  (*watcher)->stop();
  if (under_wine()) {
    auto lines = log.take();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "korvel_app_lib::sensors::network::platform::windows [network-watcher] "
                        "WlanRegisterNotification failed: 120"),
              lines.end());
  }
}

// The WLAN calls of one case, recorded in order, with the answers the case chose.
struct WlanScript {
  DWORD open = ERROR_SUCCESS;
  DWORD registration = ERROR_SUCCESS;
  std::vector<std::string> calls;
};
WlanScript* script = nullptr;
HANDLE const kClient = reinterpret_cast<HANDLE>(0x5150);

std::string handle_text(HANDLE h) { return h == kClient ? "client" : "other"; }

DWORD WINAPI fake_open(DWORD, PVOID, PDWORD negotiated, PHANDLE client) {
  script->calls.push_back("open");
  if (script->open != ERROR_SUCCESS) return script->open;
  *negotiated = 2;
  *client = kClient;
  return ERROR_SUCCESS;
}
DWORD WINAPI fake_register(HANDLE client, DWORD source, BOOL, WLAN_NOTIFICATION_CALLBACK callback, PVOID, PVOID,
                           PDWORD) {
  const bool none = source == WLAN_NOTIFICATION_SOURCE_NONE;
  script->calls.push_back(std::string(none ? "unregister " : "register ") + handle_text(client) +
                          (none == (callback == nullptr) ? "" : " (callback mismatch)"));
  return none ? ERROR_SUCCESS : script->registration;
}
DWORD WINAPI fake_close(HANDLE client, PVOID) {
  script->calls.push_back("close " + handle_text(client));
  return ERROR_SUCCESS;
}

// Through the registration's seam: what it opens it closes, whether the registration was
// refused or ended, and an ended one is unregistered before its client is closed.
TEST(WlanRegistration, ClosesWhatItOpenedAndUnregistersBeforeClosing) {
  const WlanCalls fake{fake_open, fake_register, fake_close};
  struct Case {
    const char* what;
    DWORD open, registration;
    const char* call;
    const char* detail;
    bool subscribed;
    std::vector<std::string> calls;  // through the end of the subscription
  };
  const Case cases[] = {
      {"refused registration",
       ERROR_SUCCESS,
       ERROR_ACCESS_DENIED,
       "WlanRegisterNotification",
       "5",
       false,
       {"open", "register client", "close client"}},
      {"no WLAN service", ERROR_SERVICE_NOT_ACTIVE, ERROR_SUCCESS, "WlanOpenHandle", "1062", false, {"open"}},
      {"registered, then ended",
       ERROR_SUCCESS,
       ERROR_SUCCESS,
       "WlanRegisterNotification",
       "ACM",
       true,
       {"open", "register client", "unregister client", "close client"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WlanScript run{c.open, c.registration, {}};
    script = &run;
    {
      auto subscribed = subscribe_wlan([] {}, fake);
      EXPECT_EQ(subscribed.subscription != nullptr, c.subscribed);
      EXPECT_EQ(subscribed.call, c.call);
      EXPECT_EQ(subscribed.detail, c.detail);
      if (c.subscribed) {
        EXPECT_EQ(run.calls.size(), 2u) << "nothing closed while it is registered";
      }
    }
    EXPECT_EQ(run.calls, c.calls);
    script = nullptr;
  }
}

}  // namespace
}  // namespace varn::sensors
