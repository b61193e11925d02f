// The page bridge: the permission check, message handling and dispatch, and the framework's own
// modules, run through an application on a backend without a display.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "bridge/builtin_modules.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/page_api.hpp"
#include "bridge/worker_pool.hpp"
#include "deskview/app.hpp"
#include "deskview/version.hpp"
#include "fake_backend.hpp"

namespace {

namespace json = deskview::json;
using deskview::CallContext;
using deskview::Grant;

// kStartPage is the built-in start page's origin, the one origin classified as local; kSite is a
// remote origin used in grants.
constexpr char kStartPage[] = "deskview://localhost";
constexpr char kSite[] = "https://site.example";

// Reports a parse failure as a test failure but returns an empty value, so the test goes on to its
// own checks.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

// A caller by its document's origin, as the relay reads it.
CallContext caller(std::string origin, std::string window = "main", std::string webview = "") {
  // The web view defaults to the window's label, and the document address is derived from the
  // origin, so only the origin decides the outcome.
  if (webview.empty()) webview = window;
  return deskview::classify_caller(std::move(window), std::move(webview), origin, origin + "/page", "deskview");
}

// ---------------------------------------------------------------------------------------------
// The permission check

TEST(PermissionCheck, ClassifiesTheCallingDocumentByItsOrigin) {
  // `local` holds only for the start page's origin, whatever the case of its scheme. A default
  // port is dropped when serialised, and any string that is not a bare origin counts as opaque,
  // with no origin at all.
  struct Case {
    const char* origin;
    bool local;
    const char* expected;
  } cases[] = {
      {"deskview://localhost", true, "null"},
      {"DESKVIEW://localhost", true, "null"},
      {"https://site.example", false, "https://site.example"},
      {"http://127.0.0.1:47621", false, "http://127.0.0.1:47621"},
      {"https://site.example:443", false, "https://site.example"},
      // Opaque: sandboxed documents, whatever their address, and data: documents.
      {"null", false, "null"},
      // Never a serialised origin: judged as opaque.
      {"https://site.example/path", false, "null"},
      {"https://site.example?q", false, "null"},
      {"https://user@site.example", false, "null"},
      {"deskview://localhost/index.html", false, "null"},
      {"blob:https://site.example/0b1c", false, "null"},
      {"about:blank", false, "null"},
      {"", false, "null"},
      {"not a url", false, "null"},
  };
  for (const Case& c : cases) {
    // The document address is passed through unchanged and never used to recover an origin.
    const CallContext ctx = deskview::classify_caller("main", "main", c.origin, "https://site.example/doc", "deskview");
    EXPECT_EQ(ctx.local, c.local) << c.origin;
    EXPECT_EQ(ctx.origin ? ctx.origin->serialize() : "null", c.expected) << c.origin;
    EXPECT_EQ(ctx.document_url, "https://site.example/doc");
  }
  // The address plays no part: a sandboxed frame of the site and a srcdoc frame that inherits it.
  EXPECT_FALSE(deskview::classify_caller("main", "main", "null", "https://site.example/", "deskview").origin);
  // The srcdoc document has no origin of its own in its address; the origin argument alone
  // supplies it.
  EXPECT_EQ(deskview::classify_caller("main", "main", "https://site.example", "about:srcdoc", "deskview").origin,
            deskview::parse_origin("https://site.example").value());
}

// Each grant lists window patterns, web-view labels, the kind of document, the exact origin for
// remote documents, and the commands allowed.
TEST(PermissionCheck, FollowsTheFourSteps) {
  deskview::Grants p;
  p.list.push_back(Grant{{"main"}, {}, Grant::Origin::Local, {}, {"window.is_maximized", "app.name"}});
  p.list.push_back(Grant{{"pop-*"}, {}, Grant::Origin::Local, {}, {"window.title"}});
  // Scheme, host and port must all match: the 8443 and http cases below are refused.
  p.list.push_back(
      Grant{{"main"}, {}, Grant::Origin::Remote, deskview::parse_origin(kSite).value(), {"opener.open_url"}});
  // Matched by the web view's label alone: "any"/"viewer" is allowed, while the swapped labels are
  // refused.
  p.list.push_back(Grant{{}, {"viewer"}, Grant::Origin::Local, {}, {"webview.size"}});
  // A remote grant with no origin given fits no document, an opaque one least of all.
  p.list.push_back(Grant{{"main"}, {}, Grant::Origin::Remote, {}, {"app.version"}});

  struct Case {
    const char* command;
    const char* window;
    const char* webview;
    const char* url;
    bool allowed;
  } cases[] = {
      {"window.is_maximized", "main", "main", kStartPage, true},
      {"app.name", "main", "main", "deskview://localhost", true},
      {"window.is_maximized", "other", "other", kStartPage, false},             // window label
      {"window.is_maximized", "main", "main", "https://site.example/", false},  // remote document
      {"window.fly", "main", "main", kStartPage, false},                        // no such operation
      {"window.title", "pop-1", "pop-1", kStartPage, true},                     // pattern
      {"window.title", "main", "main", kStartPage, false},
      {"window.title", "xpop-1", "xpop-1", kStartPage, false},  // patterns are anchored
      {"opener.open_url", "main", "main", "https://site.example", true},
      {"opener.open_url", "main", "main", "https://site.example:8443", false},  // another port
      {"opener.open_url", "main", "main", "http://site.example", false},        // another scheme
      {"opener.open_url", "main", "main", "https://evil.example", false},
      {"opener.open_url", "main", "main", "https://site.example.evil", false},
      {"opener.open_url", "main", "main", kStartPage, false},  // a local document
      {"opener.open_url", "other", "other", "https://site.example/", false},
      {"webview.size", "any", "viewer", kStartPage, true},  // web-view label
      {"webview.size", "viewer", "any", kStartPage, false},
      {"webview.size", "any", "viewer", "https://site.example/", false},
      {"app.version", "main", "main", "null", false},
      {"app.version", "main", "main", "null", false},
  };
  // The "null" address string becomes an opaque caller, which no grant matches.
  for (const Case& c : cases) {
    EXPECT_EQ(deskview::permits(p, c.command, caller(c.url, c.window, c.webview)), c.allowed)
        << c.command << " from " << c.url << " in " << c.window << "/" << c.webview;
  }
  // The refusal reads the same for an unknown command as for an ungranted one.
  EXPECT_EQ(deskview::not_allowed_text("window.fly"), "Command window.fly not allowed by ACL");
}

// ---------------------------------------------------------------------------------------------
// Messages and dispatch

// The test module's scope: a value that the "scope" command answers with.
struct TestScope : deskview::ModuleScope {
  explicit TestScope(json::Value v) : value(std::move(v)) {}
  json::Value value;
};

// A plug-in whose commands count their runs.
class TestPlugin final : public deskview::Plugin {
 public:
  // Holds a reference to TestApp::runs; TestApp declares `runs` before `app`, so the plug-in,
  // owned by the application, is destroyed first.
  explicit TestPlugin(std::atomic<int>& runs) : runs_(runs) {}
  std::string name() const override { return "test"; }
  deskview::Result<void> setup(deskview::App&) override { return {}; }
  // The third field is the flag that worker_commands names `async`; false here, so both commands
  // run on the calling thread.
  std::vector<deskview::CommandSpec> commands() override {
    auto& runs = runs_;
    return {
        {"count",
         {{"n", deskview::ArgType::Number}},
         false,
         [&runs](deskview::App&, const deskview::CommandCall& call) -> deskview::CommandResult {
           ++runs;
           // Dereferences "n" without a check because the declared number argument is validated
           // first: a missing or non-number "n" is answered without running this.
           return json::Value(call.args.find("n")->as_number() + 1);
         }},
        {"scope",
         {},
         false,
         [](deskview::App&, const deskview::CommandCall& call) -> deskview::CommandResult {
           // Null when the module has no scope or one of another type, answered as JSON null.
           const TestScope* scope = call.scope_as<TestScope>();
           return scope ? scope->value : json::Value();
         }},
    };
  }

