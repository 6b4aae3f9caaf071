#pragma once
// The Windows change source's WLAN part: the client's registration for the ACM notifications,
// over the three WLAN calls it makes, so tests can see what it opens, registers and closes, and
// in which order.
#include <windows.h>
#include <wlanapi.h>

#include "sensors/network/change_source.hpp"

namespace varn::sensors {

struct WlanCalls {
  DWORD(WINAPI* open_handle)(DWORD, PVOID, PDWORD, PHANDLE);
  DWORD(WINAPI* register_notification)(HANDLE, DWORD, BOOL, WLAN_NOTIFICATION_CALLBACK, PVOID, PVOID, PDWORD);
  DWORD(WINAPI* close_handle)(HANDLE, PVOID);
};

// wlanapi.dll's own.
WlanCalls system_wlan_calls();

// Opens a client and registers it. A refused registration closes the client it opened; ending
// the subscription unregisters (which returns once no callback runs) and then closes.
Subscribed subscribe_wlan(ChangeCallback callback, const WlanCalls& calls = system_wlan_calls());

}  // namespace varn::sensors
