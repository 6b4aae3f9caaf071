/*
 * Tests of the application core, driven through the TestApp fixture and its headless backend. They
 * cover per-type state, setup and start order, and build failures. They also cover exit and
 * restart requests, work posted to the main thread, windows, tray icons, the opener and
 * notifications. Each test acts through the app handle or the backend's simulated user actions,
 * then checks what the backend recorded. The test's own thread is the loop thread, and work posted
 * from other threads runs only when the test pumps the backend.
 */
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <korvel/errors.hpp>

#include <atomic>
#include <thread>

namespace korvel {
namespace {

using testing::TestApp;

struct Counter {
  int value = 0;
};
struct Other {};

// Only the first object registered for a type is kept. A later Counter from the builder is
// ignored, and handle.manage reports false for another one. A type not yet managed can still be
// added at run time.
TEST(StateTest, OneObjectPerTypeFirstRegistrationWins) {
  auto first = std::make_shared<Counter>();
  Builder b;
  b.manage(first).manage(std::make_shared<Counter>());
  TestApp t(std::move(b));
  EXPECT_EQ(t.handle.try_state<Counter>(), first);
  EXPECT_EQ(t.handle.try_state<Other>(), nullptr);
  EXPECT_FALSE(t.handle.manage(std::make_shared<Counter>()));
  EXPECT_TRUE(t.handle.manage(std::make_shared<Other>()));
  EXPECT_NE(t.handle.try_state<Other>(), nullptr);
}

// state<T>() on an unmanaged type ends the process with code 101 and "state not managed", while
// try_state gives null. EXPECT_EXIT runs the call in a child process so the test itself survives.
TEST(StateTest, MissingStateIsFatal) {
  TestApp t;
  EXPECT_EXIT(t.handle.state<Other>(), ::testing::ExitedWithCode(101), "state not managed");
}

// The second start call must neither run setup again nor raise a second Ready event, so seen holds
// exactly two entries.
TEST(StartTest, SetupRunsOnceBeforeTheReadyEvent) {
  std::vector<std::string> seen;
  Builder b;
  b.setup([&](const AppHandle&) -> Result<Unit> {
    seen.push_back("setup");
    return Unit{};
  });
  TestApp t(std::move(b));
  t.app->start([&](const AppHandle&, RunEvent& e) {
    if (e.kind == RunEvent::Kind::Ready) seen.push_back("ready");
  });
  t.app->start([](const AppHandle&, RunEvent&) {});
  EXPECT_EQ(seen, (std::vector<std::string>{"setup", "ready"}));
}

// A setup error ends the process with the same code 101 as unmanaged state, and its text appears
// in the output.
TEST(StartTest, SetupFailureEndsTheProcessWith101) {
  Builder b;
  b.setup([](const AppHandle&) -> Result<Unit> { return err("no device id"); });
  TestApp t(std::move(b));
  EXPECT_EXIT(t.app->start([](const AppHandle&, RunEvent&) {}), ::testing::ExitedWithCode(101), "no device id");
}

// An initialize error from any plugin fails build. The error is prefixed "service <name>: " so the
// failing plugin can be told apart.
TEST(BuildTest, AFailingServiceFailsTheBuild) {
  struct Broken : Plugin {
    std::string_view name() const override { return "broken"; }
    Result<Unit> initialize(const AppHandle&) override { return err("cannot start"); }
  };
  Builder b;
  b.plugin(std::make_shared<Broken>()).backend(std::make_shared<HeadlessBackend>());
  auto app = b.build(testing::test_context());
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), "service broken: cannot start");
}

// Exit requests: the handler's prevent() keeps the loop alive, except for the restart code.
TEST(ExitTest, PreventedExitsKeepRunningButRestartCannotBePrevented) {
  // Three exit requests are prevented: codes 0 and 3 from the handle, and one without a code from
  // the backend. The backend's request_exit returns false for its prevented request, and quit_code
  // stays empty. The restart request reaches the handler too, but the backend quits with
  // kRestartExitCode despite prevent().
  TestApp t;
  std::vector<std::optional<int>> codes;
  t.app->start([&](const AppHandle&, RunEvent& e) {
    if (e.kind == RunEvent::Kind::ExitRequested) {
      codes.push_back(e.exit_request->code());
      e.exit_request->prevent();
    }
  });
  t.handle.request_exit(0);
  t.handle.request_exit(3);
  EXPECT_FALSE(t.backend->request_exit(std::nullopt));
  EXPECT_FALSE(t.backend->quit_code());
  t.handle.request_restart();
  EXPECT_EQ(t.backend->quit_code(), kRestartExitCode);
  EXPECT_EQ(codes, (std::vector<std::optional<int>>{0, 3, std::nullopt, kRestartExitCode}));
}

