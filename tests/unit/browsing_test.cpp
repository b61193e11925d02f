// The portable rules of the browser parts around a view: the key table and the keys a page script
// reports, the find bar's position, the user's languages, the off-site test, the unreachable-site
// page and its retry spacing, when a page may print or open a script dialog, who asked for what
// the engine ties to no frame, and how a permission prompt names the site.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "browser_keys.hpp"
#include "deskview/command.hpp"
#include "offsite.hpp"
#include "grants.hpp"
#include "page_dialogs.hpp"
#include "page_print.hpp"
#include "site_documents.hpp"
#include "unreachable_page.hpp"
#include "user_languages.hpp"

namespace browsing = deskview::browsing;
using browsing::Action;
using browsing::Key;

namespace {

browsing::Modifiers mods(const std::string& held) {
  browsing::Modifiers m;
  m.ctrl = held.find('C') != std::string::npos;
  m.shift = held.find('S') != std::string::npos;
  m.alt = held.find('A') != std::string::npos;
  m.meta = held.find('M') != std::string::npos;
  return m;
}

TEST(BrowserKeys, TableOfKeysAndModifiers) {
  struct Case {
    Key key;
    const char* held;  // C ctrl, S shift, A alt, M meta
    Action action;
  };
  const std::vector<Case> cases = {
      {Key::F5, "", Action::Reload},
      {Key::R, "C", Action::Reload},
      {Key::F5, "C", Action::ReloadBypassingCache},
      {Key::F5, "S", Action::ReloadBypassingCache},
      {Key::R, "CS", Action::ReloadBypassingCache},
      {Key::R, "", Action::None},
      {Key::R, "CA", Action::None},
      {Key::BrowserRefresh, "", Action::Reload},
      {Key::Left, "A", Action::Back},
      {Key::Right, "A", Action::Forward},
      {Key::Left, "", Action::None},
      {Key::Left, "CA", Action::None},
      {Key::Right, "SA", Action::None},
      {Key::BrowserBack, "", Action::Back},
      {Key::BrowserForward, "", Action::Forward},
      {Key::Escape, "", Action::Stop},
      {Key::Escape, "S", Action::None},
      {Key::BrowserStop, "", Action::Stop},
      {Key::F, "C", Action::Find},
      {Key::F, "", Action::None},
      {Key::F, "CS", Action::None},
      {Key::F3, "", Action::FindNext},
      {Key::F3, "S", Action::FindPrevious},
      {Key::F3, "C", Action::None},
      {Key::P, "C", Action::Print},
      {Key::P, "CS", Action::None},
      {Key::F5, "M", Action::None},
      {Key::P, "CM", Action::None},
      {Key::Other, "C", Action::None},
  };
  for (const auto& c : cases)
    EXPECT_EQ(browsing::key_action(c.key, mods(c.held)), c.action)
        << "key " << static_cast<int>(c.key) << " with '" << c.held << "'";
}

// The history-key script reports what the key table makes Back or Forward of the arrow keys, and
// nothing else: Alt+Left and Alt+Right alone.
TEST(BrowserKeys, ThePageReportsTheTablesHistoryKeys) {
  EXPECT_EQ(browsing::page_kept_keys_json(),
            R"([{"key":"ArrowLeft","ctrl":false,"shift":false,"alt":true,"meta":false,"action":"back"},)"
            R"({"key":"ArrowRight","ctrl":false,"shift":false,"alt":true,"meta":false,"action":"forward"}])");
  std::ifstream in(std::string(QUILLON_SOURCE_DIR) + "/framework/src/gtk/history_keys.js");
  std::stringstream script;
  script << in.rdbuf();
  const std::string text = script.str();
  const std::string name = "@DESKVIEW_PAGE_KEPT_KEYS@";
  const auto at = text.find(name);
  ASSERT_NE(at, std::string::npos) << "the script has no place for the keys";
  EXPECT_EQ(text.find(name, at + 1), std::string::npos);
  EXPECT_EQ(text.find("ArrowLeft"), std::string::npos) << "the script names a key of its own";
}

TEST(BrowserKeys, MouseButtons) {
  EXPECT_EQ(browsing::mouse_button_action(8), Action::Back);
  EXPECT_EQ(browsing::mouse_button_action(9), Action::Forward);
  for (unsigned b : {1u, 2u, 3u, 4u, 5u, 10u}) EXPECT_EQ(browsing::mouse_button_action(b), Action::None) << b;
}

TEST(FindPosition, MovesAndWrapsAroundAtBothEnds) {
  using browsing::FindStep;
  browsing::FindPosition p;
  EXPECT_EQ(p.index(), 0u);
  p.counted(3);
  p.found(FindStep::New);
  EXPECT_EQ(p.index(), 1u);
  p.found(FindStep::Next);
  p.found(FindStep::Next);
  EXPECT_EQ(p.index(), 3u);
  p.found(FindStep::Next);
  EXPECT_EQ(p.index(), 1u) << "wraps at the end";
  p.found(FindStep::Previous);
  EXPECT_EQ(p.index(), 3u) << "wraps at the start";
  // The page lost matches while the bar was open: the position stays within them.
  p.counted(2);
  EXPECT_EQ(p.index(), 2u);
  p.counted(0);
  EXPECT_EQ(p.index(), 0u);
  EXPECT_EQ(p.count(), 0u);
}

TEST(FindPosition, TheCountMayComeAfterTheFirstMatch) {
  using browsing::FindStep;
  browsing::FindPosition p;
  p.found(FindStep::New);
  EXPECT_EQ(p.index(), 1u);
  p.counted(4);
  EXPECT_EQ(p.index(), 1u);
  EXPECT_EQ(p.count(), 4u);
  p.found(FindStep::Previous);
  EXPECT_EQ(p.index(), 4u);
  p.clear();
  EXPECT_EQ(p.count(), 0u);
  EXPECT_EQ(p.index(), 0u);
}

TEST(UserLanguages, LocaleNamesBecomeLanguageTags) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> tags;
  };
  const std::vector<Case> cases = {
      {{"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"}, {"de-DE", "de"}},
      {{"fr_CA", "fr", "en_GB.UTF-8", "en_GB", "en", "C"}, {"fr-CA", "fr", "en-GB", "en"}},
      {{"sr_RS@latin", "sr_RS", "sr@latin", "sr", "C"}, {"sr-RS", "sr"}},
      {{"C.UTF-8", "C"}, {}},
      {{"POSIX"}, {}},
      {{"", ".UTF-8", "_DE", "de DE", "de/../x", "zh_CN.GB18030", "zh_CN"}, {"zh-CN"}},
  };
  for (const auto& c : cases) EXPECT_EQ(browsing::language_tags(c.names), c.tags) << c.names.front();
}

