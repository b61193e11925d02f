// Quillon's bridge grants: the main-window grant's operations, the site's one grant, the
// opener scope, and what they allow together.
#include <gtest/gtest.h>

#include <set>

#include "build_settings.hpp"
#include "bridge/builtin_modules.hpp"
#include "config.hpp"
#include "deskview/url.hpp"
#include "opener/opener.hpp"
#include "grants.hpp"

namespace {

using deskview::Grant;

// A vector of 94 names and a set of 94 names together prove there are no duplicates.
TEST(QuillonGrants, MainWindowGrantHas94DistinctOperationsAllServed) {
  const auto& ops = quillon::main_window_operations();
  const std::set<std::string> distinct(ops.begin(), ops.end());
  EXPECT_EQ(ops.size(), 94u);
  EXPECT_EQ(distinct.size(), 94u);

  // The grant is the framework's whole default set plus the opener's two granted commands.
  std::set<std::string> served;
  // served starts with every built-in command name, and expected is copied from it before any
  // opener command is added. served then gains all the opener's commands, while expected gains
  // only the two granted ones.
  for (const auto& [name, command] : deskview::builtin_commands()) served.insert(name);
  std::set<std::string> expected = served;
  auto opener = quillon::opener::make_plugin();
  // Opener commands are named as the plugin's name, a dot and the command, the same form the grant
  // lists.
  for (const auto& command : opener->commands()) served.insert(opener->name() + "." + command.name);
  expected.insert({"opener.open_url", "opener.reveal_item_in_dir"});
  EXPECT_EQ(distinct, expected);
  // The grant must name nothing beyond what some command serves.
  for (const std::string& op : distinct) EXPECT_TRUE(served.count(op)) << op << " has no command behind it";

  std::map<std::string, int> per_module;
  // The module is the text before the first dot; a name without a dot would count whole. The
  // expected counts sum to 94: 8+4+5+22+2+8+1+12+4+28.
  for (const std::string& op : distinct) ++per_module[op.substr(0, op.find('.'))];
  EXPECT_EQ(per_module, (std::map<std::string, int>{{"app", 8},
                                                    {"event", 4},
                                                    {"image", 5},
                                                    {"menu", 22},
                                                    {"opener", 2},
                                                    {"path", 8},
                                                    {"resources", 1},
                                                    {"tray", 12},
                                                    {"webview", 4},
                                                    {"window", 28}}));
}

TEST(QuillonGrants, GrantsAndScopeAreAttachedToTheConfiguration) {
  auto config = quillon::build_config();
  ASSERT_TRUE(config.ok());
  const deskview::Grants& p = config->grants;
  // Exactly two grants, in a fixed order: the local main-window grant first, then the remote site
  // grant.
  ASSERT_EQ(p.list.size(), 2u);

  const Grant& main = p.list[0];
  EXPECT_EQ(main.windows, std::vector<std::string>{"main"});
  EXPECT_TRUE(main.webviews.empty());
  EXPECT_EQ(main.origin, Grant::Origin::Local);
  EXPECT_EQ(main.commands, quillon::main_window_operations());

  const Grant& site = p.list[1];
  EXPECT_EQ(site.windows, std::vector<std::string>{"main"});
  EXPECT_TRUE(site.webviews.empty());
  EXPECT_EQ(site.origin, Grant::Origin::Remote);
  // The site grant's origin comes from the configured site URL, and it must match the origin the
  // configuration records separately.
  EXPECT_EQ(site.remote_origin, deskview::parse_url(quillon::settings::kSiteUrl)->tuple_origin());
  EXPECT_EQ(site.remote_origin, config->site_origin);
  EXPECT_EQ(site.commands, std::vector<std::string>{"opener.open_url"});

  ASSERT_EQ(p.scopes.size(), 1u);
  // Scopes are keyed by plugin name, and the cast checks that the opener's entry is the opener's
  // own Scope type.
  const auto* scope = dynamic_cast<const quillon::opener::Scope*>(p.scopes.at("opener").get());
  ASSERT_TRUE(scope);
  // Only http, https, mailto and tel pass. The scheme is matched as written, so uppercase HTTPS is
  // refused.
  struct Case {
    const char* url;
    bool allowed;
  } urls[] = {
      {"https://pay.example/cashier", true}, {"http://example.org/", true},
      {"mailto:a@b.example", true},          {"tel:+861234", true},
      {"file:///etc/passwd", false},         {"javascript:alert(1)", false},
      {"HTTPS://example.org/", false},       {"ftp://example.org/", false},
      {"data:text/html,x", false},
  };
  for (const Case& c : urls)
    EXPECT_EQ(quillon::opener::check_url(*scope, c.url, std::nullopt).ok(), c.allowed) << c.url;
  // Naming an application to open with is refused even for a URL the scope allows.
  EXPECT_FALSE(quillon::opener::check_url(*scope, "https://example.org/", std::string("firefox")).ok());
}

TEST(QuillonGrants, WhoMayCallWhat) {
  // The grants are built straight from the parsed site origin, without the full configuration.
  const auto p = quillon::build_grants(deskview::parse_origin(quillon::settings::kSiteUrl).value());
  const std::string site = quillon::settings::kSiteUrl;
  // Callers by their document's origin.
  struct Case {
    const char* command;
    const char* window;
    std::string origin;
    bool allowed;
  } cases[] = {
      {"window.is_maximized", "main", "deskview://localhost", true},
      {"opener.reveal_item_in_dir", "main", "deskview://localhost", true},
      {"menu.new", "main", "deskview://localhost", true},
      {"window.is_maximized", "main", site, false},
      {"opener.open_url", "main", site, true},
      {"opener.open_url", "main", "deskview://localhost", true},
      {"opener.open_url", "main", "https://other.example", false},
      {"opener.open_url", "second", site, false},
      {"window.is_maximized", "second", "deskview://localhost", false},
      {"opener.open_path", "main", "deskview://localhost", false},
      {"opener.open_path", "main", site, false},
      {"window.set_title", "main", "deskview://localhost", false},
      {"window.close", "main", "deskview://localhost", false},
      {"window.fly", "main", "deskview://localhost", false},
      {"opener.open_url", "main", "null", false},  // a sandboxed document of the site
  };
  for (const Case& c : cases) {
    // The window name is passed twice, and the URL is the origin with a trailing slash. The result
    // depends on window, origin and command together: the site may call only opener.open_url, only
    // in main, and a sandboxed "null" origin gets nothing.
    auto ctx = deskview::classify_caller(c.window, c.window, c.origin, c.origin + "/", "deskview");
    EXPECT_EQ(deskview::permits(p, c.command, ctx), c.allowed)
        << c.command << " from " << c.origin << " in " << c.window;
  }
}

}  // namespace