 private:
  std::atomic<int>& runs_;
};

// An application on the fake backend with a window "main" (and more on request), the test
// plug-in, and the given grants.
struct TestApp {
  // The raw backend pointer is taken before ownership moves into the application; windows are
  // built in the given order, and window(i) reads the backend's i-th state.
  explicit TestApp(deskview::Grants grants, std::vector<std::string> windows = {"main"}) {
    deskview::Config config;
    config.product_name = "Testapp";
    config.version = "2.3.4";
    config.identifier = "test.bridge.desktop";
    config.grants = std::move(grants);
    auto owned = std::make_unique<fake::Backend>();
    backend = owned.get();
    deskview::Builder builder;
    builder.plugin(std::make_unique<TestPlugin>(runs));
    auto built = builder.build(std::move(config), std::move(owned));
    EXPECT_TRUE(built.ok());
    app = std::move(built).value();
    for (auto& label : windows) {
      deskview::WindowSpec spec;
      spec.label = label;
      EXPECT_TRUE(app->build_window(spec).ok());
    }
  }

  // Sends one message from a document and waits for the answer's JSON value.
  json::Value send(std::string_view payload, const CallContext& ctx) {
    // Blocks until the reply callback fires, on this thread or another; a message that is never
    // answered hangs the test here.
    std::promise<std::string> answer;
    auto future = answer.get_future();
    app->handle_bridge_message(ctx, payload, [&answer](std::string text) { answer.set_value(std::move(text)); });
    return parse(future.get());
  }
  // Uses the window's label as the web view's, through caller().
  json::Value send(std::string_view payload, const char* url = kStartPage, const char* window = "main") {
    return send(payload, caller(url, window));
  }

  fake::WindowState& window(std::size_t i) { return *backend->states.at(i); }

