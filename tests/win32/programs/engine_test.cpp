// The runtime check and the text of the missing-engine notice. (What the program reports when
// no runtime is found is checked end to end, under Wine, by the missing-engine test.)
#include <gtest/gtest.h>

#include "engine.hpp"

namespace {

TEST(Engine, NoticeTextIsTheFullMessageWithItsLink) {
  const std::wstring expected =
      L"Could not find the WebView2 Runtime.\n"
      L"\n"
      L"Make sure it is installed or download it from "
      L"<A HREF=\"https://developer.microsoft.com/microsoft-edge/webview2/\">"
      L"https://developer.microsoft.com/microsoft-edge/webview2/</A>\n"
      L"\n"
      L"You may have it installed on another user account, but it is not available for this one.\n";
  EXPECT_EQ(deskview::win32::missing_engine_text(), expected);
}

TEST(Engine, NoRuntimeIsFoundWhereTheLoaderIsAbsent) {
  // Wine ships no engine loader, neither beside this program nor in the system folder.
  EXPECT_FALSE(deskview::win32::make_system_engine()->runtime_available());
}

}  // namespace
