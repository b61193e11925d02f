#include <gtest/gtest.h>

#include <string>

#include "carrier.hpp"
#include "deskview/json.hpp"

namespace json = deskview::json;

struct StringCase {
  std::string text;
  std::string expected;
};

TEST(JsonWriteString, EscapesOnlyWhatTheGrammarRequires) {
  const StringCase cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"a/b", R"("a/b")"},  // the solidus stays as it is
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b", R"("\u000b")"},
      {"\x7f", "\"\x7f\""},  // DEL is not a control character for JSON
      {"选择 – ✓ 😀", "\"选择 – ✓ 😀\""},
  };
  for (const auto& c : cases) {
    auto out = json::write_string(c.text);
    ASSERT_TRUE(out.ok()) << c.text;
    EXPECT_EQ(*out, c.expected) << c.text;
  }
}

TEST(JsonWriteString, RejectsInvalidUtf8) {
  for (const std::string bad : {"\xff", "\xc0\xaf", "\xed\xa0\x80", "abc\xe4\xb8", "\xf4\x90\x80\x80"}) {
    EXPECT_FALSE(json::write_string(bad).ok()) << testing::PrintToString(bad);
  }
}

TEST(JsonParse, RoundTripsValues) {
  const std::string texts[] = {
      R"({"cmd":"window.is_maximized","args":{}})",
      R"([1,-2.5,true,false,null,"x",{"a":[{}]}])",
      R"({"s":"\u00e9\ud83d\ude00\n"})",
  };
  for (const auto& text : texts) {
    auto v = json::parse(text);
    ASSERT_TRUE(v.ok()) << text << ": " << v.error().message;
    auto again = json::write(*v);
    ASSERT_TRUE(again.ok());
    auto reparsed = json::parse(*again);
    ASSERT_TRUE(reparsed.ok());
    EXPECT_EQ(*reparsed, *v) << text;
  }
}

TEST(JsonParse, RejectsMalformedTextWithAClearMessage) {
  const std::string bad[] = {"", "not json", "{", R"({"a":})", R"({"a" 1})", "[1,]", "01", "1.", "-",
                             "\"\x01\"", "\"\\x\"", "\"\\u12g4\"", "[1] x", "\"\xff\"", "1e999"};
  for (const auto& text : bad) {
    auto v = json::parse(text);
    ASSERT_FALSE(v.ok()) << text;
    EXPECT_NE(v.error().message.find("invalid JSON at offset"), std::string::npos) << v.error().message;
  }
}

TEST(JsonParse, LimitsNestingDepth) {
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  auto v = json::parse(deep);
  ASSERT_FALSE(v.ok());
  EXPECT_NE(v.error().message.find("nesting too deep"), std::string::npos);
  EXPECT_TRUE(json::parse(std::string(64, '[') + std::string(64, ']')).ok());
}

TEST(JsonParse, LoneSurrogatesBecomeReplacementCharacters) {
  auto v = json::parse(R"("\ud800x\udc00")");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->as_string(), "\xef\xbf\xbdx\xef\xbf\xbd");
}

TEST(JsonObject, LaterDuplicateKeyWins) {
  auto v = json::parse(R"({"url":"a","url":"b"})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->find("url")->as_string(), "b");
  EXPECT_EQ(v->find("missing"), nullptr);
}

TEST(CarrierScript, WrapsTheStylesheetOnOneLine) {
  EXPECT_EQ(quillon::compose_carrier_script("a {\n\tb: \"c\\d\";\n}"),
            "window.__KVX_CSS = \"a {\\n\\tb: \\\"c\\\\d\\\";\\n}\";");
  EXPECT_EQ(quillon::compose_carrier_script(""), "window.__KVX_CSS = \"\";");
  const std::string carrier = quillon::compose_carrier_script("x\r\ny\n");
  EXPECT_EQ(carrier.find('\n'), std::string::npos);
  EXPECT_EQ(carrier.back(), ';');
}

TEST(CarrierScript, FallsBackToTheEmptyStringWhenTheWriterFails) {
  EXPECT_EQ(quillon::compose_carrier_script("bad \xff text"), "window.__KVX_CSS = \"\";");
}
