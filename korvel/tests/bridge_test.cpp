// The page bridge end to end on the headless backend: calls, replies, refusals and events.
#include "core/reply.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <korvel/errors.hpp>
#include <korvel/plugins.hpp>

#include <functional>
#include <optional>
#include <thread>
#include <tuple>

namespace korvel {
namespace {

using testing::TestApp;

// Never managed, so a command asking for it gets the state-not-managed text.
struct Counter2 {};
struct Store {
  std::string text = "stored";
};

// Manages a Store and answers commands by name. Returning false leaves the call to the framework,
// which answers "Command X not found". Returning true without an answer makes the framework answer
// "ended without an answer". When parked is given, each "later" call is copied out unanswered for
// the test to resolve afterwards.
Builder builder_with_commands(std::vector<Invocation>* parked = nullptr) {
  Builder b;
  b.manage(std::make_shared<Store>());
  b.invoke_handler([parked](Invocation& call) {
    const auto& reply = call.resolver();
    if (call.name() == "echo") {
      auto text = call.string_arg("text");
      // The comma operator rejects and then returns true, so the framework does not also report
      // the command as unknown.
      if (!text) return reply.reject(text.error()), true;
      reply.resolve(*text);
      return true;
    }
    if (call.name() == "read_store") {
      auto s = call.state_arg<Store>("state");
      if (!s) return reply.reject(s.error()), true;
      reply.resolve((*s)->text);
      return true;
    }
    if (call.name() == "needs_missing_state") {
      auto s = call.state_arg<Counter2>("state");
      if (!s) return reply.reject(s.error()), true;
      return true;
    }
    // Only the first answer reaches the page, so the call resolves with 1 and the later resolve
    // and reject are dropped.
    if (call.name() == "twice") {
      reply.resolve(1);
      reply.resolve(2);
      reply.reject("three");
      return true;
    }
    if (call.name() == "later" && parked) {
      // The copied Invocation keeps the call open, and its resolver can answer after the handler
      // has returned.
      parked->push_back(call);
      return true;
    }
    if (call.name() == "forget") return true;  // a buggy command that never answers
    return false;
  });
  return b;
}

// Names match exactly, so "Echo" and "echo2" are unknown. A missing argument, a wrongly typed one
// and unmanaged state each reject with the framework's texts. The helpers below show those texts
// name the argument and the command.
TEST(BridgeTest, OwnCommandsAnswerWithValuesOrFrameworkTexts) {
  TestApp t(builder_with_commands());
  auto& page = t.main_page();
  struct Case {
    const char* cmd;
    Json args;
    bool ok;
    Json value;
  };
  const Case cases[] = {
      {"echo", {{"text", "hi"}}, true, "hi"},
      {"echo", Json::object(), false, invalid_argument("echo", "text", "missing")},
      {"echo", {{"text", 5}}, false, invalid_argument("echo", "text", "expected a text")},
      {"read_store", Json::object(), true, "stored"},
      {"needs_missing_state", Json::object(), false, state_not_managed("needs_missing_state", "state")},
      {"Echo", Json::object(), false, "Command Echo not found"},
      {"echo2", Json::object(), false, "Command echo2 not found"},
      {"twice", Json::object(), true, 1},
      {"forget", Json::object(), false, "Command forget ended without an answer"},
  };
  for (const auto& c : cases) {
    auto r = page.call(c.cmd, c.args);
    ASSERT_TRUE(r) << c.cmd;
    EXPECT_EQ(r->ok, c.ok) << c.cmd;
    EXPECT_EQ(r->value, c.value) << c.cmd;
  }
  EXPECT_NE(invalid_argument("echo", "text", "missing").find("text"), std::string::npos);
  EXPECT_NE(state_not_managed("cmd_x", "arg_y").find("cmd_x"), std::string::npos);
  EXPECT_NE(state_not_managed("cmd_x", "arg_y").find("arg_y"), std::string::npos);
}

// Replies are independent of one another: the echo is answered while "later" stays pending. A
// resolve from a worker thread is handed to the loop, and it reaches the page only at the next
// pump.
TEST(BridgeTest, AnAnswerFromAWorkerThreadReachesThePageOnTheLoop) {
  std::vector<Invocation> parked;
  TestApp t(builder_with_commands(&parked));
  auto& page = t.main_page();
  auto first = page.invoke("later");
  auto second = page.invoke("echo", {{"text", "meanwhile"}});
  t.backend->pump();
  ASSERT_EQ(parked.size(), 1u);
  EXPECT_FALSE(page.reply(first));
  EXPECT_TRUE(page.reply(second));  // answered independently of the pending call
  std::thread worker([call = parked[0]] { call.resolver().resolve(Json{{"done", true}}); });
  worker.join();
  // Dropping the test's copies does not cancel the answer already handed to the loop.
  parked.clear();
  EXPECT_FALSE(page.reply(first));  // not before the loop ran
  t.backend->pump();
  ASSERT_TRUE(page.reply(first));
  EXPECT_EQ(page.reply(first)->value, (Json{{"done", true}}));
}

// The table given made, or made by its source at the first built-in command (and only then).
class BuiltinCommands : public ::testing::TestWithParam<bool> {};

// When sourced, permissions_source builds the table lazily. It is not built for an own command,
// and it is built exactly once across all built-in "plugin:" commands. The "main" window is
// granted app version, name and identifier but not app_hide. An unknown plugin and a name without
// "|" are refused by the ACL.
TEST_P(BuiltinCommands, PassThePermissionTableFirst) {
  const bool sourced = GetParam();
  auto ctx = testing::test_context();
  int built = 0;
  if (sourced) {
    ctx.permissions = {};
    ctx.permissions_source = [&built] {
      ++built;
      return build_permissions(testing::kTestManifests, "main").value();
    };
  }
  TestApp t(builder_with_commands(), std::move(ctx));
  auto& page = t.main_page();
  ASSERT_TRUE(page.call("echo", {{"text", "own command"}}));
  EXPECT_EQ(built, 0) << "made before any built-in command";
  struct Case {
    const char* cmd;
    bool ok;
    Json value;
  };
  const Case cases[] = {
      {"plugin:app|version", true, "1.2.3"},
      {"plugin:app|name", true, "Test App"},
      {"plugin:app|identifier", true, "com.example.test"},
      {"plugin:app|app_hide", false, "Command plugin:app|app_hide not allowed by ACL"},
      {"plugin:nosuch|thing", false, "Command plugin:nosuch|thing not allowed by ACL"},
      {"plugin:app", false, "Command plugin:app not allowed by ACL"},
      {"plugin:event|emit", false, "Command emit not found"},  // granted, no body
      {"plugin:log|log", false, "Command log not found"},      // granted, service not registered
  };
  for (const auto& c : cases) {
    auto r = page.call(c.cmd);
    ASSERT_TRUE(r) << c.cmd;
    EXPECT_EQ(r->ok, c.ok) << c.cmd;
    EXPECT_EQ(r->value, c.value) << c.cmd;
  }
  EXPECT_EQ(built, sourced ? 1 : 0);
}

// Names the two instances after the parameter, so failures show which way the table was made.
INSTANTIATE_TEST_SUITE_P(BridgeTest, BuiltinCommands, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "TableFromItsSource" : "TableGivenMade"; });

// Only the main frame of a page on the application origin may call commands. A foreign origin, a
// host that merely starts with "localhost" and a subframe are all refused with the ACL text, and
// the refusal covers own commands too.
TEST(BridgeTest, PagesOfOtherOriginsFramesOrWindowsAreRefused) {
  TestApp t(builder_with_commands());
  auto& page = t.main_page();
  struct Case {
    std::string url;
    bool main_frame;
    const char* cmd;
  };
  const Case cases[] = {
      {"https://evil.example/index.html", true, "echo"},
      {"korvel://localhost.evil/x", true, "plugin:app|version"},
      {"korvel://localhost/index.html", false, "echo"},
      {"https://evil.example/", true, "plugin:app|version"},
  };
  for (const auto& c : cases) {
    auto id = page.invoke_from(c.url, c.main_frame, c.cmd, {{"text", "x"}});
    t.backend->pump();
    auto r = page.reply(id);
    ASSERT_TRUE(r) << c.url;
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->value, command_not_allowed(c.cmd)) << c.url;
  }
  // A window other than "main" is not granted built-in commands; own commands still pass.
  ASSERT_TRUE(WebviewWindowBuilder(t.handle, "other", "index.html").build());
  auto& other = t.backend->page("other");
  EXPECT_EQ(other.call("plugin:app|version")->value, "Command plugin:app|version not allowed by ACL");
  EXPECT_EQ(other.call("echo", {{"text", "y"}})->value, "y");
}

