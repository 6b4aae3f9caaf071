/*
 * Drives show_main_window, hide_main_window and show_main_window_after on the headless backend and
 * inspects the fake window it records. The tests pin the window's spec on first creation. They
 * check that close only hides, so later shows reuse the one window, and that a failed creation
 * leaves nothing and the next show retries. Shows from other threads take effect only when the
 * event loop is pumped, and the delayed show waits on the injected clock.
 */
#include "app_fixture.hpp"

#include <gtest/gtest.h>

#include "app/main_window.hpp"
#include "base/runtime/clock.hpp"

#include <thread>

namespace varn {
namespace {

// The first show creates the main window with its title, page, 800 by 600 size and background
// colour, no icon in the spec, visible and focused.
TEST(MainWindowTest, FirstCallCreatesTheWindowVisibleAndFocused) {
  testing::ProgramOnHeadless p;
  show_main_window(p.handle);
  auto w = p.backend->window("main");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->spec.title, "plovanti Varn");
  EXPECT_EQ(w->spec.app_path, "index.html");
  EXPECT_EQ(w->spec.width, 800);
  EXPECT_EQ(w->spec.height, 600);
  EXPECT_EQ(w->spec.background, (korvel::Rgba{245, 246, 253, 255}));
  EXPECT_FALSE(w->spec.icon);
#ifndef _WIN32
  EXPECT_TRUE(w->used_default_icon);  // the Windows program carries its icon as a resource
#endif
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(w->focused);
}

TEST(MainWindowTest, CloseHidesAndShowBringsTheSameWindowBack) {
  testing::ProgramOnHeadless p;
  show_main_window(p.handle);
  auto& page = p.page();
  ASSERT_NE(page.listen("monitors-updated"), 0u);

  // The close click returns false and leaves the window in place, only hidden.
  EXPECT_FALSE(p.backend->click_close("main"));
  auto w = p.backend->window("main");
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->visible);
  // The page keeps running while hidden: its subscriptions still receive events.
  ASSERT_TRUE(p.handle.emit("monitors-updated", korvel::Json::array()));
  EXPECT_EQ(page.events("monitors-updated").size(), 1u);

  // Two shows after the hide bring back the hidden window: the backend holds one window and saw
  // one create call.
  show_main_window(p.handle);
  show_main_window(p.handle);
  EXPECT_TRUE(p.backend->window("main")->visible);
  EXPECT_TRUE(p.backend->window("main")->focused);
  EXPECT_EQ(p.backend->window_count(), 1u);
  auto calls = p.backend->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "create_window main"), 1);

  hide_main_window(p.handle);
  EXPECT_FALSE(p.backend->window("main")->visible);
}

// Hiding before any show creates no window.
TEST(MainWindowTest, HideWithoutAWindowDoesNothing) {
  testing::ProgramOnHeadless p;
  hide_main_window(p.handle);
  EXPECT_EQ(p.backend->window_count(), 0u);
}

// After a failed create no window is registered, so the next show creates again. Once the failure
// is set to an empty text, creation succeeds.
TEST(MainWindowTest, ABuildFailureIsLoggedAndTheNextCallTriesAgain) {
  testing::ProgramOnHeadless p;
  p.backend->fail("create_window", "no display");
  show_main_window(p.handle);
  EXPECT_EQ(p.backend->window_count(), 0u);
  p.backend->fail("create_window", "");
  show_main_window(p.handle);
  EXPECT_EQ(p.backend->window_count(), 1u);
}

// Shows from other threads do nothing until the event loop is pumped. The two requests together
// then give exactly one create call.
TEST(MainWindowTest, TwoThreadsAskingAtOnceGetOneWindow) {
  testing::ProgramOnHeadless p;
  std::thread a([&] { show_main_window(p.handle); });
  std::thread b([&] { show_main_window(p.handle); });
  a.join();
  b.join();
  EXPECT_EQ(p.backend->window_count(), 0u);  // nothing happens off the event-loop thread
  p.backend->pump();
  EXPECT_EQ(p.backend->window_count(), 1u);
  auto calls = p.backend->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "create_window main"), 1);
}

// The task thread sleeps on the manual clock. After 399 ms it still sleeps and no window exists.
// The last millisecond lets it return, and the pump then carries out its show.
TEST(MainWindowTest, DelayedOpeningWaitsItsTimeOnTheClock) {
  testing::ProgramOnHeadless p;
  base::ManualClock clock;
  std::thread task([&] { show_main_window_after(p.handle, clock); });
  // Time is moved only once the thread is asleep on the clock, so no advance can land before the
  // sleep begins.
  ASSERT_TRUE(clock.wait_for_sleepers(1, std::chrono::seconds(20)));
  clock.advance(std::chrono::milliseconds(399));
  ASSERT_TRUE(clock.wait_for_sleepers(1, std::chrono::seconds(20)));
  p.backend->pump();
  EXPECT_EQ(p.backend->window_count(), 0u);
  clock.advance(std::chrono::milliseconds(1));
  task.join();
  p.backend->pump();
  EXPECT_EQ(p.backend->window_count(), 1u);
}

}  // namespace
}  // namespace varn