  // Declared before `app` so it outlives the plug-in that counts into it.
  std::atomic<int> runs{0};
  fake::Backend* backend = nullptr;  // owned by the application
  std::unique_ptr<deskview::App> app;
};

// Grants to local documents in windows "main" and "other" only; a caller in "third" gets nothing.
deskview::Grants local_grant(std::vector<std::string> commands) {
  deskview::Grants p;
  p.list.push_back(Grant{{"main", "other"}, {}, Grant::Origin::Local, {}, std::move(commands)});
  return p;
}

// Returns a placeholder when the error is missing or not a string, so the comparison that follows
// fails with a readable value.
std::string error_of(const json::Value& reply) {
  EXPECT_TRUE(reply.find("ok") && !reply.find("ok")->as_bool()) << *json::write(reply);
  const json::Value* e = reply.find("error");
  return e && e->is_string() ? e->as_string() : std::string("<no error>");
}

json::Value value_of(const json::Value& reply) {
  const json::Value* ok = reply.find("ok");
  EXPECT_TRUE(ok && ok->as_bool()) << *json::write(reply);
  const json::Value* v = reply.find("value");
  return v ? *v : json::Value();
}

// admit_bridge_call takes the caller, the command name and the message size in bytes, and
// optionally the calls already in flight and a reader for the message.
TEST(BridgeMessage, SizeAndGrantAreJudgedBeforeTheMessageIsRead) {
  TestApp t(local_grant({"test.count", "test.scope"}));
  const std::string acl = "Command test.count not allowed by ACL";
  // The backend asks before it copies the message: a caller without the grant, a command that
  // does not exist and an oversize message are refused on the relay's word alone.
  EXPECT_EQ(t.app->admit_bridge_call(caller("https://evil.example"), "test.count", 10).error().message, acl);
  EXPECT_EQ(t.app->admit_bridge_call(caller("null"), "test.count", 10).error().message, acl);
  EXPECT_EQ(t.app->admit_bridge_call(caller(kStartPage), "test.fly", 10).error().message,
            "Command test.fly not allowed by ACL");
  // The limit of 4,194,304 bytes is inclusive: exactly the limit is admitted, one byte more is
  // refused.
  EXPECT_EQ(t.app->admit_bridge_call(caller(kStartPage), "test.count", deskview::kMaxBridgeMessage + 1).error().message,
            "invalid bridge call: message of 4194305 bytes exceeds the limit of 4194304 bytes");
  EXPECT_TRUE(t.app->admit_bridge_call(caller(kStartPage), "test.count", deskview::kMaxBridgeMessage).ok());
  // The document's calls still waiting for an answer are bounded, whoever counts them.
  EXPECT_TRUE(t.app->admit_bridge_call(caller(kStartPage), "test.count", 10, deskview::kMaxCallsInFlight - 1).ok());
  EXPECT_EQ(t.app->admit_bridge_call(caller(kStartPage), "test.count", 10, deskview::kMaxCallsInFlight).error().message,
            "invalid bridge call: too many calls in flight from this document (at most 16)");
  EXPECT_EQ(t.app->admit_bridge_call(caller(kStartPage), "", 10).error().message,
            "invalid bridge call: missing command name");

  // A message that names another command than the one admitted runs nothing.
  std::promise<std::string> answer;
  auto future = answer.get_future();
  // The fourth argument is the command admitted earlier; the message naming another command is
  // refused and the counter stays at 0.
  t.app->handle_bridge_message(
      caller(kStartPage), R"({"cmd":"test.scope"})", [&answer](std::string text) { answer.set_value(std::move(text)); },
      "test.count");
  EXPECT_EQ(error_of(parse(future.get())),
            "invalid bridge call: the message names test.scope, not the command test.count it was admitted for");
  EXPECT_EQ(t.runs, 0);
}

// Missing and null both give no value, while an empty string stays an empty string.
TEST(CommandArgs, AnOptionalStringIsNoneWhenLeftOutOrNull) {
  deskview::CommandCall call;
  call.args = json::parse(R"({"with":null,"empty":"","text":"a program"})").value();
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"missing", std::nullopt}, {"with", std::nullopt}, {"empty", ""}, {"text", "a program"}};
  for (const auto& [key, value] : cases) EXPECT_EQ(deskview::optional_string_arg(call, key), value) << key;
}