// The bar stays while the top document is not the site's: a blob: page counts as where it was
// made, and data: and about: pages belong to no site.
TEST(Offsite, EveryTopDocumentThatIsNotTheSitesIsOffSite) {
  const auto site = deskview::parse_origin("https://app.example.com").value();
  struct Case {
    const char* uri;
    const char* host;  // nullptr: on the site, no bar
    bool secure;
  };
  const Case cases[] = {
      {"https://app.example.com/", nullptr, false},
      {"https://APP.example.com:443/a?b#c", nullptr, false},
      {"blob:https://app.example.com/0f1e2d3c-aaaa", nullptr, false},
      {"", nullptr, false},
      {"https://pay.example.net/checkout?id=1", "pay.example.net", true},
      {"http://app.example.com/", "app.example.com", false},  // the same host without TLS
      {"https://app.example.com:8443/", "app.example.com:8443", true},
      {"blob:https://evil.example.net/0f1e2d3c", "evil.example.net", true},
      {"blob:http://evil.example.net:8080/0f1e2d3c", "evil.example.net:8080", false},
      {"blob:null/0f1e2d3c", "blob:", false},
      {"data:text/html,<h1>app.example.com</h1>", "data:", false},
      {"about:blank", "about:blank", false},
      {"javascript:1", "javascript:", false},
  };
  for (const auto& c : cases) {
    const auto place = browsing::offsite_place(site, c.uri);
    ASSERT_EQ(place.has_value(), c.host != nullptr) << c.uri;
    if (!place) continue;
    EXPECT_EQ(place->host, c.host) << c.uri;
    EXPECT_EQ(place->secure, c.secure) << c.uri;
  }
  auto port =
      browsing::offsite_place(deskview::parse_origin("http://127.0.0.1:8080").value(), "http://localhost:8080/x");
  ASSERT_TRUE(port);
  EXPECT_EQ(port->host, "localhost:8080");
  const std::optional<deskview::Origin> none;
  EXPECT_FALSE(browsing::offsite_place(none, "https://pay.example.net/"));

  EXPECT_TRUE(deskview::url_belongs_to("https://app.example.com/orders", site));
  EXPECT_TRUE(deskview::url_belongs_to("blob:https://app.example.com/0f1e2d3c", site));
  EXPECT_FALSE(deskview::url_belongs_to("https://login.example.com/", site));
  EXPECT_FALSE(deskview::url_belongs_to("about:blank", site));
  EXPECT_FALSE(deskview::url_belongs_to("https://app.example.com/", none));
}