// Each page listener gets its own nonzero id. Emits from a worker are delivered at the next pump,
// to every page listener of that name in registration order and to program listeners. Three emits
// to two page listeners give six events, alternating a then b.
TEST(EventTest, EmitReachesListenersInOrderUntilTheyUnlisten) {
  TestApp t;
  auto& page = t.main_page();
  auto a = page.listen("sensor-updated");
  auto b = page.listen("sensor-updated");
  auto other = page.listen("other-event");
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, a);
  ASSERT_NE(other, 0u);
  std::vector<Json> program;
  t.handle.listen("sensor-updated", [&](const Json& p) { program.push_back(p); });

  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(t.handle.emit("sensor-updated", i));
  });
  worker.join();
  t.backend->pump();
  auto got = page.events("sensor-updated");
  ASSERT_EQ(got.size(), 6u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(got[2 * i].payload, i);
    EXPECT_EQ(got[2 * i].event_id, a);
    EXPECT_EQ(got[2 * i + 1].event_id, b);
  }
  EXPECT_EQ(program, (std::vector<Json>{0, 1, 2}));
  EXPECT_TRUE(page.events("other-event").empty());

  page.unlisten("sensor-updated", a);
  // Emitting on the loop thread delivers at once. After unlisten only b receives, so the count
  // grows by one.
  ASSERT_TRUE(t.handle.emit("sensor-updated", "last"));
  got = page.events("sensor-updated");
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got.back().event_id, b);
}

