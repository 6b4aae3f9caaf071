// The cancel signal's contract with the transports that hook onto it.
#include "net/cancel_signal.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace varn::net {
namespace {

TEST(CancelSignal, HooksRunOnceOnRaisingOrAtOnceWhenAlreadyRaisedAndNeverAfterTheirEnd) {
  CancelSignal signal;
  int live = 0, ended = 0, late = 0;
  auto hook = signal.on_cancel([&] { ++live; });
  {
    auto gone = signal.on_cancel([&] { ++ended; });
  }
  EXPECT_FALSE(signal.cancelled());
  signal.cancel();
  signal.cancel();
  EXPECT_TRUE(signal.cancelled());
  EXPECT_EQ(live, 1);
  EXPECT_EQ(ended, 0);
  auto after = signal.on_cancel([&] { ++late; });
  EXPECT_EQ(late, 1) << "a hook on a raised signal runs at once";
}

// A transport drops its hook when its call returns, while another thread may be raising the
// signal: once the hook's end has returned, its function is not running and never runs.
TEST(CancelSignal, AHookEndedWhileAnotherThreadRaisesIsNeverCalledAfterwards) {
  for (int round = 0; round < 200; ++round) {
    CancelSignal signal;
    std::atomic<bool> ended{false};
    std::atomic<bool> called_after_end{false};
    auto hook = signal.on_cancel([&] {
      if (ended.load()) called_after_end = true;
    });
    std::thread raiser([&] { signal.cancel(); });
    hook = CancelSignal::Hook();
    ended = true;
    raiser.join();
    EXPECT_FALSE(called_after_end.load());
  }
}

}  // namespace
}  // namespace varn::net
