// The relay's message framing: only a message that starts with the view's key is a call.
#include <gtest/gtest.h>

#include <set>

#include "relay_message.hpp"

namespace {

using deskview::win32::read_relay_call;

constexpr wchar_t kKey[] = L"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(RelayMessage, ACallIsReadOnlyBehindTheKey) {
  const std::wstring key = kKey;
  auto call = read_relay_call(key + L"\nnull\nopener.open_url\n7:{\"cmd\":\"x\",\"a\":\"1\n2:3\"}", key);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->origin, L"null");
  EXPECT_EQ(call->command, L"opener.open_url");
  EXPECT_EQ(call->id, L"7");
  // Line feeds and colons inside the page's text are its own.
  EXPECT_EQ(call->payload, L"{\"cmd\":\"x\",\"a\":\"1\n2:3\"}");

  struct Case {
    const wchar_t* what;
    std::wstring text;
  };
  const Case refused[] = {
      {L"no key: a page script posting by itself", L"7:{\"cmd\":\"app.name\"}"},
      {L"another key of the same length", std::wstring(64, L'0') + L"\nnull\napp.name\n7:{}"},
      {L"the key with a unit more", key + L"0\nnull\napp.name\n7:{}"},
      {L"the key with a unit less", key.substr(1) + L"\nnull\napp.name\n7:{}"},
      {L"the key alone", key},
      {L"no command line", key + L"\nhttps://example.com\n7:{}"},
      {L"empty", L""},
  };
  for (const auto& c : refused) EXPECT_FALSE(read_relay_call(c.text, key)) << c.what;
  // Without a key nothing is a call, not even a message that starts with an empty line.
  EXPECT_FALSE(read_relay_call(L"\nnull\napp.name\n7:{}", L""));
}

TEST(RelayMessage, Utf8SizeIsTheConvertedSize) {
  EXPECT_EQ(deskview::win32::utf8_size(L"abc"), 3u);
  EXPECT_EQ(deskview::win32::utf8_size(L"\u00e9\u65e5"), 5u);
  EXPECT_EQ(deskview::win32::utf8_size(L"\U0001F600"), 4u);
  // An unpaired surrogate becomes U+FFFD, three bytes.
  EXPECT_EQ(deskview::win32::utf8_size(std::wstring(1, wchar_t(0xD800)) + L"a"), 4u);
}

TEST(RelayMessage, KeysAreFreshAndWrittenIntoTheRelay) {
  std::set<std::string> keys;
  for (int i = 0; i < 8; ++i) {
    auto key = deskview::win32::new_bridge_key();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 64u);
    EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos);
    keys.insert(*key);
  }
  EXPECT_EQ(keys.size(), 8u);
  EXPECT_EQ(deskview::win32::relay_script("var KEY = \"@DESKVIEW_BRIDGE_KEY@\"; var M = @DESKVIEW_MAX_BRIDGE_MESSAGE@;",
                                          "k1"),
            "var KEY = \"k1\"; var M = 4194304;");
}

}  // namespace