TEST(BridgeScriptTest, TheCompiledInScriptDefinesThePageGlobals) {
  auto script = bridge_script();
  EXPECT_NE(script.find("__KORVEL_INTERNALS__"), std::string_view::npos);
  EXPECT_NE(script.find("__KORVEL_EVENT_PLUGIN_INTERNALS__"), std::string_view::npos);
  EXPECT_NE(script.find("unregisterListener"), std::string_view::npos);
  auto delivery = page_delivery_script(
      "{\"payload\":\"a\xE2\x80\xA8"
      "b\"}");
  EXPECT_EQ(delivery, "window.__KORVEL_INTERNALS__.__receive({\"payload\":\"a\\u2028b\"});");
}

// Keeps every message the framework hands to a page, byte for byte.
class RecordingBackend : public HeadlessBackend {
 public:
  // Records each message and then forwards it, so the page still receives its replies.
  void send_to_page(std::string_view label, std::string message) override {
    sent.push_back(message);
    HeadlessBackend::send_to_page(label, std::move(message));
  }
  std::vector<std::string> sent;
};

// Resolving with a parsed tree and resolving with its raw text must send byte-identical reply
// messages. The values cover an empty array, null, both separators, unsorted keys, the largest
// 64-bit unsigned number, a negative fraction, control characters, escapes and a four-byte
// character.
TEST(BridgeTest, RawJsonRepliesAreTheBytesOfTheTreeReply) {
  auto backend = std::make_shared<RecordingBackend>();
  Builder builder;
  builder.invoke_handler([](Invocation& call) {
    auto text = call.string_arg("text");
    if (!text) return call.resolver().reject(text.error()), true;
    if (call.name() == "tree") return call.resolver().resolve(Json::parse(*text)), true;
    if (call.name() == "raw") return call.resolver().resolve_raw_json(*text), true;
    // A page's own texts arrive as valid UTF-8; this one is broken after it.
    if (call.name() == "raw_broken") return call.resolver().resolve_raw_json("\"" + *text + "\xFF\""), true;
    return false;
  });
  auto app = builder.backend(backend).build(testing::test_context());
  ASSERT_TRUE(app);
  ASSERT_TRUE(WebviewWindowBuilder(app->handle(), "main", "index.html").build());
  auto& page = backend->page("main");

  const Json values[] = {
      Json::array(),
      nullptr,
      "a\xE2\x80\xA8"
      "b\xE2\x80\xA9"
      "c",
      Json{{"z", 1}, {"a", Json::array({true, 18446744073709551615ull, -1.5})}},
      Json{{"text", "q\" \\ / \x01\x1f\t\n é \xF0\x9D\x84\x9E"}, {"none", nullptr}},
  };
  for (const Json& value : values) {
    const std::string text = to_json_text(value);
    // Both calls are invoked before one pump, so sent holds the two replies in invocation order.
    const std::uint64_t ids[] = {page.invoke("tree", {{"text", text}}), page.invoke("raw", {{"text", text}})};
    backend->sent.clear();
    backend->pump();
    ASSERT_EQ(backend->sent.size(), 2u) << text;
    for (std::size_t i = 0; i < 2; ++i) {
      const std::string expected = to_json_text(
          Json{{"kind", "reply"}, {"id", ids[i]}, {"ok", true}, {"value", value}});
      EXPECT_EQ(backend->sent[i], expected) << text;
      EXPECT_EQ(page.reply(ids[i])->value, value);
      // The script a web view runs carries the separators escaped.
      const std::string script = page_delivery_script(backend->sent[i]);
      EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos);
      EXPECT_EQ(script.find("\xE2\x80\xA9"), std::string::npos);
    }
  }

  // Not one JSON value: the page would run it as script, so the call is rejected instead.
  for (const std::string bad : {"", " ", "{", "[1] [2]", "1);alert(1);(", "{\"a\":1,}", "// x\nnull"}) {
    auto reply = page.call("raw", {{"text", bad}});
    ASSERT_TRUE(reply) << bad;
    EXPECT_FALSE(reply->ok) << bad;
    EXPECT_EQ(reply->value, "Command raw answered with invalid JSON") << bad;
  }
  auto broken = page.call("raw_broken", {{"text", "x"}});
  ASSERT_TRUE(broken);
  EXPECT_FALSE(broken->ok);
  EXPECT_EQ(broken->value, "Command raw_broken answered with invalid JSON");
}

