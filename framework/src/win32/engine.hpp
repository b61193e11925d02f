// The web-view engine as the Win32 backend sees it: a runtime check made once when the
// application is built, and the view that fills a frame's client area. The binding to the
// engine vendor's SDK (webview2_view.hpp) implements it; tests put a fake engine behind the
// loader instead.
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
  // Hidden while the frame is minimised, shown again when it is restored.
  virtual void set_visible(bool visible) = 0;
  // The frame moved or its DPI changed: the view's popups and its scale follow it.
  virtual void parent_moved() = 0;
  virtual void focus() = 0;
  // The user switched the apps' colour mode or high contrast: the page's preferred colour
  // scheme follows the window's theme again.
  virtual void theme_changed() = 0;
  virtual std::string url() const = 0;
  // Hands a page-bridge event (JSON text) to the page API of the top document.
  virtual void deliver_event(const std::string& json_text) = 0;
};

class Engine {
 public:
  virtual ~Engine() = default;
  // Whether a runtime is installed. Asked once, when the application is built.
  virtual bool runtime_available() = 0;
  // False for a build without an engine binding: no runtime would help it, so the missing-engine
  // notice, which sends the user to download one, is not shown.
  virtual bool has_binding() const { return true; }
  // Builds the view as a child of `parent` and starts loading spec.url with `scripts` as its
  // document-start scripts, in order.
  virtual Result<std::unique_ptr<View>> create_view(App& app, HWND parent, const WindowSpec& spec,
                                                    const std::vector<InitScript>& scripts) = 0;
};

// The installed runtime, reached through the engine's loader library.
std::unique_ptr<Engine> make_system_engine();

// The error with which view creation fails when no runtime was found.
inline constexpr char kNoRuntimeError[] = "Could not find the webview runtime, make sure it is installed";
// The error with which view creation fails in a build without an engine binding.
inline constexpr char kNoBindingError[] = "this build has no binding for the webview runtime";
// The engine's loader library, beside the executable.
inline constexpr wchar_t kLoaderLibrary[] = L"WebView2Loader.dll";
// The engine's loader: loaded from the executable's folder or the system folder only, never from
// the current directory or along PATH. Null when it is absent.
HMODULE load_engine_loader();

// The address of the runtime's download page: the link of the missing-engine notice.
inline constexpr wchar_t kRuntimeDownloadUrl[] = L"https://developer.microsoft.com/microsoft-edge/webview2/";
// The content of the missing-engine notice, in the task dialog's link markup.
std::wstring missing_engine_text();
// Shows the missing-engine notice and returns when the user has closed it.
void show_missing_engine_notice();

// The Win32 backend with the given engine; make_default_backend() uses the system engine.
std::unique_ptr<Backend> make_backend(std::unique_ptr<Engine> engine);

}  // namespace deskview::win32
