// The Linux change source against the kernel in a private network namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "base/runtime/clock.hpp"
#include "sensors/fake_sensor_host.hpp"
#include "sensors/network/address_text.hpp"
#include "sensors/network/fake_change_source.hpp"
#include "sensors/network/netns.hpp"
#include "sensors/network/network_json.hpp"
#include "sensors/network/platform/platform.hpp"
#include "sensors/network/platform_deps.hpp"
#include "sensors/network/sensor.hpp"
#include "sensors/network/snapshot.hpp"

namespace varn::sensors {
namespace {

using testing::PrivateNetns;

TEST(LinuxChangeSource, RouteAndAddressChangesCallBackUntilStopped) {
  PrivateNetns ns;
  REQUIRE_NETNS(ns);
  // Creates a veth pair and raises the va end, giving the namespace a link besides loopback to
  // carry the address and route changes below.
  ASSERT_TRUE(PrivateNetns::run({"ip", "link", "add", "va", "type", "veth", "peer", "name", "pa"}));
  ASSERT_TRUE(PrivateNetns::run({"ip", "link", "set", "va", "up"}));

  auto source = make_platform_network_change_source();
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  // Counts callbacks under m and notifies cv, so the test thread can wait on the count instead of
  // sleeping.
  auto watcher = NetworkWatcher::start(*source, [&] {
    std::lock_guard lock(m);
    ++calls;
    cv.notify_all();
  });
  ASSERT_TRUE(watcher.ok()) << watcher.error();

  // Waits up to 10 seconds for the count to exceed above, returning false on timeout so a missing
  // notice fails the EXPECT instead of hanging the test.
  auto wait_for_call = [&](int above) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return calls > above; });
  };
  ASSERT_TRUE(PrivateNetns::run({"ip", "addr", "add", "10.77.0.2/24", "dev", "va"}));
  EXPECT_TRUE(wait_for_call(0));
  // The count is taken after the address notice, so only a notice that comes after it, such as one
  // from the route addition, can satisfy the next wait.
  int before = [&] {
    std::lock_guard lock(m);
    return calls;
  }();
  ASSERT_TRUE(PrivateNetns::run({"ip", "route", "add", "default", "via", "10.77.0.1", "dev", "va"}));
  EXPECT_TRUE(wait_for_call(before));

  (*watcher)->stop();
  // Taken after stop() has returned, so from here any increase would be a callback delivered after
  // stop.
  before = [&] {
    std::lock_guard lock(m);
    return calls;
  }();
  // A route deletion that would have produced a notice while the watcher ran; it must leave the
  // count unchanged.
  ASSERT_TRUE(PrivateNetns::run({"ip", "route", "del", "default"}));
  (*watcher)->stop();  // a second stop returns at once
  std::lock_guard lock(m);
  // Read under the same lock the callback takes, so the comparison cannot interleave with a
  // callback in progress.
  EXPECT_EQ(calls, before);
}

// The registrations share one reader: cancelling one must silence it alone, at once.
TEST(LinuxChangeSource, ACancelledRegistrationFallsSilentWhileTheOthersGoOn) {
  PrivateNetns ns;
  REQUIRE_NETNS(ns);
  ASSERT_TRUE(PrivateNetns::run({"ip", "link", "add", "va", "type", "veth", "peer", "name", "pa"}));
  ASSERT_TRUE(PrivateNetns::run({"ip", "link", "set", "va", "up"}));

  std::mutex m;
  std::condition_variable cv;
  int route_calls = 0, address_calls = 0;
  // Builds a callback bound to one counter; each call increments that counter under m and wakes
  // every waiter.
  auto counting = [&](int& calls) {
    return [&] {
      std::lock_guard lock(m);
      ++calls;
      cv.notify_all();
    };
  };
  auto source = make_platform_network_change_source();
  // Both registrations come from the same source and are made for kFamilyInet; route and address
  // notices are counted apart so cancelling one can be told from the other.
  auto route = source->subscribe(ChangeKind{ChangeKind::Source::Routes, kFamilyInet}, counting(route_calls));
  auto address = source->subscribe(ChangeKind{ChangeKind::Source::Interfaces, kFamilyInet}, counting(address_calls));
  ASSERT_TRUE(route.subscription) << route.detail;
  ASSERT_TRUE(address.subscription) << address.detail;
  // Waits up to 10 seconds for done, which is evaluated under m, and returns false on timeout.
  auto wait_until = [&](auto done) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(10), done);
  };
  auto counts = [&] {
    std::lock_guard lock(m);
    return std::pair{route_calls, address_calls};
  };

  // A new address is an address notice and, through its connected route, a route notice.
  ASSERT_TRUE(PrivateNetns::run({"ip", "addr", "add", "10.77.0.2/24", "dev", "va"}));
  // Both counters must move before the cancellation is tested, otherwise a silent address counter
  // below would prove nothing.
  EXPECT_TRUE(wait_until([&] { return route_calls > 0 && address_calls > 0; }));

  // Only the address registration is cancelled; the route registration keeps running on the same
  // reader.
  address.subscription.reset();
  auto [routes_before, addresses_after_cancel] = counts();
  // A second subnet on va adds another connected route, so the route counter must rise while the
  // address counter stays at its value from right after the cancel.
  ASSERT_TRUE(PrivateNetns::run({"ip", "addr", "add", "10.77.1.2/24", "dev", "va"}));
  EXPECT_TRUE(wait_until([&] { return route_calls > routes_before; }));
  EXPECT_EQ(counts().second, addresses_after_cancel);

  // With the last registration gone, the shared reader has nothing left to deliver to.
  route.subscription.reset();
  auto silent = counts();
  ASSERT_TRUE(PrivateNetns::run({"ip", "route", "add", "default", "via", "10.77.0.1", "dev", "va"}));
  ASSERT_TRUE(PrivateNetns::run({"ip", "addr", "add", "10.77.2.2/24", "dev", "va"}));
  // Nothing can be waited for when no callback is expected, so a fixed 200 ms gives any late
  // notice time to show up before the counts are compared.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(counts(), silent);

  // The reader starts again for a registration made after the last one went.
  route = source->subscribe(ChangeKind{ChangeKind::Source::Routes, kFamilyInet}, counting(route_calls));
  // Deleting the default route, added while nothing was subscribed, gives the new registration a
  // route change to report.
  ASSERT_TRUE(route.subscription) << route.detail;
  ASSERT_TRUE(PrivateNetns::run({"ip", "route", "del", "default"}));
  EXPECT_TRUE(wait_until([&] { return route_calls > silent.first; }));
  // Reset before the locals it counts into go out of scope.
  route.subscription.reset();
}

}  // namespace
}  // namespace varn::sensors
