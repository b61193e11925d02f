// The opener's Win32 calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "deskview/app.hpp"
#include "opener/opener_platform.hpp"
#include "deskview/platform/win32.hpp"

namespace {

deskview::App& no_app() {
  // The Windows calls do not use the application.
  static deskview::App app(deskview::Config{}, nullptr, {}, {});
  return app;
}

bool ends_with_os_error(const std::string& text) {
  const auto at = text.rfind(" (os error ");
  return at != std::string::npos && at > 0 && text.back() == ')';
}

// Closes the shell's error box (it comes with every failure, as no mask flag turns it off) and
// tells whether one was shown.
class ErrorBoxCloser {
 public:
  ErrorBoxCloser()
      : thread_([this] {
          while (!stop_) {
            HWND box = ::FindWindowW(L"#32770", nullptr);
            DWORD pid = 0;
            if (box) ::GetWindowThreadProcessId(box, &pid);
            if (box && pid == ::GetCurrentProcessId()) {
              shown_ = true;
              ::PostMessageW(box, WM_COMMAND, IDOK, 0);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
        }) {}
  ~ErrorBoxCloser() {
    stop_ = true;
    thread_.join();
  }
  bool shown() const { return shown_; }

 private:
  std::atomic<bool> stop_{false}, shown_{false};
  std::thread thread_;
};

TEST(Opener, AShellFailureGivesTheSystemMessageAndTheCode) {
  ErrorBoxCloser closer;
  auto opened = quillon::opener::shell_open_url(no_app(), "C:\\quillon-test-missing\\nothing.quillon-test");
  ASSERT_FALSE(opened.ok());
  EXPECT_TRUE(ends_with_os_error(opened.error().message)) << opened.error().message;
  EXPECT_TRUE(closer.shown()) << "without mask flags the shell reports the failure on screen too";
}

TEST(Opener, RevealRefusesAPathTheShellCannotResolve) {
  const std::filesystem::path folder = L"C:\\quillon-test-missing-folder";
  quillon::opener::FolderGroup group{folder, {folder / L"item.txt"}};
  auto shown = quillon::opener::reveal_in_folders(no_app(), {group});
  ASSERT_FALSE(shown.ok());
  EXPECT_EQ(shown.error().message, "Failed to convert path 'C:\\quillon-test-missing-folder' to ITEMIDLIST");
}

// Run by the hand-off test with a fake xdg-open first in PATH: Wine's browser bridge hands the
// URL to it, and it writes what it got to HANDOFF_LOG.
TEST(HandOff, AnHttpsUrlGoesToTheSystemHandler) {
  const char* log = std::getenv("HANDOFF_LOG");
  ASSERT_NE(log, nullptr) << "run through the hand-off test";
  const std::string url = "https://example.com/path?q=1&lang=\xe6\x97\xa5#frag";
  auto opened = quillon::opener::shell_open_url(no_app(), url);
  ASSERT_TRUE(opened.ok()) << opened.error().message;

  // The shell does not wait for the handler; wait for its record.
  const std::wstring path = L"Z:" + deskview::platform::widen(log);
  std::string got;
  for (int i = 0; i < 600 && got.empty(); ++i) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    got = text.str();
    if (got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  while (!got.empty() && got.back() == '\n') got.pop_back();
  EXPECT_EQ(got, url) << "the address reaches the handler unchanged";
}

}  // namespace
