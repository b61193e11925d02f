// The single-instance guard of the first instance, in process: the named objects, the hidden
// window, its message handling and the release of the instance lock.
#include <gtest/gtest.h>

#include <thread>

#include "single_instance/single_instance.hpp"
#include "test_support.hpp"

namespace {

// The guard's window class, window title and mutex are named from this with the suffixes -sic,
// -siw and -sim.
constexpr char kId[] = "test.guard.desktop";

struct Received {
  std::vector<std::string> args;
  std::string cwd;
};

// Each test builds a fresh app with the single-instance plugin, whose callback appends every
// forwarded launch to calls_.
class Guard : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::unique_ptr<deskview::Plugin>> plugins;
    plugins.push_back(quillon::make_single_instance(
        [calls = calls_, alive = alive_](deskview::App&, std::vector<std::string> args, std::string cwd, std::string) {
          calls->push_back(Received{std::move(args), std::move(cwd)});
        }));
    deskview::Config config;
    config.identifier = kId;
    auto app = wintest::build_app(std::move(config), std::move(plugins));
    ASSERT_TRUE(app.ok()) << app.error().message;
    app_ = std::move(app).value();
    hidden_ = ::FindWindowW(L"test.guard.desktop-sic", L"test.guard.desktop-siw");
    ASSERT_NE(hidden_, nullptr);
  }

  // SendMessageW is synchronous, so the guard has handled the message and recorded any call before
  // this returns.
  LRESULT send(ULONG_PTR kind, const void* data, DWORD size) {
    COPYDATASTRUCT message{kind, size, const_cast<void*>(data)};
    return ::SendMessageW(hidden_, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&message));
  }

  std::shared_ptr<std::vector<Received>> calls_ = std::make_shared<std::vector<Received>>();
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // shared by every copy of the callback
  std::unique_ptr<deskview::App> app_;
  HWND hidden_ = nullptr;
};

TEST_F(Guard, HiddenWindowIsALayeredTransparentPopupOfItsOwnClass) {
  // Wine adds WS_CLIPSIBLINGS: compare the bits the guard sets.
  const LONG_PTR style = ::GetWindowLongPtrW(hidden_, GWL_STYLE);
  EXPECT_EQ(style & (WS_POPUP | WS_VISIBLE | WS_CHILD | WS_CAPTION | WS_THICKFRAME | WS_SYSMENU),
            WS_POPUP | WS_VISIBLE);
  const LONG_PTR ex = ::GetWindowLongPtrW(hidden_, GWL_EXSTYLE);
  const LONG_PTR wanted = WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT;
  EXPECT_EQ(ex & wanted, wanted);
  EXPECT_EQ(ex & (WS_EX_APPWINDOW | WS_EX_TOPMOST), 0);
  // Its size is whatever the system makes of a 0 by 0 request; being layered with no layer
  // content, the user never sees it.
  EXPECT_EQ(::GetParent(hidden_), nullptr);
  EXPECT_EQ(::GetAncestor(hidden_, GA_PARENT), ::GetDesktopWindow()) << "top-level, so other processes find it";

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  ASSERT_TRUE(::GetClassInfoExW(::GetModuleHandleW(nullptr), L"test.guard.desktop-sic", &wc));
  EXPECT_EQ(wc.style, 0u);
  EXPECT_EQ(wc.cbClsExtra, 0);
  EXPECT_EQ(wc.cbWndExtra, 0);
  EXPECT_EQ(wc.hIcon, nullptr);
  EXPECT_EQ(wc.hCursor, nullptr);
  EXPECT_EQ(wc.hbrBackground, nullptr);
  EXPECT_EQ(wc.lpszMenuName, nullptr);
}