TEST(UnreachablePage, FillsTheTemplateWithEscapedValues) {
  browsing::UnreachablePage page;
  page.product_name = "Q<u>illon & co";
  page.icon_uri = "data:image/png;base64,AAA=";
  page.failed_uri = "https://app.example.com:8443/path?q=\"x\"";
  page.why = browsing::Unreachable::Refused;
  const std::string html = browsing::unreachable_page_html(
      "<style>{{style}}</style><title>{{product}}</title><img src=\"{{icon}}\"><p>{{reason}}</p><p>{{host}}</p>"
      "<a href=\"{{retry}}\">{{unknown}} {{product",
      "a > b { color: red }", page);
  EXPECT_EQ(html,
            "<style>a > b { color: red }</style><title>Q&lt;u&gt;illon &amp; co</title>"
            "<img src=\"data:image/png;base64,AAA=\"><p>" +
                browsing::html_escape(browsing::unreachable_reason(browsing::Unreachable::Refused)) +
                "</p><p>app.example.com:8443</p><a href=\"deskview-retry:now\">{{unknown}} {{product");
  // A value that looks like a placeholder is not filled in again.
  page.product_name = "{{reason}}";
  EXPECT_EQ(browsing::unreachable_page_html("{{product}}", "", page), "{{reason}}");
}

TEST(UnreachablePage, TheRealTemplateHasEveryValueAndLoadsNothingFromOutside) {
  std::ifstream in(std::string(QUILLON_SOURCE_DIR) + "/framework/pages/unreachable.html");
  std::stringstream text;
  text << in.rdbuf();
  browsing::UnreachablePage page{"Quillon", "data:image/png;base64,AAA=", "http://127.0.0.1:1/",
                                 browsing::Unreachable::Tls};
  const std::string html = browsing::unreachable_page_html(text.str(), "/*css*/", page);
  EXPECT_EQ(html.find("{{"), std::string::npos);
  EXPECT_NE(html.find("default-src 'none'"), std::string::npos);
  EXPECT_NE(html.find("/*css*/"), std::string::npos);
  EXPECT_NE(html.find("href=\"deskview-retry:now\""), std::string::npos);
  EXPECT_NE(html.find(browsing::html_escape(browsing::unreachable_reason(browsing::Unreachable::Tls))),
            std::string::npos);
}

TEST(UnreachablePage, EveryReasonHasItsOwnWords) {
  using browsing::Unreachable;
  std::vector<std::string> seen;
  for (auto why : {Unreachable::Offline, Unreachable::HostNotFound, Unreachable::Refused, Unreachable::TimedOut,
                   Unreachable::Tls, Unreachable::Other}) {
    std::string text(browsing::unreachable_reason(why));
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(std::count(seen.begin(), seen.end(), text), 0) << text;
    seen.push_back(text);
  }
}

TEST(UnreachablePage, RetriesWaitLongerEachTimeUpToAMinute) {
  using namespace std::chrono_literals;
  browsing::RetryBackoff b;
  std::vector<std::chrono::milliseconds> waits;
  for (int i = 0; i < 8; ++i) waits.push_back(b.next());
  const std::vector<std::chrono::milliseconds> expected = {3s, 6s, 12s, 24s, 48s, 60s, 60s, 60s};
  EXPECT_EQ(waits, expected);
  b.reset();
  EXPECT_EQ(b.next(), 3s);
}