TEST(BridgeMessage, CallsWithoutAnAdmissibleNameGetOneRefusalOnEveryBackend) {
  TestApp t(local_grant({"test.count"}));
  // 257 ASCII characters exceed the limit of 256. wide_name is 128 copies of U+10000, so 512 bytes
  // but exactly 256 UTF-16 units, and one more "a" makes 257. The accented name is 512 bytes yet
  // 256 units, so it passes the length check and fails only on the grant.
  const std::string long_name(deskview::kMaxCommandName + 1, 'a');
  // The name as the relays count it, in UTF-16 units: U+10000 is two of them, U+00E9 one.
  std::string wide_name;
  for (std::size_t i = 0; i < deskview::kMaxCommandName / 2; ++i) wide_name += "\xF0\x90\x80\x80";
  std::string accented;
  for (std::size_t i = 0; i < deskview::kMaxCommandName; ++i) accented += "\xC3\xA9";
  const std::string too_long = "invalid bridge call: the command name is longer than 256 characters";
  // A regular expression because the refusal quotes the raw name, whose bytes these escapes match.
  const std::string acl = "Command (\\xF0\\x90\\x80\\x80|\\xC3\\xA9)+ not allowed by ACL";
  struct Case {
    std::string command;
    std::optional<std::string> message;  // what the backend reads when asked; nothing: not given
    std::string error;
  };
  const Case cases[] = {
      {long_name, std::nullopt, too_long},
      {wide_name + "a", std::nullopt, too_long},
      {wide_name, std::nullopt, acl},
      {accented, std::nullopt, acl},
      // No name found: the message itself tells why.
      {"", "not json", "invalid bridge call: invalid JSON at offset \\d+: .+"},
      {"", "[1]", "invalid bridge call: the message is not an object"},
      {"", R"({"cmd":""})", "invalid bridge call: missing command name"},
      {"", R"({"cmd":7})", "invalid bridge call: missing command name"},
      {"", std::nullopt, "invalid bridge call: missing command name"},
      // A name the relay could not send on its line (a line feed): still none to admit.
      {"", R"({"cmd":"a\nb"})", "invalid bridge call: missing command name"},
  };
  // The reader is set only when the case gives a message; otherwise the call has nothing to read.
  for (const auto& c : cases) {
    int reads = 0;
    std::function<std::string()> read;
    if (c.message)
      read = [&] {
        ++reads;
        return *c.message;
      };
    auto admitted = t.app->admit_bridge_call(caller(kStartPage), c.command, 10, 0, read);
    ASSERT_FALSE(admitted.ok()) << c.command;
    EXPECT_TRUE(std::regex_match(admitted.error().message, std::regex(c.error))) << admitted.error().message;
    // A given name is judged without reading the message; an empty name makes exactly one read to
    // find it.
    EXPECT_EQ(reads, c.command.empty() && c.message ? 1 : 0) << c.command;
  }
  // An oversize message is refused for its size, unread.
  int reads = 0;
  // The size check comes first, so an oversize message is refused before the reader is called.
  auto oversize = t.app->admit_bridge_call(caller(kStartPage), "", deskview::kMaxBridgeMessage + 1, 0, [&] {
    ++reads;
    return std::string("x");
  });
  EXPECT_EQ(oversize.error().message,
            "invalid bridge call: message of 4194305 bytes exceeds the limit of 4194304 bytes");
  EXPECT_EQ(reads, 0);
}

TEST(BridgeMessage, MalformedCallsRunNoNativeCode) {
  TestApp t(local_grant({"test.count"}));
  // A hundred nested arrays exceed the parser's nesting limit. The pad alone is exactly the byte
  // limit, so its message is over once wrapped, even on this path, which skips admission.
  std::string deep = "1";
  for (int i = 0; i < 100; ++i) deep = "[" + deep + "]";
  const std::string pad(deskview::kMaxBridgeMessage, 'a');
  struct Case {
    std::string payload;
    std::string error;  // a regular expression
  } cases[] = {
      {"", "invalid bridge call: invalid JSON at offset 0: .*"},
      {"{not json", "invalid bridge call: invalid JSON at offset 2: .*"},
      {R"({"cmd":"test.count","args":{"n":1})", "invalid bridge call: invalid JSON at offset \\d+: .*"},
      {"{\"cmd\":\"test.count\",\"args\":{\"n\":1,\"s\":\"\xff\"}}", "invalid bridge call: invalid JSON .*UTF-8.*"},
      {"[]", "invalid bridge call: the message is not an object"},
      {"\"test.count\"", "invalid bridge call: the message is not an object"},
      {"{}", "invalid bridge call: missing command name"},
      {R"({"cmd":5})", "invalid bridge call: missing command name"},
      {R"({"cmd":""})", "invalid bridge call: missing command name"},
      {R"({"cmd":"test.count","args":[1]})", "invalid bridge call: arguments of test\\.count must be an object"},
      {R"({"cmd":"test.count","args":"n=1"})", "invalid bridge call: arguments of test\\.count must be an object"},
      {R"({"cmd":"test.count"})", "invalid args for command test\\.count: missing required key n"},
      {R"({"cmd":"test.count","args":{}})", "invalid args for command test\\.count: missing required key n"},
      {R"({"cmd":"test.count","args":{"n":"1"}})", "invalid args for command test\\.count: n must be a number"},
      {R"({"cmd":"test.count","args":{"n":null}})", "invalid args for command test\\.count: n must be a number"},
      {R"({"cmd":"test.count","args":{"n":1,"x":)" + deep + "}}",
       "invalid bridge call: invalid JSON at offset \\d+: nesting too deep"},
      {R"({"cmd":"test.count","args":{"n":1,"pad":")" + pad + "\"}}",
       "invalid bridge call: message of \\d+ bytes exceeds the limit of 4194304 bytes"},
  };
  // Every malformed case must be answered with an error and run nothing. The good call after them
  // gives 41 + 1 = 42, so the refusals left the application able to serve calls.
  for (const Case& c : cases) {
    const std::string error = error_of(t.send(c.payload));
    EXPECT_TRUE(std::regex_match(error, std::regex(c.error))) << c.payload.substr(0, 80) << " -> " << error;
  }
  EXPECT_EQ(t.runs, 0);
  EXPECT_EQ(value_of(t.send(R"({"cmd":"test.count","args":{"n":41}})")), json::Value(42));
  EXPECT_EQ(t.runs, 1);
}

