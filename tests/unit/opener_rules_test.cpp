// The opener's portable rules: scope format, scope check and error texts, and the grouping of
// reveal requests by parent folder.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "deskview/json.hpp"
#include "opener/opener.hpp"

namespace {

namespace json = deskview::json;
namespace fs = std::filesystem;
using quillon::opener::check_url;
using quillon::opener::parse_scope;
using quillon::opener::Scope;

// Any parse or scope failure is recorded as a test failure with the message, and a default Scope
// is returned so the table still runs to its own checks.
Scope scope_from(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.ok()) << text;
  auto scope = parse_scope(value.ok() ? *value : json::Value());
  EXPECT_TRUE(scope.ok()) << text << ": " << (scope.ok() ? "" : scope.error().message);
  return scope.ok() ? *scope : Scope{};
}

// The scope the application grants: four URL entries, no application rule.
constexpr std::string_view kAppScope =
    R"({"allow":[{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}],"deny":[]})";

struct UrlCase {
  std::string url;
  std::optional<std::string> with;
  std::optional<std::string> error;  // nullopt: allowed
};

TEST(OpenerScope, ApplicationScopeTable) {
  const Scope scope = scope_from(kAppScope);
  const UrlCase cases[] = {
      {"https://example.com/pay?order=1", std::nullopt, std::nullopt},
      {"http://example.com", std::nullopt, std::nullopt},
      {"https://", std::nullopt, std::nullopt},
      {"mailto:someone@example.com", std::nullopt, std::nullopt},
      {"tel:+1-555-0100", std::nullopt, std::nullopt},
      {"file:///etc/passwd", std::nullopt, "Not allowed to open url file:///etc/passwd"},
      {"javascript:alert(1)", std::nullopt, "Not allowed to open url javascript:alert(1)"},
      {"HTTPS://example.com", std::nullopt, "Not allowed to open url HTTPS://example.com"},
      {"Mailto:a@b.c", std::nullopt, "Not allowed to open url Mailto:a@b.c"},
      {" https://example.com", std::nullopt, "Not allowed to open url  https://example.com"},
      {"//example.com", std::nullopt, "Not allowed to open url //example.com"},
      {"", std::nullopt, "Not allowed to open url "},
      {"data:text/html,x", std::nullopt, "Not allowed to open url data:text/html,x"},
      // Any `with` is refused, with the " with " form.
      {"https://example.com", "firefox", "Not allowed to open url https://example.com with firefox"},
      {"mailto:a@b.c", "", "Not allowed to open url mailto:a@b.c with "},
      {"file:///x", "sh", "Not allowed to open url file:///x with sh"},
      // Text after a NUL would not reach the system: refused whatever the entries say.
      {std::string("https://a.example\0.b/", 21), std::nullopt,
       "Not allowed to open url " + std::string("https://a.example\0.b/", 21)},
  };
  for (const UrlCase& c : cases) {
    auto r = check_url(scope, c.url, c.with);
    if (!c.error) {
      EXPECT_TRUE(r.ok()) << c.url << ": " << (r.ok() ? "" : r.error().message);
    } else {
      ASSERT_FALSE(r.ok()) << c.url;
      EXPECT_EQ(r.error().message, *c.error);
    }
  }
}

// Deny before allow, and the three kinds of application rule.
TEST(OpenerScope, DenyAndApplicationRules) {
  // Deny entries are checked first, and an entry with an app rule only matches by that rule: the
  // deny for blocked.example has none, so it stops only calls that name no program, and the allow
  // entry with app true then lets "browser" through. In allow, true admits any program or none,
  // false refuses every program, a string admits only that exact, case-sensitive name, and an
  // entry without app admits no program at all.
  const Scope scope = scope_from(R"({
    "deny":  [{"url":"https://blocked.example/*"},
              {"url":"https://*", "app":"evil"}],
    "allow": [{"url":"https://*"},
              {"url":"https://any.example/*", "app":true},
              {"url":"https://never.example/*", "app":false},
              {"url":"https://named.example/*", "app":"viewer"},
              {"url":"https://blocked.example/*", "app":true}]})");
  struct Case {
    std::string url;
    std::optional<std::string> with;
    bool allowed;
  } cases[] = {
      {"https://plain.example/", std::nullopt, true},
      {"https://blocked.example/x", std::nullopt, false},  // deny wins over allow
      {"https://blocked.example/x", "browser", true},      // the deny entry has no app rule
      {"https://any.example/x", "browser", true},          // flag on: any program
      {"https://any.example/x", std::nullopt, true},       // ...and no program
      {"https://never.example/x", "browser", false},       // flag off: never
      {"https://named.example/x", "viewer", true},         // exact program name
      {"https://named.example/x", "Viewer", false},
      {"https://named.example/x", "viewer2", false},
      {"https://plain.example/", "browser", false},  // plain entries take no program
      {"https://any.example/x", "evil", false},      // denied by program name
  };
  // Only whether the call succeeds is compared here; the message texts are covered by the table
  // above.
  for (const Case& c : cases) {
    EXPECT_EQ(check_url(scope, c.url, c.with).ok(), c.allowed) << c.url << " with " << c.with.value_or("(none)");
  }
}