// What bridge.js does with a reply: the value, or the base's elements taken again and the new ones.
Json answer_of(const Json& reply, const Json& base) {
  // A reply without "runs" carries its whole value. Otherwise runs is a flat list of triples: a
  // start index in base, a count kept from base, then a count taken from fresh in order. With base
  // [a,b,c,d], runs [0,3,1] and fresh [e], the answer is [a,b,c,e]. An incomplete trailing triple
  // is skipped by the r + 2 bound.
  if (!reply.contains("runs")) return reply["value"];
  Json out = Json::array();
  const Json& runs = reply["runs"];
  std::size_t next = 0;
  for (std::size_t r = 0; r + 2 < runs.size(); r += 3) {
    for (std::size_t i = 0; i < runs[r + 1].get<std::size_t>(); ++i)
      out.push_back(base.at(runs[r].get<std::size_t>() + i));
    for (std::size_t f = 0; f < runs[r + 2].get<std::size_t>(); ++f) out.push_back(reply["fresh"].at(next++));
  }
  return out;
}

// 400 padded records of roughly 300 bytes make an answer large enough to be kept under a key. A
// later call naming that key as base gets runs and fresh elements relative to it, and each such
// reply carries a new key. In the last step the list has 301 elements: 400, plus one, minus three,
// plus two, plus one, minus a hundred. Replacing all but five therefore brings 296 fresh ones.
TEST(BridgeTest, LargeArrayAnswersAreKeptAndResentAsTheirChanges) {
  auto backend = std::make_shared<RecordingBackend>();
  std::vector<std::string> list;  // the elements the command answers with, as JSON texts
  Builder builder;
  builder.invoke_handler([&list](Invocation& call) {
    std::string text = "[";
    for (std::size_t i = 0; i < list.size(); ++i) text += (i ? "," : "") + list[i];
    text += "]";
    if (call.name() == "list") return call.resolver().resolve_raw_json(text), true;
    if (call.name() == "fail") return call.resolver().reject("no"), true;
    return false;
  });
  auto app = builder.backend(backend).build(testing::test_context());
  ASSERT_TRUE(app);
  ASSERT_TRUE(WebviewWindowBuilder(app->handle(), "main", "index.html").build());
  ASSERT_TRUE(WebviewWindowBuilder(app->handle(), "other", "index.html").build());
  const std::string url = backend->page("main").url();
  std::uint64_t next_id = 1;
  // One call as bridge.js makes it, naming the kept answer it holds; the reply as sent.
  auto call = [&](const std::string& window, const std::string& cmd, std::optional<std::uint64_t> base) {
    Json message = {{"id", next_id++}, {"cmd", cmd}, {"args", Json::object()}};
    if (base) message["base"] = *base;
    backend->sent.clear();
    backend->host()->on_page_message(window, url, true, to_json_text(message));
    backend->pump();
    EXPECT_EQ(backend->sent.size(), 1u);
    return backend->sent.empty() ? Json() : Json::parse(backend->sent.back());
  };
  // The 300-byte pad pushes 400 records past the size at which an answer is kept.
  auto record = [](int id, std::string_view state) {
    return to_json_text(Json{{"id", id}, {"status", {{"state", state}}}, {"pad", std::string(300, 'x')}});
  };
  for (int i = 0; i < 400; ++i) list.push_back(record(i, "sent"));

  Json held = call("main", "list", std::nullopt);
  ASSERT_TRUE(held.contains("key")) << "an answer of 120 KiB is kept";
  EXPECT_FALSE(held.contains("runs"));
  std::uint64_t key = held["key"];
  Json value = held["value"];

  struct Step {
    const char* what;
    std::function<void()> change;
    std::size_t fresh;  // new elements the reply carries
  };
  const Step steps[] = {
      {"nothing changed", [] {}, 0},
      {"one appended", [&] { list.push_back(record(400, "queued")); }, 1},
      {"the newest settled", [&] { list.back() = record(400, "sent"); }, 1},
      {"oldest pruned, one changed, two appended",
       [&] {
         list.erase(list.begin(), list.begin() + 3);
         list[200] = record(203, "failed");
         list.push_back(record(401, "queued"));
         list.push_back(record(402, "queued"));
       },
       3},
      {"two swapped, one inserted twice",
       [&] {
         std::swap(list[10], list[300]);
         list.insert(list.begin() + 50, list[7]);
       },
       3},
      {"a hundred pruned after a sleep", [&] { list.erase(list.begin(), list.begin() + 100); }, 0},
      {"all but a few replaced",
       [&] {
         for (std::size_t i = 5; i < list.size(); ++i) list[i] = record(5000 + static_cast<int>(i), "sent");
       },
       296},
  };
  for (const Step& step : steps) {
    step.change();
    Json reply = call("main", "list", key);
    ASSERT_TRUE(reply.contains("runs")) << step.what;
    EXPECT_EQ(reply["base"], key) << step.what;
    EXPECT_EQ(reply["fresh"].size(), step.fresh) << step.what;
    // The immediately invoked lambda joins the current element texts into the array the page
    // should now hold.
    Json expected = Json::parse("[" + [&] {
      std::string t;
      for (std::size_t i = 0; i < list.size(); ++i) t += (i ? "," : "") + list[i];
      return t;
    }() + "]");
    value = answer_of(reply, value);
    EXPECT_EQ(value, expected) << step.what;
    EXPECT_NE(reply["key"], key) << step.what;
    key = reply["key"];
  }

  // A key that is not the kept one (overlapping calls, another window, a reloaded page), or none,
  // gets the whole answer; so does a list of which nothing is left.
  const std::uint64_t stale = key - 1;
  EXPECT_TRUE(call("main", "list", stale).contains("value"));
  Json now = call("main", "list", std::nullopt);
  key = now["key"];
  EXPECT_TRUE(call("other", "list", key).contains("value"));
  // The pointer difference gives each element's index, and every element is replaced. Nothing
  // matches the kept answer, so the whole value is sent.
  for (auto& element : list) element = record(1000 + static_cast<int>(&element - list.data()), "sent");
  now = call("main", "list", key);
  EXPECT_TRUE(now.contains("value")) << "no element in common";
  key = now["key"];
  // A failure keeps what the page holds; a small answer replaces it and carries no key.
  EXPECT_FALSE(call("main", "fail", key)["ok"]);
  EXPECT_TRUE(call("main", "list", key).contains("runs"));
  key = backend->sent.empty() ? 0 : Json::parse(backend->sent.back())["key"].get<std::uint64_t>();
  // A three-element answer is below the size for keeping. It carries no key and drops the kept
  // answer, so the old key afterwards gets the whole value.
  list.resize(3);
  Json small = call("main", "list", key);
  EXPECT_FALSE(small.contains("key"));
  EXPECT_EQ(small["value"].size(), 3u);
  for (int i = 0; i < 400; ++i) list.push_back(record(i, "sent"));
  EXPECT_TRUE(call("main", "list", key).contains("value")) << "the small answer dropped the kept one";
  // A new page in the window holds nothing of the old one.
  key = Json::parse(backend->sent.back())["key"];
  // A newly loaded page forgets the window's kept answer, so the key from before the load gets the
  // whole value.
  backend->host()->on_page_loaded("main");
  EXPECT_TRUE(call("main", "list", key).contains("value"));
}