TEST(BridgeMessage, RefusesUnknownAndUngrantedOperationsAlike) {
  // "test.missing" is granted but not registered, and is refused with the same text as an
  // ungranted command.
  deskview::Grants p = local_grant({"test.count", "test.scope", "test.missing"});
  // Scopes are keyed by module name; this one reaches the "scope" command of the "test" module.
  p.scopes["test"] = std::make_shared<TestScope>(parse(R"({"allow":["x"]})"));
  TestApp t(std::move(p));
  struct Case {
    std::string payload;
    const char* url;
    const char* window;
    const char* command;  // named in the refusal
  } cases[] = {
      {R"({"cmd":"test.nothing","args":{}})", kStartPage, "main", "test.nothing"},  // unknown
      {R"({"cmd":"test.missing","args":{}})", kStartPage, "main", "test.missing"},  // granted, unknown
      {R"({"cmd":"nowhere","args":{}})", kStartPage, "main", "nowhere"},
      {R"({"cmd":"window.is_maximized"})", kStartPage, "main", "window.is_maximized"},  // not granted
      {R"({"cmd":"test.count","args":{"n":1}})", "https://site.example/", "main", "test.count"},
      {R"({"cmd":"test.count","args":{"n":1}})", kStartPage, "third", "test.count"},
      // What the message says about its sender counts for nothing.
      {R"({"cmd":"test.count","args":{"n":1},"origin":"deskview://localhost","local":true,"href":"deskview://localhost/"})",
       "https://evil.example/", "main", "test.count"},
      // Refused before its arguments are looked at.
      {R"({"cmd":"test.count","args":{}})", "https://site.example/", "main", "test.count"},
  };
  // Every case, including the one claiming a local origin in its own fields, is refused with the
  // same text and runs nothing.
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(t.send(c.payload, c.url, c.window)), std::string("Command ") + c.command + " not allowed by ACL")
        << c.payload;
  }
  EXPECT_EQ(t.runs, 0);
  // The module's scope travels with the call, the very value the grants were built with.
  EXPECT_EQ(value_of(t.send(R"({"cmd":"test.scope"})")), parse(R"({"allow":["x"]})"));
}

// Commands for the dispatch tests: "thread" answers with the thread it ran on, "boom" throws.
std::map<std::string, deskview::CommandSpec> worker_commands() {
  // Only "test.thread" and "test.boom_async" carry the asynchronous flag, so they go to the pool;
  // "test.boom" throws on the calling thread.
  std::map<std::string, deskview::CommandSpec> commands;
  commands["test.thread"] = {
      "thread", {}, true, [](deskview::App&, const deskview::CommandCall&) -> deskview::CommandResult {
        std::ostringstream id;
        id << std::this_thread::get_id();
        return json::Value(id.str());
      }};
  for (bool async : {false, true}) {
    const std::string name = async ? "boom_async" : "boom";
    commands["test." + name] = {
        name, {}, async, [](deskview::App&, const deskview::CommandCall&) -> deskview::CommandResult {
          throw std::runtime_error("kaboom");
        }};
  }
  return commands;
}

// Collects answers that may arrive on any thread.
struct Answers {
  // The sink may be called from any thread; every answer is appended under the mutex and wakes
  // waiters.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> texts;
  std::function<void(std::string)> sink() {
    return [this](std::string text) {
      std::lock_guard lock(mutex);
      texts.push_back(std::move(text));
      cv.notify_all();
    };
  }
  // Blocks until at least n answers have arrived and returns a copy of all of them, in arrival
  // order.
  std::vector<std::string> wait(std::size_t n) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return texts.size() >= n; });
    return texts;
  }
};