// JSON null is a valid scope and allows nothing, which is what a module without a scope gets.
TEST(OpenerScope, NullScopeAllowsNothing) {
  auto scope = parse_scope(json::Value());
  ASSERT_TRUE(scope.ok());
  EXPECT_FALSE(check_url(*scope, "https://example.com", std::nullopt).ok());
}

// Each text is valid JSON, as the assertion in the loop makes sure, so every failure comes from
// parse_scope; the rows cover a top-level array, allow given as an object, a string entry, a
// missing url key, a non-string url and a numeric app.
TEST(OpenerScope, MalformedScopesAreReported) {
  const char* bad[] = {
      R"([])",
      R"({"allow":{"url":"https://*"}})",
      R"({"allow":["https://*"]})",
      R"({"allow":[{"pattern":"https://*"}]})",
      R"({"deny":[{"url":5}]})",
      R"({"allow":[{"url":"https://*","app":1}]})",
  };
  for (const char* text : bad) {
    auto value = json::parse(text);
    ASSERT_TRUE(value.ok()) << text;
    auto scope = parse_scope(*value);
    ASSERT_FALSE(scope.ok()) << text;
    EXPECT_EQ(scope.error().message.rfind("invalid opener scope: ", 0), 0u) << scope.error().message;
  }
}