// Only the byte sequences E2 80 A8 and E2 80 A9 are escaped. Other E2 characters stay as they are.
// A lone E2 followed by a separator keeps the E2 and escapes the separator. A sequence cut short
// at the end is left untouched.
TEST(BridgeScriptTest, DeliveryEscapesOnlyTheLineAndParagraphSeparators) {
  const std::string head = "window.__KORVEL_INTERNALS__.__receive(";
  const std::pair<std::string, std::string> cases[] = {
      {"{}", "{}"},
      {"\xE2\x80\xA8\xE2\x80\xA9", "\\u2028\\u2029"},
      {"\"\xE2\x80\xA8x\xE2\x80\xA9\"", "\"\\u2028x\\u2029\""},
      {"\"\xE2\x82\xAC \xE2\x80\xAA\"", "\"\xE2\x82\xAC \xE2\x80\xAA\""},  // other E2 characters stay
      {"\"\xE2\xE2\x80\xA8\"", "\"\xE2\\u2028\""},
      {"\"x\xE2\x80", "\"x\xE2\x80"},  // cut short at the end
  };
  for (const auto& [message, body] : cases) EXPECT_EQ(page_delivery_script(message), head + body + ");") << body;
}

// The messages the scripts of page_delivery_scripts hand the page, in order.
std::vector<Json> delivered(std::string_view message, std::size_t piece_bytes) {
  // Every script must be the __receive call. The text between its parentheses is parsed back into
  // the message it delivers.
  const std::string head = "window.__KORVEL_INTERNALS__.__receive(";
  std::vector<Json> out;
  page_delivery_scripts(
      message,
      [&](const std::string& script) {
        EXPECT_TRUE(script.starts_with(head) && script.ends_with(");")) << script;
        out.push_back(Json::parse(script.substr(head.size(), script.size() - head.size() - 2)));
      },
      piece_bytes);
  return out;
}

