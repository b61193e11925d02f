// The web-view engine as the Win32 backend sees it: a runtime check made once when the
// application is built, and the view that fills a frame's client area. The engine's own binding
// plugs in behind this interface.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "deskview/app.hpp"
#include "deskview/window.hpp"

namespace deskview::win32 {

class View {
 public:
  virtual ~View() = default;
  // Fills this rectangle of the parent's client area.
  virtual void set_bounds(const RECT& bounds) = 0;
  virtual void focus() = 0;
  virtual std::string url() const = 0;
};

class Engine {
 public:
  virtual ~Engine() = default;
  // Whether a runtime is installed. Asked once, when the application is built.
  virtual bool runtime_available() = 0;
  // Builds the view as a child of `parent` and starts loading spec.url with `scripts` as its
  // document-start scripts, in order.
  virtual Result<std::unique_ptr<View>> create_view(App& app, HWND parent, const WindowSpec& spec,
                                                    const std::vector<InitScript>& scripts) = 0;
};

// The installed runtime, reached through the engine's loader library.
std::unique_ptr<Engine> make_system_engine();

// The error with which view creation fails when no runtime was found.
inline constexpr char kNoRuntimeError[] = "Could not find the webview runtime, make sure it is installed";
// The address of the runtime's download page: the link of the missing-engine notice.
inline constexpr wchar_t kRuntimeDownloadUrl[] = L"https://developer.microsoft.com/microsoft-edge/webview2/";
// The content of the missing-engine notice, in the task dialog's link markup.
std::wstring missing_engine_text();
// Shows the missing-engine notice and returns when the user has closed it.
void show_missing_engine_notice();

// The Win32 backend with the given engine; make_default_backend() uses the system engine.
std::unique_ptr<Backend> make_backend(std::unique_ptr<Engine> engine);

}  // namespace deskview::win32
