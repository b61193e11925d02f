// Text at the Win32 edge.
#include <gtest/gtest.h>

#include "deskview/platform/win32.hpp"

namespace {

using deskview::platform::narrow;
using deskview::platform::os_error_text;
using deskview::platform::widen;

// Each unpaired surrogate, high or low, anywhere in the string, becomes U+FFFD (EF BF BD), while a
// valid pair becomes one 4-byte character.
TEST(Text, Utf16ToUtf8ReplacesUnpairedSurrogates) {
  const struct {
    std::wstring in;
    std::string out;
  } cases[] = {
      {L"plain", "plain"},
      {L"caf\u00e9 \u65e5\u672c", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac"},
      {std::wstring{L'a', wchar_t(0xD83D), wchar_t(0xDE00), L'b'},
       "a\xf0\x9f\x98\x80"
       "b"},  // a pair
      {std::wstring{L'a', wchar_t(0xD800), L'b'},
       "a\xef\xbf\xbd"
       "b"},                                                   // lone high
      {std::wstring{wchar_t(0xDC00)}, "\xef\xbf\xbd"},         // lone low
      {std::wstring{L'x', wchar_t(0xD800)}, "x\xef\xbf\xbd"},  // high at the end
  };
  for (const auto& c : cases) EXPECT_EQ(narrow(c.in), c.out);
}

TEST(Text, Utf8RoundTripsThroughUtf16) {
  // Valid UTF-8, the empty string included, must come back byte for byte.
  for (const std::string s : {"", "C:\\Users\\\xe5\xbc\xa0\xe4\xb8\x89", "a\xf0\x9f\x98\x80"})
    EXPECT_EQ(narrow(widen(s)), s);
  // An invalid UTF-8 byte widens to one U+FFFD.
  EXPECT_EQ(widen("\xff"), std::wstring(1, wchar_t(0xFFFD)));
}

TEST(Text, OsErrorTextIsTheSystemMessageAndTheCode) {
  for (DWORD code : {DWORD{ERROR_FILE_NOT_FOUND}, DWORD{ERROR_ACCESS_DENIED}, DWORD{0xDEADu}}) {
    const std::string text = os_error_text(code);
    const std::string suffix = " (os error " + std::to_string(code) + ")";
    // Requiring more than the suffix makes sure some system text comes before the code.
    ASSERT_GT(text.size(), suffix.size()) << text;
    EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
    EXPECT_NE(text[text.size() - suffix.size() - 1], '\n') << "the message is trimmed";
  }
}

}  // namespace
