/*
 * Table-driven tests for deskview::json and for the stylesheet carrier script built with it.
 * write_string must escape only what the JSON grammar requires and must refuse bytes that are not
 * UTF-8. parse must round-trip values, report failures as a byte offset without echoing the input,
 * limit nesting, turn lone surrogates into U+FFFD and let a later duplicate key win. Number output
 * must read back as the identical double, sign of zero included. Every loop tags a failure with
 * the input that caused it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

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
  // Each string holds a byte sequence that is not well-formed UTF-8, one of them valid text cut
  // off in the middle of a character. write_string must fail rather than pass the bytes through.
  for (const std::string bad : {"\xff", "\xc0\xaf", "\xed\xa0\x80", "abc\xe4\xb8", "\xf4\x90\x80\x80"}) {
    EXPECT_FALSE(json::write_string(bad).ok()) << testing::PrintToString(bad);
  }
}

// The comparison is between parsed values, not texts, so the writer may format the output
// differently from the input.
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
  // The cases cover a leading zero, a bare trailing dot, a raw control byte inside a string, an
  // unknown or malformed escape, trailing text, an exponent that overflows a double, a leading BOM
  // and a NUL after the value. All of them share the "invalid JSON at offset" prefix.
  const std::string bad[] = {"",
                             "not json",
                             "{",
                             R"({"a":})",
                             R"({"a" 1})",
                             "[1,]",
                             "01",
                             "1.",
                             "-",
                             "\"\x01\"",
                             "\"\\x\"",
                             "\"\\u12g4\"",
                             "[1] x",
                             "\"\xff\"",
                             "1e999",
                             "\xef\xbb\xbf{}",  // a byte order mark
                             std::string("[1]\0", 4),
                             std::string("{}\0{}", 5)};  // nothing may follow the value
  for (const auto& text : bad) {
    auto v = json::parse(text);
    ASSERT_FALSE(v.ok()) << text;
    EXPECT_NE(v.error().message.find("invalid JSON at offset"), std::string::npos) << v.error().message;
  }
}

TEST(JsonParse, ErrorsNameTheOffsetWhereTheParserStopped) {
  // The offset is the byte in the input where parsing stopped. For "[1,]" that is 3, the ']'
  // standing where a value was due, and for {"a" 1} it is 5, the '1' standing where ':' was due.
  // In the surrogate case the ']' sits at 13 in the raw text even though the decoded string is
  // shorter.
  const std::pair<std::string, std::string> cases[] = {
      {"", "offset 0:"},
      {"[1,]", "offset 3:"},
      {R"({"a" 1})", "offset 5:"},
      {"[1] x", "offset 4:"},
      {std::string("{}\0{}", 5), "offset 2:"},
      {R"(["\ud800", 1,])", "offset 13:"},  // the repaired surrogate keeps the offsets
      {"[[{\"a\":[1]}]]", "offset 2: nesting too deep"},
  };
  for (const auto& [text, where] : cases) {
    // max_depth is 2 for every case, so "[[{" fails at offset 2, on the third opener.
    auto v = json::parse(text, {.max_depth = 2});
    ASSERT_FALSE(v.ok()) << text;
    EXPECT_NE(v.error().message.find("invalid JSON at " + where), std::string::npos) << v.error().message;
  }
}

TEST(JsonParse, ErrorsDoNotEchoTheText) {
  // The secret is 1000 's' bytes, so finding "sss" in a message would mean the input had been
  // copied into it.
  const std::string secret(1000, 's');
  for (const std::string& text : {"\"" + secret, "[\"" + secret + "\x01\"]", "1" + secret}) {
    auto v = json::parse(text);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().message.find("sss"), std::string::npos) << v.error().message;
  }
}

TEST(JsonWrite, NumbersReadBackAsTheSameDouble) {
  // Numbers are printed in their shortest form that reads back exactly, with a signed two-digit
  // exponent such as 1.5e-07 and 1e+20. 2^53-1 is printed in full.
  const std::pair<json::Value, std::string> cases[] = {
      {0, "0"},     {-0.0, "-0"},        {3, "3"},        {-42, "-42"},
      {0.1, "0.1"}, {1.5e-7, "1.5e-07"}, {1e20, "1e+20"}, {9007199254740991.0, "9007199254740991"},
  };
  for (const auto& [value, text] : cases) {
    auto out = json::write(value);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out, text);
    auto back = json::parse(*out);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->as_number(), value.as_number());
    // Since -0.0 == 0.0 is true, only signbit can show that "-0" kept its sign.
    EXPECT_EQ(std::signbit(back->as_number()), std::signbit(value.as_number())) << text;
  }
  // NaN and infinity have no JSON form, so write refuses them, even when they sit inside an array.
  EXPECT_FALSE(json::write(json::Value(std::nan(""))).ok());
  EXPECT_FALSE(json::write(json::Array{1, HUGE_VAL}).ok());
}

TEST(JsonParse, LimitsNestingDepth) {
  // 10000 nested arrays are refused while 64 parse, so the default depth limit lies between those
  // two counts.
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  auto v = json::parse(deep);
  ASSERT_FALSE(v.ok());
  EXPECT_NE(v.error().message.find("nesting too deep"), std::string::npos);
  EXPECT_TRUE(json::parse(std::string(64, '[') + std::string(64, ']')).ok());
}

TEST(JsonParse, LoneSurrogatesBecomeReplacementCharacters) {
  // A lone high surrogate and a lone low surrogate each become U+FFFD, the three bytes EF BF BD,
  // while the 'x' between them is kept.
  auto v = json::parse(R"("\ud800x\udc00")");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->as_string(), "\xef\xbf\xbdx\xef\xbf\xbd");

  const StringCase cases[] = {
      {R"(["\ud800\ud83d\ude00"])", "\xef\xbf\xbd\xf0\x9f\x98\x80"},  // a lone one before a pair
      {R"(["\uDBFF\u0041"])",
       "\xef\xbf\xbd"
       "A"},
      {R"(["\\ud800"])", "\\ud800"},  // an escaped backslash, no escape
      {R"(["\"\ud800"])", "\"\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    auto parsed = json::parse(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed->as_array().at(0).as_string(), c.expected) << c.text;
  }
  // The same replacement applies to object keys, so the key is then found under U+FFFD.
  auto key = json::parse(R"({"\udc00":1})");
  ASSERT_TRUE(key.ok());
  EXPECT_NE(key->find("\xef\xbf\xbd"), nullptr);
}

TEST(JsonObject, LaterDuplicateKeyWins) {
  // find returns a pointer to the member, or nullptr when the key is absent.
  auto v = json::parse(R"({"url":"a","url":"b"})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->find("url")->as_string(), "b");
  EXPECT_EQ(v->find("missing"), nullptr);
}

// The stylesheet is written as a JSON string into a single assignment statement, so newlines,
// tabs, quotes and backslashes all become escapes.
TEST(CarrierScript, WrapsTheStylesheetOnOneLine) {
  EXPECT_EQ(quillon::compose_carrier_script("a {\n\tb: \"c\\d\";\n}"),
            "window.__KVX_CSS = \"a {\\n\\tb: \\\"c\\\\d\\\";\\n}\";");
  EXPECT_EQ(quillon::compose_carrier_script(""), "window.__KVX_CSS = \"\";");
  // A CRLF is escaped as well, so the script has no raw newline and always ends with ';'.
  const std::string carrier = quillon::compose_carrier_script("x\r\ny\n");
  EXPECT_EQ(carrier.find('\n'), std::string::npos);
  EXPECT_EQ(carrier.back(), ';');
}

TEST(CarrierScript, FallsBackToTheEmptyStringWhenTheWriterFails) {
  // The invalid UTF-8 makes the string writer fail. The script then carries an empty string rather
  // than failing itself.
  EXPECT_EQ(quillon::compose_carrier_script("bad \xff text"), "window.__KVX_CSS = \"\";");
}
