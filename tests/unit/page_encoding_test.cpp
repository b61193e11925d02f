// Pages that declare no encoding: the legacy encoding of the user's language, and when a finished
// top document is read again in it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_encoding.hpp"
#include "user_languages.hpp"

namespace deskview {
namespace {

TEST(LegacyEncoding, FollowsTheFirstLanguage) {
  const struct {
    std::vector<std::string> tags;
    const char* expected;
  } cases[] = {
      {{"zh-CN", "en-US"}, "GBK"},
      {{"zh-TW", "zh-CN"}, "Big5"},
      {{"zh-HK"}, "Big5"},
      {{"zh-MO"}, "Big5"},
      {{"zh-Hant"}, "Big5"},
      {{"zh-Hans-HK"}, "GBK"},
      {{"zh"}, "GBK"},
      {{"zh-SG"}, "GBK"},
      {{"ja-JP"}, "Shift_JIS"},
      {{"ko"}, "EUC-KR"},
      {{"ru-RU"}, "windows-1251"},
      {{"en-US", "zh-CN"}, "windows-1252"},
      {{"de-DE"}, "windows-1252"},
      {{}, "windows-1252"},
      {{"ZH-tw"}, "Big5"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(browsing::legacy_encoding(c.tags), c.expected) << (c.tags.empty() ? "(none)" : c.tags.front());
}

TEST(RereadEncoding, OnlyUndeclaredDocumentsThatAreNoUtf8) {
  const std::string gbk = "<p>\xC4\xE3\xBA\xC3</p>";           // 你好 in GBK
  const std::string utf8 = "<p>\xE4\xBD\xA0\xE5\xA5\xBD</p>";  // 你好 in UTF-8
  const struct {
    const char* type;
    std::string data;
    std::optional<std::string> expected;
  } cases[] = {
      {"text/html", gbk, "GBK"},
      {"TEXT/HTML ; q=1", gbk, "GBK"},
      {"text/plain", gbk, "GBK"},
      // UTF-8 is what the engine reads already.
      {"text/html", utf8, std::nullopt},
      {"text/html", "<p>plain ASCII</p>", std::nullopt},
      // Declared: by the header, a byte order mark, a meta element (both forms) or an XML declaration.
      {"text/html; charset=gbk", gbk, std::nullopt},
      {"text/html;Charset=\"big5\"", gbk, std::nullopt},
      {"text/html", "\xEF\xBB\xBF" + gbk, std::nullopt},
      {"text/html", "\xFF\xFE<\0p\0", std::nullopt},
      {"text/html", "<meta charset=gbk>" + gbk, std::nullopt},
      {"text/html", "<META http-equiv=Content-Type content=\"text/html; charset=gb2312\">" + gbk, std::nullopt},
      {"text/html", "<?xml version=\"1.0\" encoding=\"gbk\"?>" + gbk, std::nullopt},
      // A declaration past the first 1024 bytes is no declaration; a meta element without one neither.
      {"text/html", std::string(1100, ' ') + "<meta charset=gbk>" + gbk, "GBK"},
      {"text/html", "<meta name=viewport content=\"width=device-width\"><p>charset</p>" + gbk, "GBK"},
      // Other types keep what the engine made of them.
      {"application/json", gbk, std::nullopt},
      {"image/png", gbk, std::nullopt},
      {"", gbk, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(browsing::reread_encoding(c.type, c.data, "GBK"), c.expected) << c.type << " " << c.data.substr(0, 40);
  EXPECT_EQ(browsing::reread_encoding("text/html", gbk, ""), std::nullopt)
      << "no legacy encoding: nothing to reread in";
}

}  // namespace
}  // namespace deskview