// A list reply longer than the piece size goes as "part" messages carrying consecutive slices,
// then a final "reply". The final reply carries the last slice, the part count and the key, if
// there is one. Cuts may fall only between top-level elements, never inside strings or nested
// arrays.
TEST(BridgeScriptTest, ALongListReplyGoesInPiecesThatJoinToIt) {
  // Elements whose texts hold what a cut must not fall inside: commas, brackets, quotes after
  // backslashes, a backslash before the closing quote, nesting, the separators.
  Json list = Json::array();
  for (int i = 0; i < 120; ++i) {
    switch (i % 6) {
      case 0: list.push_back(Json{{"id", i}, {"text", "a,b]c},{\"d"}}); break;
      case 1:
        list.push_back(Json{{"id", i}, {"text", "ends in \\"}, {"more", Json::array({1, Json::array({2, "]"})})}});
        break;
      case 2: list.push_back("\\\",\"\\\\\"],["); break;
      case 3: list.push_back(Json{{"line", "x\xE2\x80\xA8y"}, {"n", nullptr}}); break;
      case 4: list.push_back("x\",y"); break;
      default: list.push_back(i); break;
    }
  }
  const std::string text = to_json_text(list);
  ListAnswer answer;
  answer.whole = text;
  // A kept-form reply with id 7 and key 9 but no base, next to an ordinary reply with id 8 of the
  // same list.
  const std::string kept = detail::list_reply_message_text(7, 9, std::nullopt, answer);
  const std::string plain = detail::reply_message_text(8, true, text);
  // Pieces of one byte cut at every element: a text misread as ended would cut inside it.
  for (const auto& [message, key, piece] :
       {std::tuple{kept, Json(9), 200}, std::tuple{plain, Json(), 200}, std::tuple{kept, Json(9), 1}}) {
    const auto got = delivered(message, piece);
    ASSERT_GT(got.size(), 3u) << message;
    Json joined = Json::array();
    // Every message before the last is a part with the final reply's id, and its elements are
    // appended in order.
    for (std::size_t i = 0; i + 1 < got.size(); ++i) {
      EXPECT_EQ(got[i]["kind"], "part");
      EXPECT_EQ(got[i]["id"], got.back()["id"]);
      for (const auto& element : got[i]["value"]) joined.push_back(element);
    }
    const Json& reply = got.back();
    EXPECT_EQ(reply["kind"], "reply");
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["parts"], got.size() - 1);
    EXPECT_EQ(reply.contains("key") ? reply["key"] : Json(), key);
    for (const auto& element : reply["value"]) joined.push_back(element);
    EXPECT_EQ(joined, list);
  }

  // Everything else goes whole, in the one script of page_delivery_script.
  const std::string big(400, 'x');
  // These stay whole even past 200 bytes. One element cannot be cut, and an object is not a list.
  // A failure holds a string, an event is not a reply, and a runs-form reply is sent whole. The
  // last one is under the piece size.
  const std::string whole[] = {
      detail::reply_message_text(1, true, "[" + to_json_text(big) + "]"),  // one element: nowhere to cut
      detail::reply_message_text(1, true, to_json_text(Json{{"a", big}, {"b", big}})),
      detail::reply_message_text(1, false, to_json_text(big + "," + big)),
      to_json_text(
          Json{{"kind", "event"}, {"handler", 1}, {"event", "e"}, {"id", 2}, {"payload", Json::array({big, big})}}),
      R"({"kind":"reply","id":1,"ok":true,"key":2,"base":1,"runs":[0,1,2],"fresh":[")" + big + R"(",")" + big +
          R"("]})",
      detail::reply_message_text(1, true, "[1,2,3]"),
  };
  for (const std::string& message : whole) {
    std::vector<std::string> scripts;
    page_delivery_scripts(
        message, [&](const std::string& script) { scripts.push_back(script); }, 200);
    EXPECT_EQ(scripts, std::vector<std::string>{page_delivery_script(message)}) << message;
  }
}