TEST(ExitTest, RunReturnsTheCodeOfAnAcceptedExit) {
  TestApp t;
  bool ready = false;
  // run returns the code of the first accepted exit, here 7 requested from the Ready handler.
  int code = t.app->run([&](const AppHandle& app, RunEvent& e) {
    if (e.kind == RunEvent::Kind::Ready) {
      ready = true;
      app.request_exit(7);
    }
  });
  EXPECT_TRUE(ready);
  EXPECT_EQ(code, 7);
}

// Three posts from a worker are only queued, so order is still empty after join. One pump runs
// them on the test's thread, in posting order 0, 1, 2.
TEST(MainThreadTest, WorkFromOtherThreadsRunsOnTheLoopInPostingOrder) {
  TestApp t;
  std::vector<int> order;
  std::thread::id loop = std::this_thread::get_id(), seen;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i)
      t.handle.run_on_main([&, i] {
        order.push_back(i);
        seen = std::this_thread::get_id();
      });
  });
  worker.join();
  EXPECT_TRUE(order.empty());
  t.backend->pump();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(seen, loop);
  // On the loop thread itself the work runs at once.
  t.handle.run_on_main([&] { order.push_back(9); });
  EXPECT_EQ(order.back(), 9);
}

// A built window is visible, with the title and background of its spec. A second build with the
// same label fails and leaves exactly one window.
TEST(WindowTest, BuildShowHideFocusAndLookUpByLabel) {
  TestApp t;
  EXPECT_FALSE(t.handle.get_webview_window("main"));
  auto w = WebviewWindowBuilder(t.handle, "main", "index.html")
               .title("Title")
               .inner_size(800, 600)
               .background_color({245, 246, 253, 255})
               .build();
  ASSERT_TRUE(w);
  auto state = t.backend->window("main");
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->visible);
  EXPECT_EQ(state->spec.title, "Title");
  EXPECT_EQ(state->spec.background, (Rgba{245, 246, 253, 255}));

  auto again = WebviewWindowBuilder(t.handle, "main", "index.html").build();
  EXPECT_FALSE(again);
  EXPECT_EQ(t.backend->window_count(), 1u);

  auto found = t.handle.get_webview_window("main");
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->hide());
  EXPECT_FALSE(t.backend->window("main")->visible);
  EXPECT_TRUE(found->show());
  EXPECT_TRUE(found->set_focus());
  EXPECT_TRUE(t.backend->window("main")->visible);
  EXPECT_TRUE(t.backend->window("main")->focused);
}

// The app handler prevents every exit request and the window handler prevents the close.
// click_close returns false, the handler ran once, and the window remains.
TEST(WindowTest, ClosePreventedByAHandlerKeepsTheWindow) {
  TestApp t;
  t.app->start([](const AppHandle&, RunEvent& e) {
    if (e.exit_request) e.exit_request->prevent();
  });
  auto w = WebviewWindowBuilder(t.handle, "main", "index.html").build();
  ASSERT_TRUE(w);
  int closes = 0;
  w->on_window_event([&](WindowEvent& e) {
    if (e.kind() == WindowEventKind::CloseRequested) {
      ++closes;
      e.prevent_close();
    }
  });
  EXPECT_FALSE(t.backend->click_close("main"));
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(t.backend->window("main"));
}

// Closing the last window removes it and then raises one exit request without a code. The handler
// prevents it, so no quit code is set.
TEST(WindowTest, ClosingTheLastWindowAsksToExitWithoutACode) {
  TestApp t;
  std::vector<std::optional<int>> codes;
  t.app->start([&](const AppHandle&, RunEvent& e) {
    if (e.exit_request) {
      codes.push_back(e.exit_request->code());
      e.exit_request->prevent();
    }
  });
  ASSERT_TRUE(WebviewWindowBuilder(t.handle, "main", "index.html").build());
  EXPECT_TRUE(t.backend->click_close("main"));
  EXPECT_FALSE(t.handle.get_webview_window("main"));
  EXPECT_EQ(codes, (std::vector<std::optional<int>>{std::nullopt}));
  EXPECT_FALSE(t.backend->quit_code());
}

