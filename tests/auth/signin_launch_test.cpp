// Browser sign-in across processes: a small application on the GTK backend with the program's
// sign-in pieces runs as the first instance, the test plays the browser against the service
// emulator, and the callback link comes back through a real second launch of that application.
// The refresh token lands in the session's real keyring.
#include "auth/pkce.hpp"
#include "auth/platform/platform.hpp"
#include "auth/refresh_token_store.hpp"
#include "auth/signin.hpp"
#include "base/text/url.hpp"
#include "service_emulator.hpp"

#include <korvel/json.hpp>

#include <gtest/gtest.h>
#include <httplib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace varn::auth {
namespace {

using korvel::Json;
using namespace std::chrono_literals;

constexpr const char* kTestService = "plovanti-varn-launch-test";

struct Spawned {
  pid_t pid = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;
};

// The application with the given arguments; its standard input and output are pipes of ours.
Spawned spawn_app(const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {VARN_SIGNIN_LAUNCH_APP};
  argv.insert(argv.end(), extra.begin(), extra.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  Spawned s;
  if (posix_spawn(&s.pid, cargv[0], &actions, nullptr, cargv.data(), environ) != 0) s.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  s.stdin_fd = in[1];
  s.stdout_fd = out[0];
  return s;
}

// Waits for the process to end within the limit (killing it after); its exit code, or -1.
int wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(10ms);  // polling the child, not timing anything
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The first instance: its output lines collected as they come.
class FirstInstance {
 public:
  FirstInstance() : proc_(spawn_app({})) {
    reader_ = std::thread([this] { read_lines(); });
  }
  ~FirstInstance() { (void)finish(); }

  bool running() const { return proc_.pid > 0; }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(proc_.stdin_fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // The first line from `from` on that matches, within the limit.
  std::optional<Json> wait_for(const std::function<bool(const Json&)>& match, std::size_t from = 0,
                               std::chrono::seconds limit = 15s) {
    std::unique_lock lock(mutex_);
    std::optional<Json> found;
    cv_.wait_for(lock, limit, [&] {
      for (std::size_t i = from; i < lines_.size(); ++i) {
        if (match(lines_[i])) {
          found = lines_[i];
          return true;
        }
      }
      return closed_;
    });
    return found;
  }
  std::optional<Json> wait_for_key(const std::string& key, std::size_t from = 0) {
    return wait_for([&](const Json& j) { return j.contains(key); }, from);
  }
  std::optional<Json> wait_for_reply(const std::string& command, std::size_t from) {
    return wait_for([&](const Json& j) { return j.value("reply", "") == command; }, from);
  }
  std::optional<Json> wait_for_event(std::size_t from) { return wait_for_key("event", from); }

  std::vector<Json> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::size_t line_count() {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }

  // Ends its input (the application then quits) and waits for it; the exit code.
  int finish() {
    if (proc_.pid <= 0) return -1;
    ::close(proc_.stdin_fd);
    const int code = wait_exit(proc_.pid, 10s);
    proc_.pid = -1;
    if (reader_.joinable()) reader_.join();
    return code;
  }

 private:
  void read_lines() {
    std::string pending;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(proc_.stdout_fd, buf, sizeof buf)) > 0) {
      pending.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        Json line = Json::parse(pending.substr(0, nl), nullptr, false);
        pending.erase(0, nl + 1);
        std::lock_guard lock(mutex_);
        lines_.push_back(line.is_discarded() ? Json{{"unreadable", true}} : line);
        cv_.notify_all();
      }
    }
    ::close(proc_.stdout_fd);
    std::lock_guard lock(mutex_);
    closed_ = true;
    cv_.notify_all();
  }

  Spawned proc_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Json> lines_;
  bool closed_ = false;
};

struct SecondLaunch {
  int exit_code = -1;
  std::string output;
};

