// The opener plug-in's commands, run as the framework runs them, against a recording platform.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "bridge/dispatcher.hpp"
#include "deskview/app.hpp"
#include "opener/opener.hpp"
#include "opener_fake_platform.hpp"

namespace {

namespace json = deskview::json;
namespace fs = std::filesystem;
using quillon::opener::FakePlatform;

// The scope run() grants unless a test passes its own: prefix patterns for mail, phone and web
// URLs, an empty deny list and no app rule, so every call naming a program is refused.
const char kAppScope[] =
    R"({"allow":[{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}],"deny":[]})";

// A text that does not parse fails the test with the text shown, and a default json::Value comes
// back so the caller still reaches its own checks.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

class OpenerPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    // FakePlatform is one object for the whole process, so without this reset records from an
    // earlier test would show up in this one.
    FakePlatform::get().reset();
    plugin_ = quillon::opener::make_plugin();
    for (auto& spec : plugin_->commands()) commands_.emplace(spec.name, std::move(spec));
  }

  // Runs a command the way the framework does once the call passed the permission check: the
  // arguments are validated first, then the command runs with the module's scope, which is read
  // from `scope` as an application would build it (JSON null: the module has none; a scope that
  // does not read is that error).
  deskview::CommandResult run(const std::string& name, std::string_view args, std::string_view scope = kAppScope) {
    const deskview::CommandSpec& spec = commands_.at(name);
    // The scope is built before the arguments are validated, so a scope that does not read is
    // reported even for good arguments; the bad_scope case relies on that.
    auto built = quillon::opener::parse_scope(parse(scope));
    if (!built) return built.error();
    deskview::CommandCall call{{}, parse(args), nullptr};
    // Only the exact text "null" leaves the command with no scope at all; any other text, even
    // JSON null spelt with spaces, gives it a parsed Scope object.
    if (scope != "null") call.scope = std::make_shared<quillon::opener::Scope>(std::move(built).value());
    // As in the framework, arguments are checked against the spec before the command runs, so a
    // missing or wrongly typed one never reaches the command or the fake platform.
    if (auto valid = deskview::validate_args(spec, call.args); !valid) return valid.error();
    return spec.run(app_, call);
  }

  std::unique_ptr<deskview::Plugin> plugin_;
  std::map<std::string, deskview::CommandSpec> commands_;
  // The commands never touch the application on a fake platform.
  deskview::App app_{deskview::Config{}, nullptr, {}, {}};
};

TEST_F(OpenerPlugin, RegistersItsModuleCommandsAndScripts) {
  EXPECT_EQ(plugin_->name(), "opener");
  ASSERT_EQ(commands_.size(), 3u);
  EXPECT_TRUE(commands_.at("open_url").async);
  EXPECT_TRUE(commands_.at("reveal_item_in_dir").async);
  EXPECT_TRUE(commands_.count("open_path"));
  EXPECT_NE(plugin_->page_api_script().find("opener"), std::string::npos);
  auto links = plugin_->init_script();
  ASSERT_TRUE(links.has_value());
  EXPECT_TRUE(links->main_frame_only);
  EXPECT_NE(links->source.find("\"click\""), std::string::npos);
}