// The page's course as both backends drive it: what each step asks of the backend.
TEST(UnreachablePage, RetriesFollowThePageAndTheNetwork) {
  using Cause = browsing::UnreachableState::Cause;
  std::vector<std::string> asked;
  browsing::UnreachableState state({
      [&](browsing::RetryBackoff::Duration wait) { asked.push_back("timer " + std::to_string(wait.count())); },
      [&] { asked.push_back("cancel"); },
      [&](const std::string& uri, Cause cause) {
        asked.push_back("retry " + uri + " " + std::string(browsing::cause_name(cause)));
      },
  });
  const std::string site = "https://app.example.com/x";
  enum Step { Page, NotLoaded, Commit, Button, Timer, TimerWhileLoading, Network, NetworkWhileLoading, Reload };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> asked;
    bool stands_in;
  };
  const Case cases[] = {
      {"the page shown books a try", {Page, Commit}, {"cancel", "timer 3000"}, true},
      {"each failed try waits twice as long",
       {Page, Commit, Timer, Page, Commit},
       {"cancel", "timer 3000", "cancel", "retry " + site + " timer", "cancel", "timer 6000"},
       true},
      {"the site answers: the spacing starts again",
       {Page, Commit, Timer, Commit, Page, Commit},
       {"cancel", "timer 3000", "cancel", "retry " + site + " timer", "cancel", "cancel", "timer 3000"},
       true},
      {"the button, a reload and the network try at once",
       {Page, Commit, Button, Reload, Network},
       {"cancel", "timer 3000", "cancel", "retry " + site + " button", "cancel", "retry " + site + " reload", "cancel",
        "retry " + site + " network"},
       true},
      {"a load under way: the timer and the network wait for it",
       {Page, Commit, TimerWhileLoading, NetworkWhileLoading},
       {"cancel", "timer 3000"},
       true},
      {"nothing to try before the page is shown",
       {Page, Button, Network, Timer},
       {"cancel", "cancel", "cancel", "cancel"},
       true},
      {"the page not loaded stands in for nothing", {Page, NotLoaded, Button}, {"cancel", "cancel"}, false},
      {"another document, no page", {Commit, Network}, {"cancel", "cancel"}, false},
  };
  for (const auto& c : cases) {
    asked.clear();
    state.committed();  // a fresh start: the site's own document
    state.committed();
    asked.clear();
    for (Step step : c.steps) {
      switch (step) {
        case Page: state.page_loading(site); break;
        case NotLoaded: state.page_not_loaded(); break;
        case Commit: state.committed(); break;
        case Button: state.retry(Cause::Button, true); break;
        case Timer: state.retry(Cause::Timer); break;
        case TimerWhileLoading: state.retry(Cause::Timer, true); break;
        case Network: state.retry(Cause::Network); break;
        case NetworkWhileLoading: state.retry(Cause::Network, true); break;
        case Reload: state.retry(Cause::Reload, true); break;
      }
    }
    EXPECT_EQ(asked, c.asked) << c.name;
    EXPECT_EQ(state.stands_in(), c.stands_in) << c.name;
    if (c.stands_in) {
      EXPECT_EQ(state.failed_uri(), site) << c.name;
    }
  }
}

// The page is loaded as about:blank content, whose origin is opaque: a caller there gets no
// command, not even the ones the site itself may call.
TEST(UnreachablePage, ItsDocumentHoldsNoGrant) {
  const auto grants = quillon::build_grants(deskview::parse_origin("https://app.example.com").value());
  const auto caller = deskview::classify_caller("main", "main", "null", "about:blank", "deskview");
  EXPECT_FALSE(caller.local);
  EXPECT_FALSE(caller.origin);
  std::vector<std::string> commands = quillon::main_window_operations();
  commands.push_back("opener.open_url");
  for (const auto& command : commands) EXPECT_FALSE(deskview::permits(grants, command, caller)) << command;
  // The same call from the site's own document does pass: the test tells the two apart.
  const auto site =
      deskview::classify_caller("main", "main", "https://app.example.com", "https://app.example.com/", "deskview");
  EXPECT_TRUE(deskview::permits(grants, "opener.open_url", site));
}

