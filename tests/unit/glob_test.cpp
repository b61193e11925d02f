#include "deskview/glob.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

struct GlobCase {
  std::string_view pattern;
  std::string_view text;
  bool matches;
};

const GlobCase kGlobCases[] = {
    // Literal text, anchored at both ends.
    {"", "", true},
    {"", "a", false},
    {"abc", "abc", true},
    {"abc", "abcd", false},
    {"abc", "xabc", false},
    {"bc", "abc", false},
    // Case-sensitive.
    {"https://*", "HTTPS://example.com", false},
    {"abc", "ABC", false},
    {"[a-z]", "Q", false},
    // '*' matches any run, '/' included, and the empty run.
    {"*", "", true},
    {"*", "a/b/c", true},
    {"https://*", "https://", true},
    {"https://*", "https://example.com/a/b?c#d", true},
    {"https://*", "http://example.com", false},
    {"a*b", "ab", true},
    {"a*b", "a/x/b", true},
    {"a*b", "a/x/bc", false},
    {"*.example.com/*", "https://www.example.com/pay", true},
    {"*.example.com/*", "https://evil.com/?.example.com/", true},
    {"a*b*c", "axxbyyc", true},
    {"a*b*c", "axxbyy", false},
    {"**a", "bbba", true},
    {"*a*", "", false},
    // Backtracking after a partial match.
    {"*ab", "aab", true},
    {"*aab", "aaab", true},
    {"a*ba", "abba", true},
    // '?' matches exactly one character, '/' included.
    {"?", "a", true},
    {"?", "", false},
    {"?", "ab", false},
    {"a?c", "a/c", true},
    {"tel:???", "tel:123", true},
    {"tel:???", "tel:12", false},
    // Bracket sets and ranges.
    {"[abc]", "b", true},
    {"[abc]", "d", false},
    {"[a-c]x", "bx", true},
    {"[a-c]x", "dx", false},
    {"[0-9][0-9]", "42", true},
    {"[abc]", "", false},
    {"[]]", "]", true},
    {"[]a]", "a", true},
    {"[a-]", "-", true},
    // Negated sets.
    {"[!abc]", "d", true},
    {"[!abc]", "a", false},
    {"[!a-z]", "Q", true},
    {"[!a-z]", "q", false},
    {"[!]]", "]", false},
    {"[!]]", "x", true},
    // An unterminated bracket is a literal '['.
    {"[abc", "[abc", true},
    {"[abc", "a", false},
    {"x[", "x[", true},
    // Sets inside longer patterns.
    {"http[s]://*", "https://a", true},
    {"http[s]://*", "http://a", false},
    {"mailto:*@[!.]*", "mailto:a@b.c", true},
    {"mailto:*@[!.]*", "mailto:a@.c", false},
};

TEST(Glob, Table) {
  for (const GlobCase& c : kGlobCases) {
    EXPECT_EQ(deskview::glob_match(c.pattern, c.text), c.matches)
        << "pattern \"" << c.pattern << "\" against \"" << c.text << "\"";
  }
}

// Characters are bytes: multi-byte UTF-8 needs one '?' per byte.
TEST(Glob, MatchesBytes) {
  EXPECT_TRUE(deskview::glob_match("https://*", "https://例え.jp/"));
  EXPECT_TRUE(deskview::glob_match("x???", "x\xe4\xbe\x8b"));
  EXPECT_FALSE(deskview::glob_match("x?", "x\xe4\xbe\x8b"));
}

// Many stars against a long text that never matches: finishes (no exponential backtracking).
TEST(Glob, ManyStarsDoNotBlowUp) {
  const std::string text(5000, 'a');
  const std::string pattern = "*a*a*a*a*a*a*a*a*a*a*b";
  EXPECT_FALSE(deskview::glob_match(pattern, text));
}

}  // namespace
