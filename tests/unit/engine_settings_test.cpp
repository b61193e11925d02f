// Engine settings rules: the application identifier and the per-user data folder it names, the
// colour scheme taken from the desktop, and the spacing of reloads after the web process ended.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "deskview/config.hpp"
#include "engine_settings.hpp"

namespace engine = deskview::engine;
using namespace std::string_literals;

namespace {

// Each case checks that data_folder returns an ok result holding a folder, whose root is the base
// joined to the identifier by exactly one '/'. Trailing separators on the base are dropped first,
// so "/data//" gives "/data/app.quillon.desktop" and "/" gives "/app.quillon.desktop" rather than
// a doubled slash. The cache folder and the cookie database are then named under that root.
TEST(EngineDataFolder, JoinsTheIdentifierToTheUserDataFolder) {
  struct Case {
    std::string base;
    std::string root;
  };
  const std::vector<Case> cases = {
      {"/home/u/.local/share", "/home/u/.local/share/app.quillon.desktop"},
      {"/home/u/.local/share/", "/home/u/.local/share/app.quillon.desktop"},
      {"/data//", "/data/app.quillon.desktop"},
      {"/", "/app.quillon.desktop"},
  };
  for (const auto& c : cases) {
    // The result has two layers. ok() reports whether the identifier was accepted, and the inner
    // optional reports whether the base could be used at all.
    auto folder = engine::data_folder(c.base, "app.quillon.desktop");
    ASSERT_TRUE(folder.ok()) << c.base;
    ASSERT_TRUE(folder->has_value()) << c.base;
    EXPECT_EQ((*folder)->root, c.root) << c.base;
    EXPECT_EQ((*folder)->cache, c.root + "/cache") << c.base;
    EXPECT_EQ((*folder)->cookies, c.root + "/cookies.sqlite") << c.base;
  }
}

// An empty base, a relative one and one starting with '~' are not absolute paths. The call still
// succeeds, but the optional stays empty, so no folder is chosen here and the engine keeps its own
// default.
TEST(EngineDataFolder, UnresolvedBaseLeavesTheEngineDefault) {
  for (const auto& base : {""s, "relative/share"s, "~/.local/share"s}) {
    auto folder = engine::data_folder(base, "app.quillon.desktop");
    ASSERT_TRUE(folder.ok()) << base;
    EXPECT_FALSE(folder->has_value()) << base;
  }
}

TEST(EngineDataFolder, IdentifierMustNameOneFolder) {
  // The "s" suffix keeps the embedded NUL, so "a\0b.desktop"s is eleven bytes long; a plain
  // literal would stop at "a". Each of these would name no folder, the current or parent folder,
  // or a nested path.
  for (const auto& id : {""s, "."s, ".."s, "../evil.desktop"s, "a/b.desktop"s, "a\0b.desktop"s}) {
    auto folder = engine::data_folder("/home/u/.local/share", id);
    ASSERT_FALSE(folder.ok()) << id;
    // An identifier is refused as an error, never by leaving the optional empty, and the message
    // names the rule it broke.
    EXPECT_NE(folder.error().message.find("is not a reverse-domain name"), std::string::npos);
  }
}

// check_identifier is the one check for every file the identifier names. Every refusal, whatever
// the cause, carries the same message naming the ".desktop" ending.
TEST(ApplicationIdentifier, OneRuleForEveryFileItNames) {
  struct Case {
    std::string id;
    bool ok;
  };
  // The accepted cases show the shape: at least two lowercase labels before ".desktop", each label
  // made of ASCII letters, digits and inner hyphens.
  const std::vector<Case> cases = {
      {"app.quillon.desktop", true},
      {"org.example-site.client2.desktop", true},
      {"a.b.desktop", true},
      {"quillon.desktop", false},  // a name with no domain
      {".desktop", false},
      {"desktop", false},
      {"app.quillon", false},           // no suffix
      {"App.Quillon.desktop", false},   // upper case
      {"app..quillon.desktop", false},  // empty label
      {"app.-quillon.desktop", false},  // hyphen at a label's edge
      {"app.quillon-.desktop", false},
      {"app/quillon.desktop", false},  // path separators of either platform
      {"app\\quillon.desktop", false},
      {"app.quil:lon.desktop", false},  // reserved on Windows
      {"app.quil lon.desktop", false},
      {"app.\xE4\xB8\xAD.desktop", false},
      {"app.quillon.desktop\0x"s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto got = deskview::check_identifier(c.id);
    EXPECT_EQ(got.ok(), c.ok);
    if (!got.ok()) {
      EXPECT_NE(got.error().message.find("ending in \".desktop\""), std::string::npos);
    }
  }
}

// The four DesktopAppearance fields are, by the case names, the portal's colour scheme, the
// portal's contrast, the gsettings colour scheme and the gsettings high-contrast flag. Any portal
// scheme answer, even 0 or an unknown value, decides ahead of gsettings; only 1 means Dark. A
// portal contrast answer likewise overrides the gsettings flag, so {1, 0, -, true} stays Dark.
// High contrast from whichever source answers forces Light.
TEST(EngineColorScheme, PortalFirstThenGSettingsHighContrastIsLight) {
  using engine::ColorScheme;
  struct Case {
    const char* name;
    engine::DesktopAppearance in;
    ColorScheme want;
  };
  const std::vector<Case> cases = {
      {"nothing answers", {}, ColorScheme::Light},
      {"portal dark", {1u, std::nullopt, std::nullopt, std::nullopt}, ColorScheme::Dark},
      {"portal light", {2u, std::nullopt, std::nullopt, std::nullopt}, ColorScheme::Light},
      {"portal no preference", {0u, std::nullopt, std::nullopt, std::nullopt}, ColorScheme::Light},
      {"portal unknown value", {7u, std::nullopt, std::nullopt, std::nullopt}, ColorScheme::Light},
      {"portal wins over gsettings (light)", {2u, std::nullopt, "prefer-dark", std::nullopt}, ColorScheme::Light},
      {"portal wins over gsettings (dark)", {1u, std::nullopt, "prefer-light", std::nullopt}, ColorScheme::Dark},
      {"portal no preference is an answer", {0u, std::nullopt, "prefer-dark", std::nullopt}, ColorScheme::Light},
      {"gsettings dark", {std::nullopt, std::nullopt, "prefer-dark", std::nullopt}, ColorScheme::Dark},
      {"gsettings default", {std::nullopt, std::nullopt, "default", std::nullopt}, ColorScheme::Light},
      {"gsettings light", {std::nullopt, std::nullopt, "prefer-light", std::nullopt}, ColorScheme::Light},
      {"portal high contrast", {1u, 1u, std::nullopt, std::nullopt}, ColorScheme::Light},
      {"portal normal contrast", {1u, 0u, std::nullopt, true}, ColorScheme::Dark},
      {"gsettings high contrast", {std::nullopt, std::nullopt, "prefer-dark", true}, ColorScheme::Light},
      {"gsettings high contrast with portal scheme", {1u, std::nullopt, std::nullopt, true}, ColorScheme::Light},
      {"gsettings high contrast off", {std::nullopt, std::nullopt, "prefer-dark", false}, ColorScheme::Dark},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::color_scheme(c.in), c.want) << c.name;
}

// With a 5 s interval, book returns the wait before the next reload: zero on the first crash,
// otherwise the time still missing until last_reload + 5 s, clamped at zero. The reload time it
// records is the crash time plus that wait. Trace: crash 10 s, last reload 10 s, so wait 5 s and
// reload at 15 s; crash 30 s is past 20 s, so no wait.
TEST(EngineReloadThrottle, ReloadsAtOnceThenAtMostOncePerInterval) {
  using namespace std::chrono_literals;
  using Clock = engine::ReloadThrottle::Clock;
  engine::ReloadThrottle throttle(5s);
  // A value-initialised time_point is the clock's epoch, so every step is an offset from a fixed,
  // known start.
  const Clock::time_point t0{};
  struct Step {
    Clock::duration crash_at;  // since t0
    Clock::duration delay;     // before the reload
  };
  const std::vector<Step> steps = {
      {0s, 0s},   // first crash: reload at once
      {1s, 4s},   // the reload at 0 s crashed after 1 s: wait until 5 s
      {6s, 4s},   // the reload at 5 s crashed at 6 s: wait until 10 s
      {10s, 5s},  // crashed right on the reload: wait a whole interval
      {30s, 0s},  // long after the last reload: at once again
      {31s, 4s},
  };
  for (const auto& s : steps) {
    // Each book call records a reload, so the steps share one throttle and must run in this order.
    EXPECT_EQ(throttle.book(t0 + s.crash_at), s.delay)
        << "crash at " << std::chrono::duration_cast<std::chrono::seconds>(s.crash_at).count() << " s";
  }
}

}  // namespace

TEST(EngineBrowserArguments, FixedFeaturesAndAutoplayThenProxyOrTheViewsOwnText) {
  const std::string base =
      "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";
  EXPECT_EQ(engine::browser_arguments(std::nullopt, std::nullopt), base);
  EXPECT_EQ(engine::browser_arguments(std::nullopt, std::string("http://proxy:3128")),
            base + " --proxy-server=http://proxy:3128");
  // A view's own text replaces all three pieces, even when it is empty.
  EXPECT_EQ(engine::browser_arguments(std::string("--lang=de"), std::string("http://proxy:3128")), "--lang=de");
  // std::string() is an engaged but empty optional, which replaces everything; only std::nullopt
  // keeps the fixed arguments.
  EXPECT_EQ(engine::browser_arguments(std::string(), std::nullopt), "");
}