// A page's print() gets the dialog only where the site's own document alone can have called, and
// not again right after the user said no.
TEST(PagePrint, OnlyTheSitesPageAndNotRightAfterACancel) {
  using Gate = browsing::PagePrintGate;
  const Gate::Clock::time_point t0{std::chrono::hours(1)};
  Gate gate;
  EXPECT_TRUE(gate.may_open(true, t0));
  EXPECT_FALSE(gate.may_open(false, t0)) << "another origin may be the caller";
  gate.cancelled(t0);
  struct Case {
    Gate::Clock::duration after_cancel;
    bool site_alone;
    bool opens;
  };
  const Case cases[] = {
      {std::chrono::milliseconds(0), true, false},
      {std::chrono::milliseconds(50), true, false},
      {Gate::kQuietAfterCancel - std::chrono::milliseconds(1), true, false},
      {Gate::kQuietAfterCancel, true, true},
      {std::chrono::minutes(5), true, true},
      {std::chrono::minutes(5), false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gate.may_open(c.site_alone, t0 + c.after_cancel), c.opens)
        << std::chrono::duration_cast<std::chrono::milliseconds>(c.after_cancel).count() << " ms";
  // Each cancel starts the quiet time again.
  gate.cancelled(t0 + std::chrono::minutes(5));
  EXPECT_FALSE(gate.may_open(true, t0 + std::chrono::minutes(5) + std::chrono::seconds(1)));
}

// What the engine ties to no frame (a permission request, print(), alert()) is the site's only
// while nothing but the site's documents is in the page.
TEST(SiteDocuments, AskedBySiteOnlyWhileTheSitesDocumentsAreAlone) {
  using deskview::site_documents::asked_by_site;
  const std::optional<deskview::Origin> site = deskview::parse_origin("https://example.com").value();
  struct Case {
    const char* top;
    bool foreign_frames;
    bool by_site;
  };
  const Case cases[] = {
      {"https://example.com/", false, true},
      {"https://example.com/a/b?c#d", false, true},
      {"blob:https://example.com/0f1e", false, true},  // the site made it
      {"https://example.com/", true, false},           // a frame of another origin may have asked
      {"https://example.com:8443/", false, false},
      {"http://example.com/", false, false},
      {"https://www.example.com/", false, false},
      {"https://example.com.evil.test/", false, false},
      {"https://user@evil.test/", false, false},
      {"blob:https://evil.test/0f1e", false, false},
      {"data:text/html,<p>example.com", false, false},
      {"about:blank", false, false},
      {"", false, false},  // nothing committed yet
  };
  for (const auto& c : cases) EXPECT_EQ(asked_by_site(c.top, c.foreign_frames, site), c.by_site) << c.top;
  EXPECT_FALSE(asked_by_site("https://example.com/", false, std::nullopt)) << "no site, no site's request";
}

// The site's script dialogs open; a document that opens them one after another is stopped after
// kInRow within kRowTime, until it has left off for kQuiet.
TEST(PageDialogs, OnlyTheSitesAndNotOneAfterAnother) {
  using Gate = browsing::PageDialogGate;
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  const Gate::Clock::time_point t0{std::chrono::hours(1)};
  {
    Gate gate;
    EXPECT_FALSE(gate.may_open(false, t0)) << "another origin may have asked";
    EXPECT_TRUE(gate.may_open(true, t0)) << "a refusal of another's does not count against the site";
  }
  {
    // An alert loop: each close brings the next at once.
    Gate gate;
    for (std::size_t i = 0; i < Gate::kInRow; ++i) EXPECT_TRUE(gate.may_open(true, t0 + milliseconds(500 * i))) << i;
    EXPECT_FALSE(gate.may_open(true, t0 + milliseconds(1600))) << "the one after the third in a row";
    // While it keeps asking, it keeps being refused.
    for (int i = 1; i <= 10; ++i) EXPECT_FALSE(gate.may_open(true, t0 + seconds(2 * i))) << i;
    // Once it has left off for the quiet time, it may open dialogs again.
    const auto later = t0 + seconds(20) + Gate::kQuiet;
    EXPECT_FALSE(gate.may_open(true, later - milliseconds(1)));
    EXPECT_TRUE(gate.may_open(true, later - milliseconds(1) + Gate::kQuiet));
  }
  {
    // Dialogs far enough apart are never stopped.
    Gate gate;
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(gate.may_open(true, t0 + Gate::kRowTime / 2 * i)) << i;
  }
  {
    // Three within the row time and a fourth just after the first has left it.
    Gate gate;
    EXPECT_TRUE(gate.may_open(true, t0));
    EXPECT_TRUE(gate.may_open(true, t0 + seconds(1)));
    EXPECT_TRUE(gate.may_open(true, t0 + seconds(2)));
    EXPECT_TRUE(gate.may_open(true, t0 + Gate::kRowTime));
    EXPECT_FALSE(gate.may_open(true, t0 + Gate::kRowTime + milliseconds(500)));
  }
  {
    // A new document starts afresh.
    Gate gate;
    for (std::size_t i = 0; i < Gate::kInRow; ++i) EXPECT_TRUE(gate.may_open(true, t0));
    EXPECT_FALSE(gate.may_open(true, t0));
    gate.new_document();
    EXPECT_TRUE(gate.may_open(true, t0 + seconds(1)));
  }
}

}  // namespace