// Event names with a blank, and empty names, are refused, while ":" and "/" are allowed. A listen
// whose name holds quotes and parentheses fails, and a listen without a handler reports the
// missing argument.
TEST(EventTest, BadNamesAndArgumentsAreRejected) {
  TestApp t;
  auto& page = t.main_page();
  EXPECT_FALSE(t.handle.emit("bad name", nullptr));
  EXPECT_FALSE(t.handle.emit("", nullptr));
  EXPECT_TRUE(t.handle.emit("log://log", nullptr));
  auto r = page.call("plugin:event|listen", {{"event", "x');alert(1)//"}, {"handler", 1}});
  EXPECT_FALSE(r->ok);
  r = page.call("plugin:event|listen", {{"event", "fine"}});
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->value, invalid_argument("plugin:event|listen", "handler", "missing"));
}

TEST(LogPluginTest, PageLinesGetTheWebviewTargetAndLevelsOneToFive) {
  Builder b;
  auto log = std::make_shared<LogPlugin>();
  b.plugin(log);
  TestApp t(std::move(b));
  auto& page = t.main_page();
  EXPECT_TRUE(page.call("plugin:log|log", {{"level", 3}, {"message", "hello"}, {"location", "http://x/"}})->ok);
  EXPECT_TRUE(page.call("plugin:log|log", {{"level", 5}, {"message", "bad"}})->ok);
  for (int bad : {0, 6}) {
    auto r = page.call("plugin:log|log", {{"level", bad}, {"message", "m"}});
    EXPECT_FALSE(r->ok) << bad;
  }
  // The page sink: every record goes to the pages listening to "log://log".
  page.listen("log://log");
  log->forward_to_pages(LogLevel::Warn, "careful");
  auto events = page.events("log://log");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, (Json{{"message", "careful"}, {"level", 4}}));
}