SecondLaunch launch_again(const std::vector<std::string>& args) {
  Spawned s = spawn_app(args);
  SecondLaunch result;
  if (s.pid <= 0) return result;
  ::close(s.stdin_fd);
  // The single-instance handover gives up after a few seconds; the output ends with the process.
  pollfd p{s.stdout_fd, POLLIN, 0};
  char buf[4096];
  while (::poll(&p, 1, 15000) > 0) {
    const ssize_t n = ::read(s.stdout_fd, buf, sizeof buf);
    if (n <= 0) break;
    result.output.append(buf, static_cast<std::size_t>(n));
  }
  ::close(s.stdout_fd);
  result.exit_code = wait_exit(s.pid, 10s);
  return result;
}

std::string html_unescape(std::string text) {
  for (std::size_t p; (p = text.find("&amp;")) != std::string::npos;) text.replace(p, 5, "&");
  return text;
}

// What a browser does with the opened address: loads the emulator's sign-in page and follows
// its link back to the program (the page's refresh target, or the "Decline" link).
std::string browse(const std::string& origin, const std::string& address, bool decline = false) {
  auto url = base::text::parse_url(address);
  EXPECT_TRUE(url) << address;
  if (!url) return {};
  httplib::Client browser(origin);
  auto page = browser.Get(url->path() + "?" + url->query().value_or(""));
  EXPECT_TRUE(page && page->status == 200);
  if (!page) return {};
  const std::string marker = decline ? "id=\"deny\" href=\"" : "http-equiv=\"refresh\" content=\"0; url=";
  const auto at = page->body.find(marker);
  EXPECT_NE(at, std::string::npos) << page->body;
  if (at == std::string::npos) return {};
  std::string link = page->body.substr(at + marker.size());
  return html_unescape(link.substr(0, link.find('"')));
}

class SignInLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(service.start(), 0);
    auto made = make_platform_credential_store(kTestService, kCredentialAccount);
    ASSERT_TRUE(made) << made.error();
    store = *made;
    ASSERT_TRUE(store->remove());
    const std::string identifier = "com.example.signin" + std::to_string(::getpid());
    ::setenv("VARN_TEST_IDENTIFIER", identifier.c_str(), 1);
    ::setenv("VARN_TEST_API_ORIGIN", service.origin().c_str(), 1);
    ::setenv("VARN_TEST_CREDENTIAL_SERVICE", kTestService, 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus for the launched applications
  }
  void TearDown() override {
    if (store) (void)store->remove();
  }

  // "start_oauth" in the first instance; the address it had the browser open.
  std::string start_signin(FirstInstance& app) {
    const std::size_t from = app.line_count();
    app.send("start_oauth microsoft");
    auto reply = app.wait_for_reply("start_oauth", from);
    EXPECT_TRUE(reply);
    if (!reply) return {};
    EXPECT_EQ(*reply, (Json{{"reply", "start_oauth"}, {"ok", true}, {"value", nullptr}}));
    auto opened = app.wait_for_key("opened", from);
    EXPECT_TRUE(opened);
    return opened ? (*opened)["opened"].get<std::string>() : std::string();
  }

  // Launches the application again with the link; it hands it over and ends with 0 quietly.
  void hand_back(FirstInstance& app, const std::string& link) {
    const std::size_t from = app.line_count();
    const SecondLaunch second = launch_again({link});
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.output, "") << "the second launch went further than the handover";
    auto arrived = app.wait_for_key("secondLaunch", from);
    ASSERT_TRUE(arrived);
    EXPECT_EQ((*arrived)["secondLaunch"], Json::array({VARN_SIGNIN_LAUNCH_APP, link}));
  }

  emulator::ServiceEmulator service;
  std::shared_ptr<CredentialStore> store;
};

std::vector<Json> only(const std::vector<Json>& lines, const std::string& key) {
  std::vector<Json> out;
  for (const auto& l : lines)
    if (l.contains(key)) out.push_back(l);
  return out;
}

