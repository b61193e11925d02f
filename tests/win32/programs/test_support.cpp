/*
 * Builds test apps on the real Win32 backend with a fake engine, whose views are plain STATIC
 * child windows that only keep their URL. build_app hands each plugin to the builder, sets the
 * version to "1.0.0" when none is given and gives the backend a new fake engine. pump_messages
 * empties the calling thread's queue without blocking, and hex writes each byte as two lowercase
 * digits.
 */
#include "test_support.hpp"

#include "deskview/platform/win32.hpp"

namespace wintest {
namespace {

// Owns its child window through UniqueWindow; theme changes, parent moves and delivered events do
// nothing.
class FakeView final : public deskview::win32::View {
 public:
  FakeView(HWND parent, std::string url)
      : url_(std::move(url)),
        hwnd_(::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent, nullptr,
                                ::GetModuleHandleW(nullptr), nullptr)) {}
  void set_bounds(const RECT& r) override {
    ::MoveWindow(hwnd_.get(), r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
  }
  void set_visible(bool visible) override { ::ShowWindow(hwnd_.get(), visible ? SW_SHOW : SW_HIDE); }
  void parent_moved() override {}
  void focus() override { ::SetFocus(hwnd_.get()); }
  void theme_changed() override {}
  std::string url() const override { return url_; }
  void deliver_event(const std::string&) override {}

 private:
  std::string url_;
  deskview::platform::UniqueWindow hwnd_;
};

class FakeEngine final : public deskview::win32::Engine {
 public:
  bool runtime_available() override { return true; }
  deskview::Result<std::unique_ptr<deskview::win32::View>> create_view(
      deskview::App&, HWND parent, const deskview::WindowSpec& spec,
      const std::vector<deskview::InitScript>&) override {
    return std::unique_ptr<deskview::win32::View>(std::make_unique<FakeView>(parent, spec.url));
  }
};

}  // namespace

std::unique_ptr<deskview::win32::Engine> make_fake_engine() { return std::make_unique<FakeEngine>(); }

deskview::Result<std::unique_ptr<deskview::App>> build_app(deskview::Config config,
                                                           std::vector<std::unique_ptr<deskview::Plugin>> plugins) {
  deskview::Builder builder;
  for (auto& p : plugins) builder.plugin(std::move(p));
  if (config.version.empty()) config.version = "1.0.0";
  return builder.build(std::move(config), deskview::win32::make_backend(make_fake_engine()));
}

void pump_messages() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    // High nibble first: 0xE6 becomes "e6".
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace wintest