// A link is announced only when the arguments are the program plus exactly one link whose scheme
// matches a configured one, ignoring case. No link, two links, another scheme, a bare scheme
// without "://" and a link with a blank are all refused. The event payload is an array holding the
// link, and current() keeps the last accepted link as given.
TEST(DeepLinkPluginTest, AnnouncesOnlyTheProgramPlusOneLinkOfAConfiguredScheme) {
  Builder b;
  auto deep = std::make_shared<DeepLinkPlugin>();
  b.plugin(deep);
  auto ctx = testing::test_context();
  ctx.config.plugins = Json{{"deep-link", {{"desktop", {{"schemes", {"my-app"}}}}}}};
  TestApp t(std::move(b), std::move(ctx));
  std::vector<Json> announced;
  t.handle.listen(DeepLinkPlugin::kNewUrlEvent, [&](const Json& p) { announced.push_back(p); });
  struct Case {
    std::vector<std::string> args;
    bool announced;
  };
  const Case cases[] = {
      {{"/bin/app", "my-app://auth/callback?code=1"}, true},
      {{"/bin/app", "MY-APP://auth/callback"}, true},
      {{"/bin/app"}, false},
      {{"/bin/app", "my-app://a", "my-app://b"}, false},
      {{"/bin/app", "https://example.com"}, false},
      {{"/bin/app", "my-app"}, false},
      {{"/bin/app", "my-app://a b"}, false},
  };
  std::size_t expected = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(deep->handle_cli_arguments(c.args), c.announced) << c.args.back();
    if (c.announced) ++expected;
  }
  EXPECT_EQ(announced.size(), expected);
  EXPECT_EQ(announced[0], Json::array({"my-app://auth/callback?code=1"}));
  EXPECT_EQ(deep->current(), std::vector<std::string>{"MY-APP://auth/callback"});
}

}  // namespace
}  // namespace korvel