// A small tree: <tmp>/a/{one,two}, <tmp>/b/three, <tmp>/dir/.
class RevealGroups : public ::testing::Test {
 protected:
  void SetUp() override {
    // The seed and the test's name go into the folder name so that tests of this fixture, and runs
    // with other seeds, each work in their own tree.
    root_ = fs::temp_directory_path() /
            ("opener-reveal-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "a");
    fs::create_directories(root_ / "b");
    fs::create_directories(root_ / "dir");
    for (const char* f : {"a/one", "a/two", "b/three"}) std::ofstream(root_ / f) << "x";
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string at(const std::string& rel) const { return (root_ / rel).string(); }
  fs::path root_;
};

TEST_F(RevealGroups, GroupsByParentInOrderOfFirstAppearance) {
  // Relative paths are resolved against root_. Folders appear in the order first seen: a, then b,
  // then root_ for "dir/". a/two joins group a although it comes after b. The trailing slash of
  // "dir/" is dropped, and "a/../b" is folded lexically to root_/b, which lands in the root group
  // even though b is also a folder of an earlier group.
  auto groups = quillon::opener::group_by_folder({at("a/one"), "b/three", at("a/two"), "dir/", "a/../b"}, root_);
  ASSERT_TRUE(groups.ok()) << groups.error().message;
  ASSERT_EQ(groups->size(), 3u);
  EXPECT_EQ((*groups)[0].folder, root_ / "a");
  EXPECT_EQ((*groups)[0].items, (std::vector<fs::path>{root_ / "a/one", root_ / "a/two"}));
  EXPECT_EQ((*groups)[1].folder, root_ / "b");
  EXPECT_EQ((*groups)[1].items, (std::vector<fs::path>{root_ / "b/three"}));
  // "dir/" is dir itself and "a/../b" is b: both live in the root.
  EXPECT_EQ((*groups)[2].folder, root_);
  EXPECT_EQ((*groups)[2].items, (std::vector<fs::path>{root_ / "dir", root_ / "b"}));
}

// One bad path fails the whole list. An empty path and a path with an embedded NUL both count as
// missing. "/" and "/.." have no parent, and the message shows the folded "/". The last row
// reports the missing path even though "/" comes first, because existence is checked for every
// path before any parent.
TEST_F(RevealGroups, Errors) {
  struct Case {
    std::vector<std::string> paths;
    std::string error;
  } cases[] = {
      {{at("a/one"), at("a/missing")}, "path doesn't exist"},
      {{"missing"}, "path doesn't exist"},
      {{""}, "path doesn't exist"},
      {{at("a/one") + std::string(1, '\0') + "x"}, "path doesn't exist"},
      {{"/"}, "Path doesn't have a parent: /"},
      {{at("a/one"), "/.."}, "Path doesn't have a parent: /"},
      // Existence is checked for every path before any parent.
      {{"/", at("nothing")}, "path doesn't exist"},
  };
  for (const Case& c : cases) {
    auto groups = quillon::opener::group_by_folder(c.paths, root_);
    ASSERT_FALSE(groups.ok()) << c.paths.front();
    EXPECT_EQ(groups.error().message, c.error) << c.paths.front();
  }
}

TEST_F(RevealGroups, EmptyListGivesNoGroup) {
  auto groups = quillon::opener::group_by_folder({}, root_);
  ASSERT_TRUE(groups.ok());
  EXPECT_TRUE(groups->empty());
}

}  // namespace

namespace {

TEST(OpenerHandoff, RefusesWhatAHandlerCouldMisread) {
  struct Case {
    std::string url;
    const char* error;  // empty: handed on
  } cases[] = {
      {"https://example.org/a?b=c#d", ""},
      {"mailto:a@example.org?subject=hi&body=see%20attached", ""},
      {"mailto:a@example.org?attached=1", ""},
      {"tel:+861234", ""},
      {"https://example.org/\u00e9\u6587", ""},
      {"https://ctl.test/\nfile:///etc/passwd",
       "Not allowed to open a url that contains a control character (U+000A at byte 17)"},
      {std::string("https://x.test/\0", 16),
       "Not allowed to open a url that contains a control character (U+0000 at byte 15)"},
      {"https://x.test/\t", "Not allowed to open a url that contains a control character (U+0009 at byte 15)"},
      {"https://x.test/\x1f", "Not allowed to open a url that contains a control character (U+001F at byte 15)"},
      {"https://x.test/\x7f", "Not allowed to open a url that contains a control character (U+007F at byte 15)"},
      {"https://x.test/\u202egnp.exe",
       "Not allowed to open a url that contains a bidirectional formatting character (U+202E at byte 15)"},
      {"https://x.test/\u202a",
       "Not allowed to open a url that contains a bidirectional formatting character (U+202A at byte 15)"},
      {"https://x.test/\u2066",
       "Not allowed to open a url that contains a bidirectional formatting character (U+2066 at byte 15)"},
      {"https://x.test/\u2069",
       "Not allowed to open a url that contains a bidirectional formatting character (U+2069 at byte 15)"},
      {"mailto:a@example.org?attach=/etc/passwd",
       "Not allowed to open mail url mailto:a@example.org?attach=/etc/passwd: it asks for an attachment (attach)"},
      {"mailto:?subject=x&Attachment=file:///etc/passwd",
       "Not allowed to open mail url mailto:?subject=x&Attachment=file:///etc/passwd: it asks for an attachment "
       "(attachment)"},
      {"MAILTO:a@b?%61ttach=/x",
       "Not allowed to open mail url MAILTO:a@b?%61ttach=/x: it asks for an attachment (attach)"},
      {"mailto:a@b?body=x;attach=/x",
       "Not allowed to open mail url mailto:a@b?body=x;attach=/x: it asks for an attachment (attach)"},
      // Only mail URLs carry header fields.
      {"https://example.org/?attach=/etc/passwd", ""},
  };
  for (const Case& c : cases) {
    auto r = quillon::opener::check_handoff_text(c.url);
    // An empty expected text means the URL must be handed on.
    if (*c.error == '\0') {
      EXPECT_TRUE(r.ok()) << c.url << ": " << r.error().message;
    } else if (r.ok()) {
      ADD_FAILURE() << c.url << " was handed on";
    } else {
      EXPECT_EQ(r.error().message, c.error);
    }
  }
}

// Ten bookings at 0 to 900 ms fill the window, so 1000 and 9999 are refused. At 10000 the booking
// at 0 is exactly ten seconds old and no longer counts. At 10050 the one at 100 still counts, so
// the call is refused; at 10100 that one has aged out too.
TEST(OpenerHandoff, AtMostTenInAnyTenSecondsUntilTheUserActs) {
  using quillon::opener::HandoffLimiter;
  using std::chrono::milliseconds;
  HandoffLimiter limiter;
  const auto t0 = HandoffLimiter::Clock::time_point{} + std::chrono::hours(1);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(limiter.try_book(t0 + milliseconds(i * 100), 0)) << i;
  EXPECT_FALSE(limiter.try_book(t0 + milliseconds(1000), 0));
  EXPECT_FALSE(limiter.try_book(t0 + milliseconds(9999), 0));
  // The window slides: ten seconds after the first, one place is free again, and only one.
  EXPECT_TRUE(limiter.try_book(t0 + milliseconds(10000), 0));
  EXPECT_FALSE(limiter.try_book(t0 + milliseconds(10050), 0));
  EXPECT_TRUE(limiter.try_book(t0 + milliseconds(10100), 0));
  // A click or key press of the user starts a fresh count.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(limiter.try_book(t0 + milliseconds(10200), 1)) << i;
  EXPECT_FALSE(limiter.try_book(t0 + milliseconds(10200), 1));
  EXPECT_EQ(quillon::opener::too_many_handoffs_text("https://a.test/"),
            "Not allowed to open url https://a.test/: more than 10 urls handed to the system within 10 seconds");
}

}  // namespace