TEST_F(SignInLaunchTest, TheCallbackLinkOfASecondLaunchSignsInOnce) {
  FirstInstance app;
  ASSERT_TRUE(app.running());
  ASSERT_TRUE(app.wait_for_key("ready")) << "the first instance did not start";

  const std::string address = start_signin(app);
  EXPECT_TRUE(address.starts_with(service.origin() + "/emulator/login?")) << address;
  const auto authorize = service.requests_to(kAuthorizePath);
  ASSERT_EQ(authorize.size(), 1u);
  const std::string challenge = authorize[0].query.at(0).second;

  const std::string link = browse(service.origin(), address);
  ASSERT_TRUE(link.starts_with("plovanti-desktop://auth/callback?code=")) << link;
  std::size_t from = app.line_count();
  hand_back(app, link);
  auto completed = app.wait_for_event(from);
  ASSERT_TRUE(completed);
  EXPECT_EQ(*completed, (Json{{"event", "auth-completed"}, {"payload", nullptr}}));
  ASSERT_TRUE(app.wait_for_key("authState", from));

  // One exchange, with the verifier of the pending sign-in, and its token in the keyring.
  const auto exchanges = service.requests_to(kTokenExchangePath);
  ASSERT_EQ(exchanges.size(), 1u);
  const Json body = Json::parse(exchanges[0].body);
  EXPECT_EQ(body["code"], link.substr(link.find("code=") + 5));
  EXPECT_EQ(pkce_challenge(body["codeVerifier"].get<std::string>()), challenge);
  auto stored = store->load();
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_TRUE(stored->has_value());
  EXPECT_TRUE((*stored)->starts_with("rt-")) << **stored;

  // The stored token is good at the service: the session user comes from a refresh with it.
  from = app.line_count();
  app.send("get_session_user");
  auto user = app.wait_for_reply("get_session_user", from);
  ASSERT_TRUE(user);
  EXPECT_EQ(*user, (Json{{"reply", "get_session_user"}, {"ok", true}, {"value", {{"email", "ada@example.com"}}}}));

  // The same link again finds no pending sign-in and exchanges nothing.
  from = app.line_count();
  hand_back(app, link);
  auto duplicate = app.wait_for_event(from);
  ASSERT_TRUE(duplicate);
  EXPECT_EQ(*duplicate, (Json{{"event", "auth-error"},
                              {"payload", "No pending PKCE state — unexpected or duplicate auth callback"}}));
  EXPECT_EQ(service.requests_to(kTokenExchangePath).size(), 1u);

  EXPECT_EQ(app.finish(), 0);
  const auto lines = app.lines();
  EXPECT_EQ(only(lines, "event").size(), 2u);
  // The signed-in state changed once: a new session, signed in.
  const auto states = only(lines, "authState");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0]["authState"], (Json{{"generation", 2}, {"signedIn", true}}));
  EXPECT_EQ(only(lines, "unreadable").size(), 0u);
}

TEST_F(SignInLaunchTest, ADeclinedSignInComesBackAsAnAuthError) {
  FirstInstance app;
  ASSERT_TRUE(app.running());
  ASSERT_TRUE(app.wait_for_key("ready")) << "the first instance did not start";

  const std::string address = start_signin(app);
  const std::string link = browse(service.origin(), address, /*decline=*/true);
  ASSERT_TRUE(link.starts_with("plovanti-desktop://auth/callback?error=access_denied&error_description=")) << link;
  const std::size_t from = app.line_count();
  hand_back(app, link);
  auto failed = app.wait_for_event(from);
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, (Json{{"event", "auth-error"}, {"payload", "Auth failed: The user declined the sign-in"}}));

  // Nothing was exchanged or stored, and the state stayed as it was.
  app.send("is_authenticated");
  auto signed_in = app.wait_for_reply("is_authenticated", from);
  ASSERT_TRUE(signed_in);
  EXPECT_EQ((*signed_in)["value"], false);
  EXPECT_EQ(app.finish(), 0);
  EXPECT_TRUE(service.requests_to(kTokenExchangePath).empty());
  EXPECT_TRUE(only(app.lines(), "authState").empty());
  EXPECT_EQ(only(app.lines(), "event").size(), 1u);
}

}  // namespace
}  // namespace varn::auth