TEST(BridgeDispatch, EveryCallGetsExactlyOneAnswer) {
  TestApp t(local_grant({}));
  const CallContext ctx = caller(kStartPage);
  // A dispatcher of the application's with a pool of the test's.
  auto call = [&](std::string_view cmd, deskview::WorkerPool& pool, std::function<void(std::string)> sink) {
    // A fresh dispatcher per call, with grants of its own independent of the application's empty
    // ones, sharing the pool the test passes in.
    deskview::Dispatcher dispatcher(*t.app, local_grant({"test.thread", "test.boom", "test.boom_async"}), pool);
    for (auto& [name, spec] : worker_commands()) dispatcher.add(name, spec);
    dispatcher.dispatch(ctx, R"({"cmd":")" + std::string(cmd) + "\"}", sink);
  };

  // An exception in a command becomes its error, on the main thread and on a worker.
  {
    // WorkerPool takes the worker count and the queue bound, as the (0, 1) case below bears out.
    deskview::WorkerPool pool(1, 4);
    Answers answers;
    call("test.boom", pool, answers.sink());
    call("test.boom_async", pool, answers.sink());
    // The synchronous failure is answered before the first call returns, so it is texts[0]
    // whatever the worker does.
    auto texts = answers.wait(2);
    EXPECT_EQ(error_of(parse(texts[0])), "command test.boom failed: kaboom");
    EXPECT_EQ(error_of(parse(texts[1])), "command test.boom_async failed: kaboom");
  }
  // Asynchronous commands run on a worker, not on the calling thread.
  {
    deskview::WorkerPool pool(2, 4);
    Answers answers;
    call("test.thread", pool, answers.sink());
    std::ostringstream here;
    here << std::this_thread::get_id();
    const json::Value ran_on = value_of(parse(answers.wait(1)[0]));
    EXPECT_TRUE(ran_on.is_string());
    // Thread ids are compared as text, since that is how the command reports its own.
    EXPECT_NE(ran_on, json::Value(here.str()));
  }
  // A full queue refuses the call at once; a queued call dropped with the pool is answered too.
  Answers answers;
  {
    // With no worker, the first call waits in the single queue slot and the second is refused at
    // once.
    deskview::WorkerPool pool(0, 1);  // no worker: calls stay queued
    call("test.thread", pool, answers.sink());
    call("test.thread", pool, answers.sink());
    EXPECT_EQ(
        answers.wait(1),
        std::vector<std::string>{
            R"({"ok":false,"error":"command test.thread was not run: too many calls are waiting for a worker"})"});
  }
  // Leaving the scope destroys the pool, which answers the queued call; `answers` lives outside
  // the scope so that answer still has a sink.
  EXPECT_EQ(answers.wait(2).at(1), R"({"ok":false,"error":"the call was dropped before it finished"})");
}

TEST(BridgeDispatch, ReplierAnswersOnce) {
  std::vector<std::string> sent;
  {
    // Only the first answer is sent; the later error is dropped, and destroying the replier adds
    // nothing once it has answered.
    deskview::Replier replier([&](std::string text) { sent.push_back(std::move(text)); });
    replier(json::Value(1));
    replier(deskview::Error{"late"});
  }
  EXPECT_EQ(sent, std::vector<std::string>{R"({"ok":true,"value":1})"});
}