TEST_F(Guard, ForwardedMessagesAreDecodedAndEveryKindIsAnsweredWithOne) {
  using namespace std::string_literals;
  // Kind 1543 separates its fields with NULs, the first being the cwd; kind 1542 separates them
  // with '|' and stops at the first NUL. With no data both still call back, with no args and an
  // empty cwd.
  const struct {
    const char* name;
    ULONG_PTR kind;
    std::string payload;
    bool null_data;
    bool calls;
    Received expected;
  } cases[] = {
      {"current format",
       1543,
       "C:\\work\0C:\\q.exe\0--flag\0\0\xe6\x97\xa5\xe6\x9c\xac"s,
       false,
       true,
       {{"C:\\q.exe", "--flag", "", "\xe6\x97\xa5\xe6\x9c\xac"}, "C:\\work"}},
      {"legacy format stops at its 0x00",
       1542,
       "C:\\work|C:\\q.exe|--flag\0ignored|bytes"s,
       false,
       true,
       {{"C:\\q.exe", "--flag"}, "C:\\work"}},
      {"current format, no data", 1543, "", true, true, {{}, ""}},
      {"legacy format, no data", 1542, "", true, true, {{}, ""}},
      {"invalid UTF-8 becomes U+FFFD", 1543, "C:\\\xff\0a"s, false, true, {{"a"}, "C:\\\xef\xbf\xbd"}},
      {"another kind", 7, "C:\\work\0x"s, false, false, {}},
      {"the next kind", 1544, "C:\\work\0x"s, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls_->clear();
    // With null_data the payload is empty, so the pointer is null and the size is 0.
    const LRESULT answer = send(c.kind, c.null_data ? nullptr : c.payload.data(), static_cast<DWORD>(c.payload.size()));
    // Every kind is answered with 1, even the ones that are not decoded.
    EXPECT_EQ(answer, 1);
    if (!c.calls) {
      EXPECT_TRUE(calls_->empty());
      continue;
    }
    ASSERT_EQ(calls_->size(), 1u);
    EXPECT_EQ(calls_->front().args, c.expected.args);
    EXPECT_EQ(calls_->front().cwd, c.expected.cwd);
  }
}

TEST_F(Guard, InstanceLockHoldsTheMutexUntilTheCleanUpReleasesEverything) {
  const std::wstring mutex_name = L"test.guard.desktop-sim";
  // The main thread would take its own mutex again, so the check runs on a new thread and does not
  // wait; it gives WAIT_TIMEOUT while the mutex is held and WAIT_FAILED when the name cannot be
  // opened.
  auto owned_elsewhere = [&] {
    // Another thread cannot take a mutex that this (the main) thread owns.
    DWORD result = 0;
    std::thread([&] {
      HANDLE m = ::OpenMutexW(SYNCHRONIZE, FALSE, mutex_name.c_str());
      result = m ? ::WaitForSingleObject(m, 0) : WAIT_FAILED;
      // Releasing a mutex it took keeps the short-lived thread from leaving it abandoned.
      if (result == WAIT_OBJECT_0) ::ReleaseMutex(m);
      if (m) ::CloseHandle(m);
    }).join();
    return result;
  };
  EXPECT_EQ(owned_elsewhere(), static_cast<DWORD>(WAIT_TIMEOUT));
  // The count taken before clean-up lets the check below see that exactly one copy of the callback
  // was freed.
  const long callback_copies = alive_.use_count();

  app_->cleanup_before_exit();

  EXPECT_EQ(::FindWindowW(L"test.guard.desktop-sic", L"test.guard.desktop-siw"), nullptr);
  EXPECT_EQ(alive_.use_count(), callback_copies - 1) << "WM_DESTROY frees the window's record";
  EXPECT_EQ(::OpenMutexW(SYNCHRONIZE, FALSE, mutex_name.c_str()), nullptr) << "released and closed";
  // The next launch is a first instance again.
  HANDLE again = ::CreateMutexW(nullptr, TRUE, mutex_name.c_str());
  // ERROR_ALREADY_EXISTS here would mean a mutex of that name had survived the clean-up.
  EXPECT_NE(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  ::CloseHandle(again);
}

}  // namespace
