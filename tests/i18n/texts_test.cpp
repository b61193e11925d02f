// The framework's texts in the user's language: which catalog the environment picks, the texts of
// the portable pieces through it, and the filling of translated patterns. Runs in the locales the
// test command generates (zh_CN.UTF-8, zh_TW.UTF-8, en_US.UTF-8), against the build's catalogs.
#include <gtest/gtest.h>
#include <libintl.h>
#include <locale.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "downloads.hpp"
#include "i18n.hpp"
#include "message_catalog.hpp"
#include "permission_store.hpp"
#include "unreachable_page.hpp"

namespace deskview {
namespace {

struct Environment {
  const char* language = nullptr;
  const char* lc_all = nullptr;
  const char* lc_messages = nullptr;
  const char* lang = nullptr;
};

// Takes the locale from `env`, as a process started with it would.
void use(const Environment& env) {
  const std::pair<const char*, const char*> vars[] = {
      {"LANGUAGE", env.language}, {"LC_ALL", env.lc_all}, {"LC_MESSAGES", env.lc_messages}, {"LANG", env.lang}};
  for (const auto& [name, value] : vars) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ASSERT_NE(setlocale(LC_ALL, ""), nullptr) << "a test locale is missing";
  bindtextdomain(i18n::kTextDomain, DESKVIEW_TEST_LOCALE_DIR);
  bind_textdomain_codeset(i18n::kTextDomain, "UTF-8");
}

constexpr char kSimplified[] = "127.0.0.1 想要显示通知";
constexpr char kTraditional[] = "127.0.0.1 想要顯示通知";
constexpr char kEnglish[] = "127.0.0.1 wants to show notifications";

TEST(Languages, TheEnvironmentPicksTheCatalogInTheDesktopsOrder) {
  const struct {
    Environment env;
    const char* expected;
  } cases[] = {
      {{.lang = "zh_CN.UTF-8"}, kSimplified},
      {{.lang = "zh_TW.UTF-8"}, kTraditional},
      {{.lang = "en_US.UTF-8"}, kEnglish},
      // LANGUAGE first, then LC_ALL, LC_MESSAGES and LANG.
      {{.language = "zh_TW:zh_CN", .lang = "en_US.UTF-8"}, kTraditional},
      {{.language = "zh_CN", .lc_all = "zh_TW.UTF-8"}, kSimplified},
      {{.lc_all = "zh_CN.UTF-8", .lc_messages = "zh_TW.UTF-8", .lang = "zh_TW.UTF-8"}, kSimplified},
      {{.lc_messages = "zh_TW.UTF-8", .lang = "zh_CN.UTF-8"}, kTraditional},
      // The first language of the list with a catalog; none at all gives the English source.
      {{.language = "de:fr:zh_CN", .lang = "en_US.UTF-8"}, kSimplified},
      {{.language = "de:fr", .lang = "zh_TW.UTF-8"}, kEnglish},
      {{.lang = "C.UTF-8"}, kEnglish},
  };
  for (const auto& c : cases) {
    use(c.env);
    EXPECT_EQ(site_permissions::prompt_text("127.0.0.1", false, false, true, false), c.expected)
        << (c.env.language ? c.env.language : "-") << " " << (c.env.lc_all ? c.env.lc_all : "-") << " "
        << (c.env.lc_messages ? c.env.lc_messages : "-") << " " << (c.env.lang ? c.env.lang : "-");
  }
}

TEST(Languages, PortableTextsAreTranslated) {
  use({.lang = "zh_CN.UTF-8"});
  EXPECT_EQ(site_permissions::prompt_text("example.com", true, true, false, false),
            "example.com 想要使用您的摄像头和麦克风");
  EXPECT_EQ(site_permissions::prompt_text("example.com", false, true, false, true),
            "example.com 想要使用您的麦克风并获取您的位置");
  EXPECT_EQ(site_permissions::blocked_text("example.com", false, false, true, false), "已阻止 example.com 显示通知");
  EXPECT_EQ(downloads::format_size(1), "1 字节");
  EXPECT_EQ(downloads::format_size(999), "999 字节");
  EXPECT_EQ(browsing::unreachable_reason(browsing::Unreachable::TimedOut), "网站响应时间过长。");
  use({.lang = "zh_TW.UTF-8"});
  EXPECT_EQ(downloads::format_size(2), "2 位元組");
  EXPECT_EQ(site_permissions::blocked_text("example.com", false, false, true, false), "已封鎖 example.com 顯示通知");
  EXPECT_EQ(std::string(i18n::language_tag()), "zh-TW");
}

TEST(Languages, TheUnreachablePageIsWrittenInTheLanguage) {
  std::ifstream in(std::string(QUILLON_SOURCE_DIR) + "/framework/pages/unreachable.html");
  std::stringstream text;
  text << in.rdbuf();
  const browsing::UnreachablePage page{"Quillon", "", "http://127.0.0.1:1/", browsing::Unreachable::Refused};
  use({.lang = "zh_CN.UTF-8"});
  const std::string simplified = browsing::unreachable_page_html(text.str(), "", page);
  for (const char* part : {"<html lang=\"zh-CN\">", "无法访问此网站", "网站拒绝了连接", ">重试</a>",
                           "Quillon 会自动重试；网络恢复后会立即重新连接。"})
    EXPECT_NE(simplified.find(part), std::string::npos) << part;
  // No English sentence is left in the template.
  for (const char* english : {"reached", "Retry", "tries again", "refused"})
    EXPECT_EQ(simplified.find(english), std::string::npos) << english;
  use({.lang = "zh_TW.UTF-8"});
  const std::string traditional = browsing::unreachable_page_html(text.str(), "", page);
  for (const char* part : {"無法連上此網站", "Quillon 會自動重試；網路恢復後會立即重新連線。"})
    EXPECT_NE(traditional.find(part), std::string::npos) << part;
  use({.lang = "en_US.UTF-8"});
  const std::string english = browsing::unreachable_page_html(text.str(), "", page);
  for (const char* part :
       {"<html lang=\"en\">", "The site cannot be reached", ">Retry</a>", "Quillon tries again by itself"})
    EXPECT_NE(english.find(part), std::string::npos) << part;
}

// The Windows build reads the same compiled catalogs without gettext: every text of every catalog,
// and every counted text for many counts, must come out as gettext gives it.
TEST(Languages, TheCatalogReaderOfWindowsGivesWhatGettextGives) {
  std::ifstream linguas(std::string(QUILLON_SOURCE_DIR) + "/po/LINGUAS");
  std::string lang;
  int catalogs = 0;
  while (std::getline(linguas, lang)) {
    if (lang.empty() || lang[0] == '#') continue;
    ++catalogs;
    std::ifstream in(std::string(DESKVIEW_TEST_LOCALE_DIR) + "/" + lang + "/LC_MESSAGES/deskview.mo", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto catalog = i18n::MessageCatalog::parse(bytes);
    ASSERT_TRUE(catalog) << lang << ": " << catalog.error().message;
    // LANGUAGE picks the catalog in any installed locale.
    use({.language = lang.c_str(), .lang = "en_US.UTF-8"});
    const auto ids = catalog->msgids();
    EXPECT_GT(ids.size(), 10u) << lang;
    for (std::string_view id : ids) {
      const std::string msgid(id);
      EXPECT_EQ(catalog->find(msgid), std::string_view(dgettext(i18n::kTextDomain, msgid.c_str())))
          << lang << ": " << msgid;
      for (unsigned long n : {0ul, 1ul, 2ul, 3ul, 5ul, 11ul, 21ul, 22ul, 101ul, 111ul, 1000000ul}) {
        const std::string_view expected = dngettext(i18n::kTextDomain, msgid.c_str(), "(other)", n);
        EXPECT_EQ(catalog->find_plural(msgid, n).value_or(n == 1 ? id : "(other)"), expected)
            << lang << ": " << msgid << " for " << n;
      }
    }
  }
  EXPECT_GT(catalogs, 0);
}

TEST(Fill, PutsValuesIntoAPatternInOrder) {
  const struct {
    const char* pattern;
    std::initializer_list<std::string_view> values;
    const char* expected;
  } cases[] = {
      {"%s wants to %s", {"a.example", "know"}, "a.example wants to know"},
      {"%s 想要%s", {"a.example", "显示通知"}, "a.example 想要显示通知"},
      {"100%% of %s", {"it"}, "100% of it"},
      // A value is never read as a pattern; a missing value is empty; a lone % stays.
      {"%s and %s", {"%s%%"}, "%s%% and "},
      {"50% %d", {}, "50% %d"},
      {"end %", {}, "end %"},
  };
  for (const auto& c : cases) EXPECT_EQ(i18n::fill(c.pattern, c.values), c.expected) << c.pattern;
}

}  // namespace
}  // namespace deskview