TEST(BridgeDispatch, EventScriptCarriesTheMessageAsAStringLiteral) {
  // The message holds a closing script tag, quotes and backslashes; the script must carry all of
  // it inside one string literal produced by json::write_string.
  const std::string message = R"({"event":"x","ids":[1],"payload":"</script>\u2028'\"\\"})";
  const std::string script = deskview::event_delivery_script(message);
  EXPECT_EQ(script, "window.__deskviewDeliver && window.__deskviewDeliver(" + *json::write_string(message) + ");");
  // Nothing of the message stands outside the literal.
  EXPECT_EQ(script.find('\n'), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// The framework's modules

std::vector<std::string> builtin_names() {
  // Names in the order builtin_commands yields them.
  std::vector<std::string> names;
  for (const auto& [name, command] : deskview::builtin_commands()) names.push_back(name);
  return names;
}

// The operation list is the one source of the native registration: an operation implemented
// but not listed, or listed but neither implemented nor marked unsupported, shows up here.
TEST(BuiltinModules, RegistersExactlyTheListedOperations) {
  // The set comparison catches names on one side only; the size comparison adds duplicates the
  // sets would hide.
  const std::vector<std::string>& listed = deskview::builtin_operations();
  const std::vector<std::string> registered = builtin_names();
  EXPECT_EQ(std::set<std::string>(registered.begin(), registered.end()),
            std::set<std::string>(listed.begin(), listed.end()));
  EXPECT_EQ(registered.size(), listed.size());
}

TEST(BuiltinModules, WindowAndWebviewQueries) {
  // Both windows get every built-in command. Window 0 gets two monitors, the second unnamed with
  // scale 2, and window 1 is made not resizable.
  TestApp t(local_grant(builtin_names()), {"main", "other"});
  // The monitors' fields are name, position, size and scale factor, as the monitor replies below
  // show.
  t.window(0).monitors = {{"left", {0, 0}, {1920, 1080}, 1}, {"", {1920, 0}, {3840, 2160}, 2}};
  t.window(1).resizable = false;
  struct Case {
    std::string payload;
    std::string reply;
  } cases[] = {
      {R"({"cmd":"window.is_maximized"})", R"({"ok":true,"value":false})"},
      {R"({"cmd":"window.toggle_maximize"})", R"({"ok":true,"value":null})"},
      {R"({"cmd":"window.is_maximized"})", R"({"ok":true,"value":true})"},
      {R"({"cmd":"window.is_maximized","args":{"label":"other"}})", R"({"ok":true,"value":false})"},
      {R"({"cmd":"window.is_maximized","args":{"label":"gone"}})", R"({"ok":false,"error":"window not found: gone"})"},
      {R"({"cmd":"window.get_all"})", R"({"ok":true,"value":["main","other"]})"},
      {R"({"cmd":"window.title"})", R"({"ok":true,"value":"Title of main"})"},
      {R"({"cmd":"window.scale_factor"})", R"({"ok":true,"value":2})"},
      {R"({"cmd":"window.inner_size"})", R"({"ok":true,"value":{"width":1280,"height":820}})"},
      {R"({"cmd":"window.outer_position"})", R"({"ok":true,"value":{"x":10,"y":10}})"},
      {R"({"cmd":"window.theme"})", R"({"ok":true,"value":"dark"})"},
      {R"({"cmd":"window.is_maximizable"})", R"({"ok":true,"value":true})"},
      {R"({"cmd":"window.is_maximizable","args":{"label":"other"}})", R"({"ok":true,"value":false})"},
      {R"({"cmd":"window.is_closable"})", R"({"ok":true,"value":true})"},
      {R"({"cmd":"window.available_monitors"})",
       R"({"ok":true,"value":[{"name":"left","position":{"x":0,"y":0},"size":{"width":1920,"height":1080},"scale_factor":1},)"
       R"({"name":null,"position":{"x":1920,"y":0},"size":{"width":3840,"height":2160},"scale_factor":2}]})"},
      {R"({"cmd":"window.monitor_from_point","args":{"x":1920,"y":5}})",
       R"({"ok":true,"value":{"name":null,"position":{"x":1920,"y":0},"size":{"width":3840,"height":2160},"scale_factor":2}})"},
      {R"({"cmd":"window.monitor_from_point","args":{"x":-1,"y":5}})", R"({"ok":true,"value":null})"},
      {R"({"cmd":"window.monitor_from_point","args":{"x":"1"}})",
       R"({"ok":false,"error":"invalid args for command window.monitor_from_point: x must be a number"})"},
      {R"({"cmd":"window.current_monitor"})", R"({"ok":true,"value":null})"},
      {R"({"cmd":"window.cursor_position"})", R"({"ok":false,"error":"the cursor position is not available"})"},
      {R"({"cmd":"window.scene_identifier"})",
       R"({"ok":false,"error":"window.scene_identifier is not supported on this platform"})"},
      {R"({"cmd":"webview.get_all"})",
       R"({"ok":true,"value":[{"label":"main","window_label":"main"},{"label":"other","window_label":"other"}]})"},
      {R"({"cmd":"webview.size","args":{"label":"other"}})", R"({"ok":true,"value":{"width":1280,"height":820}})"},
      {R"({"cmd":"webview.position"})", R"({"ok":true,"value":{"x":0,"y":0}})"},
      {R"({"cmd":"webview.toggle_devtools"})", R"({"ok":true,"value":null})"},
  };
  // The cases run in order and depend on it: the toggle between the two is_maximized queries flips
  // false to true. Replies are compared as parsed values, so key order and spacing do not matter.
  for (const Case& c : cases) EXPECT_EQ(t.send(c.payload), parse(c.reply)) << c.payload;
  EXPECT_TRUE(t.window(0).maximized);
  EXPECT_FALSE(t.window(1).maximized);
}

TEST(BuiltinModules, EventsReachTheListeningWindows) {
  TestApp t(local_grant(builtin_names()), {"main", "other"});
  // Answers with the new listener's id.
  auto listen = [&](const char* window, const char* event) {
    return value_of(
        t.send(std::string(R"({"cmd":"event.listen","args":{"event":")") + event + "\"}}", kStartPage, window));
  };
  const json::Value a_main = listen("main", "ready");
  const json::Value a_other = listen("other", "ready");
  const json::Value b_main = listen("main", "other-event");
  EXPECT_NE(a_main, a_other);

  // Each window gets one delivery of the event, carrying only the ids of its own listeners for it,
  // and "other-event" is not delivered.
  EXPECT_EQ(value_of(t.send(R"({"cmd":"event.emit","args":{"event":"ready","payload":{"n":[1,"</script>"]}}})")),
            json::Value());
  const std::string payload = R"("payload":{"n":[1,"</script>"]})";
  ASSERT_EQ(t.window(0).events.size(), 1u);
  EXPECT_EQ(parse(t.window(0).events[0]),
            parse(R"({"event":"ready","ids":[)" + *json::write(a_main) + "]," + payload + "}"));
  ASSERT_EQ(t.window(1).events.size(), 1u);
  EXPECT_EQ(parse(t.window(1).events[0]),
            parse(R"({"event":"ready","ids":[)" + *json::write(a_other) + "]," + payload + "}"));

  // emit_to reaches the target alone; a missing payload arrives as null.
  value_of(t.send(R"({"cmd":"event.emit_to","args":{"target":"other","event":"ready"}})"));
  // Only the target hears emit_to, and the missing payload arrives as null.
  EXPECT_EQ(t.window(0).events.size(), 1u);
  ASSERT_EQ(t.window(1).events.size(), 2u);
  EXPECT_EQ(parse(t.window(1).events[1]).find("payload")->is_null(), true);

  // After unlisten the window hears nothing more of that event.
  value_of(t.send(R"({"cmd":"event.unlisten","args":{"event":"ready","id":)" + *json::write(a_other) + "}}"));
  // After the unlisten only "main" is still listening for "ready", so it reaches 2 deliveries
  // while "other" stays at 2.
  value_of(t.send(R"({"cmd":"event.emit","args":{"event":"ready"}})"));
  EXPECT_EQ(t.window(0).events.size(), 2u);
  EXPECT_EQ(t.window(1).events.size(), 2u);

  struct Case {
    std::string payload;
    std::string error;
  } errors[] = {
      {R"({"cmd":"event.unlisten","args":{"event":"ready","id":)" + *json::write(a_other) + "}}",
       "no listener " + *json::write(a_other) + " of event ready"},
      {R"({"cmd":"event.unlisten","args":{"event":"ready","id":)" + *json::write(b_main) + "}}",
       "no listener " + *json::write(b_main) + " of event ready"},
      {R"({"cmd":"event.unlisten","args":{"event":"ready","id":1.5}})",
       "invalid args: id must be a listener id (a positive whole number)"},
      {R"({"cmd":"event.listen","args":{"event":"no spaces"}})",
       "invalid event name 'no spaces': use letters, digits, '-', '/', ':' and '_'"},
      {R"({"cmd":"event.emit","args":{"event":""}})",
       "invalid event name '': use letters, digits, '-', '/', ':' and '_'"},
      {R"({"cmd":"event.emit_to","args":{"target":"gone","event":"ready"}})", "window not found: gone"},
      {R"({"cmd":"event.emit_to","args":{"event":"ready"}})",
       "invalid args for command event.emit_to: missing required key target"},
  };
  for (const Case& c : errors) EXPECT_EQ(error_of(t.send(c.payload)), c.error) << c.payload;
}

TEST(BuiltinModules, ApplicationPathsAndUnsupportedModules) {
  TestApp t(local_grant(builtin_names()));
  struct Case {
    std::string payload;
    json::Value value;
  } cases[] = {
      {R"({"cmd":"app.name"})", "Testapp"},
      {R"({"cmd":"app.version"})", "2.3.4"},
      {R"({"cmd":"app.identifier"})", "test.bridge.desktop"},
      {R"({"cmd":"app.framework_version"})", deskview::kFrameworkVersion},
      {R"({"cmd":"app.bundle_type"})", nullptr},
      {R"({"cmd":"app.supports_multiple_windows"})", true},
      {R"({"cmd":"path.join","args":{"paths":["/a","b/","../c"]}})", "/a/c"},
      {R"({"cmd":"path.normalize","args":{"path":"a//./b/.."}})", "a"},
      {R"({"cmd":"path.resolve","args":{"paths":["/x","y"]}})", "/x/y"},
      {R"({"cmd":"path.dirname","args":{"path":"/a/b.txt"}})", "/a"},
      {R"({"cmd":"path.basename","args":{"path":"/a/b.txt","ext":".txt"}})", "b"},
      {R"({"cmd":"path.extname","args":{"path":"/a/b.tar.gz"}})", ".gz"},
      {R"({"cmd":"path.is_absolute","args":{"path":"a/b"}})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(value_of(t.send(c.payload)), c.value) << c.payload;

  // The second removal of the same id fails, naming the id.
  const json::Value id = value_of(t.send(R"({"cmd":"app.register_listener","args":{"event":"back"}})"));
  EXPECT_TRUE(id.is_number());
  const std::string remove = R"({"cmd":"app.remove_listener","args":{"event":"back","id":)" + *json::write(id) + "}}";
  EXPECT_EQ(value_of(t.send(remove)), json::Value());
  EXPECT_EQ(error_of(t.send(remove)), "no listener " + *json::write(id) + " of application event back");
  EXPECT_EQ(error_of(t.send(R"({"cmd":"path.resolve_directory","args":{"directory":"attic"}})")),
            "unknown base directory: attic");

  // Every operation of menus, tray, images and resources says plainly that it is not there.
  int unsupported = 0;
  for (const std::string& name : builtin_names()) {
    const std::string module = name.substr(0, name.find('.'));
    if (module != "menu" && module != "tray" && module != "image" && module != "resources") continue;
    ++unsupported;
    // Every operation of these modules is refused the same way, whatever its arguments.
    EXPECT_EQ(error_of(t.send(R"({"cmd":")" + name + R"(","args":{"id":1}})")), name + " is not supported");
  }
  // 22 menu, 12 tray, 5 image and 1 resources operations, 40 in all.
  EXPECT_EQ(unsupported, 22 + 12 + 5 + 1);
}

TEST(BuiltinModules, PageApiOffersEveryOperation) {
  const std::string_view script = deskview::page_api_script();
  std::set<std::string> modules;
  for (const std::string& name : builtin_names()) {
    const std::string module = name.substr(0, name.find('.'));
    const std::string op = name.substr(name.find('.') + 1);
    modules.insert(module);
    // Listed by operation name, or (for the calls that take handlers) as a function of its own.
    const std::string listed = "\"" + op + "\"";
    const std::string own = "\"" + name + "\"";
    // A plain search for the quoted name in the script text, not a parse of the script.
    EXPECT_TRUE(script.find(listed) != std::string_view::npos || script.find(own) != std::string_view::npos) << name;
  }
  EXPECT_EQ(modules,
            (std::set<std::string>{"app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"}));
  // Each module must appear as a key indented by four spaces, as the script lays out its modules.
  for (const std::string& m : modules) EXPECT_NE(script.find("    " + m + ": "), std::string_view::npos) << m;
}

}  // namespace