TEST_F(OpenerPlugin, OpenUrlHandsOnlyAllowedUrlsToTheSystem) {
  struct Case {
    std::string args;
    std::optional<std::string> error;  // nullopt: handed to the system unchanged
  } cases[] = {
      {R"({"url":"https://pay.example/cashier?id=1#x"})", std::nullopt},
      {R"({"url":"mailto:a@b.c","with":null})", std::nullopt},
      {R"({"url":"file:///etc/passwd"})", "Not allowed to open url file:///etc/passwd"},
      {R"({"url":"javascript:alert%281%29"})", "Not allowed to open url javascript:alert%281%29"},
      {R"({"url":"HTTPS://pay.example/"})", "Not allowed to open url HTTPS://pay.example/"},
      {R"({"url":"https://pay.example/","with":"firefox"})",
       "Not allowed to open url https://pay.example/ with firefox"},
      {R"({"url":"https://pay.example/\u0000x"})",
       "Not allowed to open url https://pay.example/" + std::string(1, '\0') + "x"},
  };
  for (const Case& c : cases) {
    FakePlatform::get().reset();
    auto r = run("open_url", c.args);
    if (!c.error) {
      ASSERT_TRUE(r.ok()) << c.args << ": " << r.error().message;
      EXPECT_TRUE(r->is_null());
      ASSERT_EQ(FakePlatform::get().opened.size(), 1u) << c.args;
      EXPECT_EQ(FakePlatform::get().opened[0], parse(c.args).find("url")->as_string());
    } else {
      ASSERT_FALSE(r.ok()) << c.args;
      EXPECT_EQ(r.error().message, *c.error);
      EXPECT_TRUE(FakePlatform::get().opened.empty()) << c.args;
    }
  }
}

// The fake is not reset between these seven calls, so the two checks after the loop prove none of
// them recorded anything, whichever step refused it.
TEST_F(OpenerPlugin, MalformedCallsNeverReachTheSystem) {
  const std::pair<const char*, const char*> cases[] = {
      {"open_url", R"({})"},
      {"open_url", R"({"url":5})"},
      {"open_url", R"({"url":"https://a.example","with":7})"},
      {"reveal_item_in_dir", R"({})"},
      {"reveal_item_in_dir", R"({"paths":"/tmp"})"},
      {"reveal_item_in_dir", R"({"paths":["/tmp",1]})"},
      {"open_path", R"({"path":null})"},
  };
  for (const auto& [name, args] : cases) {
    auto r = run(name, args);
    EXPECT_FALSE(r.ok()) << name << " " << args;
  }
  EXPECT_TRUE(FakePlatform::get().opened.empty());
  EXPECT_TRUE(FakePlatform::get().revealed.empty());
}

TEST_F(OpenerPlugin, OpenUrlReportsTheSystemsFailureAndScopeProblems) {
  FakePlatform::get().failure = "No application is registered as handling this file";
  auto failed = run("open_url", R"({"url":"tel:123"})");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "No application is registered as handling this file");

  // The failing call above still recorded tel:123 and left failure set; without this reset the
  // empty check at the end would fail.
  FakePlatform::get().reset();
  auto no_scope = run("open_url", R"({"url":"https://a.example"})", "null");
  ASSERT_FALSE(no_scope.ok());
  EXPECT_EQ(no_scope.error().message, "Not allowed to open url https://a.example");

  // allow must be a list; rfind at position 0 checks that the message starts with the prefix and
  // leaves the detail after it free.
  auto bad_scope = run("open_url", R"({"url":"https://a.example"})", R"({"allow":"https://*"})");
  ASSERT_FALSE(bad_scope.ok());
  EXPECT_EQ(bad_scope.error().message.rfind("invalid opener scope: ", 0), 0u);

  // A scope may let a program name through; the default handler is all this opener offers.
  auto with = run("open_url", R"({"url":"https://a.example","with":"viewer"})",
                  R"({"allow":[{"url":"https://*","app":"viewer"}]})");
  // Even an entry that allows the named program does not make open_url hand the URL on; the
  // refusal says the feature is not supported.
  ASSERT_FALSE(with.ok());
  EXPECT_NE(with.error().message.find("not supported"), std::string::npos);
  EXPECT_TRUE(FakePlatform::get().opened.empty());
}

TEST_F(OpenerPlugin, OpenPathRefusesEveryCall) {
  auto r = run("open_path", R"({"path":"/bin/sh"})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Not allowed to open path /bin/sh");
  auto w = run("open_path", R"({"path":"/bin/sh","with":"x"})");
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().message, "Not allowed to open path /bin/sh with x");
  EXPECT_TRUE(FakePlatform::get().opened.empty());
}

// group_by_folder checks that each path exists, so real files are made; the folder name is fixed,
// so leftovers of an earlier run are removed first.
TEST_F(OpenerPlugin, RevealGroupsPathsAndStopsAtTheFirstMissingOne) {
  const fs::path root = fs::temp_directory_path() / "opener-plugin-reveal";
  fs::remove_all(root);
  fs::create_directories(root / "a");
  std::ofstream(root / "a/one") << "1";
  std::ofstream(root / "two") << "2";

  const std::string one = (root / "a/one").string(), two = (root / "two").string();
  // The paths are pasted into the JSON unescaped, which holds only while the temporary directory's
  // path has no quote or backslash.
  auto r = run("reveal_item_in_dir", R"({"paths":[")" + one + R"(",")" + two + R"("]})");
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(FakePlatform::get().revealed.size(), 1u);
  const auto& groups = FakePlatform::get().revealed[0];
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].folder, root / "a");
  EXPECT_EQ(groups[1].folder, root);

  FakePlatform::get().reset();
  // One missing path fails the whole call; since the fake was reset just before, the check at the
  // end also shows the existing path was not revealed.
  auto missing = run("reveal_item_in_dir", R"({"paths":[")" + one + R"(",")" + (root / "gone").string() + R"("]})");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "path doesn't exist");

  auto empty = run("reveal_item_in_dir", R"({"paths":[]})");
  EXPECT_TRUE(empty.ok());
  EXPECT_TRUE(FakePlatform::get().revealed.empty());
  fs::remove_all(root);
}

}  // namespace