TEST(WindowTest, BuildFromAnotherThreadWaitsForTheLoop) {
  TestApp t;
  // The optional stays empty until the worker's build returns, which is what ends the pump loop
  // below.
  std::optional<Result<WebviewWindow>> built;
  std::thread worker([&] { built = WebviewWindowBuilder(t.handle, "main", "index.html").build(); });
  while (!built) t.backend->pump();  // the worker waits until the loop has run its request
  worker.join();
  EXPECT_TRUE(*built);
  EXPECT_EQ(t.backend->window_count(), 1u);
}

// Tray ids must be unique, and lookups by an unknown id give nothing. click_menu hands the item id
// to the builder's handler. Each setter reaches the backend's stored spec.
TEST(TrayTest, MenuEventsReachTheHandlerAndSettersReachTheBackend) {
  TestApp t;
  std::vector<std::string> clicked;
  auto tray = TrayIconBuilder("main-tray")
                  .tooltip("tip")
                  .menu(Menu{}.item("show", "Show").separator().item("quit", "Quit", false))
                  .on_menu_event([&](const AppHandle&, const std::string& id) { clicked.push_back(id); })
                  .build(t.handle);
  ASSERT_TRUE(tray);
  EXPECT_FALSE(TrayIconBuilder("main-tray").build(t.handle));
  ASSERT_TRUE(t.handle.tray_by_id("main-tray"));
  EXPECT_FALSE(t.handle.tray_by_id("other"));
  t.backend->click_menu("main-tray", "show");
  EXPECT_EQ(clicked, std::vector<std::string>{"show"});

  EXPECT_TRUE(tray->set_tooltip("new tip"));
  EXPECT_TRUE(tray->set_icon(Image{{1, 2, 3, 4}, 1, 1}));
  EXPECT_TRUE(tray->set_menu(Menu{}.item("a", "A")));
  auto state = t.backend->tray("main-tray");
  EXPECT_EQ(state->spec.tooltip, "new tip");
  EXPECT_EQ(state->spec.icon->rgba.size(), 4u);
  EXPECT_EQ(state->spec.menu, Menu{}.item("a", "A"));
  // fail(name, text) makes the backend's named operation report text. The next set_tray_menu call
  // therefore returns that error.
  t.backend->fail("set_tray_menu", "menu broke");
  auto failed = tray->set_menu(std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "menu broke");
}

// open_url refuses file: and javascript: links, which never reach the backend's opened list.
// open_path and https links pass, recorded with a "path:" or "url:" prefix.
TEST(ServicesTest, OpenerNotificationsAndFolders) {
  TestApp t;
  EXPECT_TRUE(t.handle.open_path("/tmp/logs"));
  EXPECT_TRUE(t.handle.open_url("https://example.com/a"));
  EXPECT_FALSE(t.handle.open_url("file:///etc/passwd"));
  EXPECT_FALSE(t.handle.open_url("javascript:alert(1)"));
  EXPECT_TRUE(t.handle.notify({"Title", "Body"}));
  EXPECT_EQ(t.backend->opened(), (std::vector<std::string>{"path:/tmp/logs", "url:https://example.com/a"}));
  ASSERT_EQ(t.backend->notifications().size(), 1u);
  EXPECT_EQ(t.backend->notifications()[0].body, "Body");
}

// Booking notices are shown from worker threads; their caller must learn when showing failed.
TEST(ServicesTest, NotificationFromAnotherThreadReportsTheBackendsAnswer) {
  // notify from a worker waits for the loop to run it and hands back the backend's error. The test
  // pumps until done is set, and done is atomic because the worker writes it while the loop thread
  // reads it.
  TestApp t;
  t.backend->fail("show_notification", "toast platform missing");
  std::atomic<bool> done{false};
  Result<Unit> shown = Unit{};
  std::thread worker([&] {
    shown = t.handle.notify({"Desk 4 - Floor 2", "Body"});
    done = true;
  });
  while (!done) t.backend->pump();
  worker.join();
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "toast platform missing");
}

}  // namespace
}  // namespace korvel
