// The engine binding on the engine vendor's SDK: the environment, the controller that fills a
// frame's client area, the view's settings and document-start scripts, and the view's life.
//
// Only the SDK's main header is used. Its loader is loaded at run time (its static library does
// not link with GCC), and the environment options, whose SDK helper needs WRL, are a COM class of
// our own. Every newer interface is queried and skipped where the installed runtime lacks it.
#include <windows.h>
#include <shlobj.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../engine_settings.hpp"
#include "deskview/platform/win32.hpp"
#include "frame.hpp"
#include "message_relay_js.hpp"
#include "relay_message.hpp"
#include "translations_win32.hpp"
#include "webview2_view.hpp"

#define DESKVIEW_TEXT_(x) #x
#define DESKVIEW_TEXT(x) DESKVIEW_TEXT_(x)

namespace deskview::win32 {

using platform::CoTaskMem;
using platform::narrow;
using platform::os_error_text;
using platform::UniqueLibrary;
using platform::widen;

namespace {

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using VersionQuery = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

template <class F>
F loader_function(HMODULE loader, const char* name) {
  return loader ? reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(loader, name))) : nullptr;
}

// The environment's options. The SDK's own helper class needs WRL, which mingw-w64 lacks.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions, ICoreWebView2EnvironmentOptions6> {
 public:
  EnvironmentOptions(std::wstring arguments, std::wstring language)
      : arguments_(std::move(arguments)), language_(std::move(language)) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return co_string(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    arguments_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return co_string(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return co_string(target_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    target_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_AreBrowserExtensionsEnabled(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = extensions_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AreBrowserExtensionsEnabled(BOOL value) override {
    extensions_ = value;
    return S_OK;
  }

 private:
  BOOL extensions_ = FALSE;  // no browser extensions in the site's window
  std::wstring arguments_;
  std::wstring language_;
  // The runtime version the SDK was made for, which the loader checks the runtime against.
  std::wstring target_ = widen(DESKVIEW_TEXT(DESKVIEW_WEBVIEW2_TARGET_VERSION));
};

// <local application data>\<identifier>, created with its parents. No folder (the engine's own
// default) when the known folder cannot be resolved; an error when the folder cannot be made.
Result<std::wstring> user_data_folder(const std::string& identifier) {
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find_first_of("\\/:*?\"<>|") != std::string::npos)
    return Error{"the application identifier \"" + identifier + "\" cannot name a data folder"};
  PWSTR raw = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &raw);
  CoTaskMem<wchar_t> base(raw);
  if (FAILED(hr) || !base || !base.get()[0]) return std::wstring();
  std::wstring folder = std::wstring(base.get()) + L"\\" + widen(identifier);
  const int rc = ::SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  if (rc != ERROR_SUCCESS && rc != ERROR_ALREADY_EXISTS && rc != ERROR_FILE_EXISTS)
    return Error{"failed to create the data folder " + narrow(folder) + ": " + os_error_text(static_cast<DWORD>(rc))};
  // "Exists" also answers for a file of that name, which the engine cannot use as its folder.
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return Error{"failed to create the data folder " + narrow(folder) + ": " + os_error_text(::GetLastError())};
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return Error{"failed to create the data folder " + narrow(folder) + ": a file of that name is in its place"};
  return folder;
}

}  // namespace

std::string hresult_text(HRESULT hr) { return os_error_text(static_cast<DWORD>(hr)); }

WebView2View::~WebView2View() {
  network_.reset();
  life_.reset();
  alive_.reset();
  cancel(recreate_);
  close_controller();
}

Result<void> WebView2View::create() {
  start();
  MSG msg;
  while (state_ == State::Creating) {
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      return Error{"the event loop ended while the view was being created"};
    }
    if (got == -1) return Error{"failed to wait for the view: " + os_error_text(::GetLastError())};
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  if (state_ == State::Failed) return Error{failure_};
  return {};
}

// View
void WebView2View::set_bounds(const RECT& bounds) {
  area_ = bounds;
  apply_layout();
}
void WebView2View::set_visible(bool visible) {
  if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
}
void WebView2View::parent_moved() {
  if (controller_) controller_->NotifyParentWindowPositionChanged();
}
void WebView2View::focus() {
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}
void WebView2View::theme_changed() {
  if (webview_) apply_color_scheme();
}
std::string WebView2View::url() const {
  if (!webview_) return {};
  LPWSTR raw = nullptr;
  if (FAILED(webview_->get_Source(&raw))) return {};
  return take_co_string(raw);
}

void WebView2View::fail(std::string why) {
  failure_ = std::move(why);
  state_ = State::Failed;
}

// Creation, step 1: the environment with its options and data folder.
void WebView2View::start() {
  state_ = State::Creating;
  auto create_env = loader_function<CreateEnvironment>(loader_, "CreateCoreWebView2EnvironmentWithOptions");
  if (!create_env) return fail("the webview loader lacks CreateCoreWebView2EnvironmentWithOptions");
  if (bridge_key_.empty()) {
    auto key = new_bridge_key();
    if (!key) return fail("failed to make the page bridge's key: " + os_error_text(::GetLastError()));
    bridge_key_ = widen(*key);
  }
  auto folder = user_data_folder(app_.config().identifier);
  if (!folder) return fail(folder.error().message);
  // Engine arguments: no own text and no proxy for the framework's views. The engine's language
  // is the user's default interface language.
  auto options = ComPtr<ICoreWebView2EnvironmentOptions>::adopt(
      new EnvironmentOptions(widen(engine::browser_arguments(std::nullopt, std::nullopt)), default_ui_language()));
  std::weak_ptr<bool> alive = alive_;
  auto done = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [this, alive](HRESULT hr, ICoreWebView2Environment* env) -> HRESULT {
        if (alive.expired()) return S_OK;
        if (FAILED(hr) || !env) {
          fail("failed to create the webview environment: " + hresult_text(FAILED(hr) ? hr : E_POINTER));
          return S_OK;
        }
        env_ = ComPtr<ICoreWebView2Environment>::ref(env);
        create_controller();
        return S_OK;
      });
  // No browser folder: the loader finds an installed runtime by its own rules.
  const std::wstring& data = *folder;
  const HRESULT hr = create_env(nullptr, data.empty() ? nullptr : data.c_str(), options.get(), done.get());
  if (FAILED(hr)) fail("failed to create the webview environment: " + hresult_text(hr));
}

void WebView2View::create_controller() {
  std::weak_ptr<bool> alive = alive_;
  auto done = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [this, alive](HRESULT hr, ICoreWebView2Controller* controller) -> HRESULT {
        if (alive.expired()) return S_OK;
        if (FAILED(hr) || !controller) {
          fail("failed to create the webview: " + hresult_text(FAILED(hr) ? hr : E_POINTER));
          return S_OK;
        }
        controller_ = ComPtr<ICoreWebView2Controller>::ref(controller);
        set_up_view();
        return S_OK;
      });
  HRESULT hr = E_NOINTERFACE;
  if (auto env10 = env_.as<ICoreWebView2Environment10>()) {
    ComPtr<ICoreWebView2ControllerOptions> options;
    if (SUCCEEDED(env10->CreateCoreWebView2ControllerOptions(options.put())) && options) {
      options->put_IsInPrivateModeEnabled(FALSE);
      hr = env10->CreateCoreWebView2ControllerWithOptions(parent_, options.get(), done.get());
    }
  }
  // Older runtimes: the plain controller, which is never private either.
  if (hr == E_NOINTERFACE) hr = env_->CreateCoreWebView2Controller(parent_, done.get());
  if (FAILED(hr)) fail("failed to create the webview: " + hresult_text(hr));
}

// Step 3: bounds, settings, colour scheme, handlers and scripts; then the first navigation.
void WebView2View::set_up_view() {
  ::GetClientRect(parent_, &area_);
  if (!bar_ && app_.config().site_origin)
    bar_ = std::make_unique<OffsiteBar>(parent_, app_.config().product_name, [this] { back_to_site(); });
  apply_layout();
  controller_->put_IsVisible(::IsIconic(parent_) ? FALSE : TRUE);
  if (FAILED(controller_->get_CoreWebView2(webview_.put())) || !webview_)
    return fail("failed to create the webview: the controller has no view");
  apply_settings();
  apply_color_scheme();
  connect_handlers();
  add_scripts();
}

void WebView2View::apply_settings() {
  ComPtr<ICoreWebView2Settings> settings;
  if (FAILED(webview_->get_Settings(settings.put())) || !settings) return;
  settings->put_IsScriptEnabled(TRUE);
  settings->put_IsWebMessageEnabled(TRUE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_AreDefaultContextMenusEnabled(TRUE);
  settings->put_IsZoomControlEnabled(FALSE);
  settings->put_AreDevToolsEnabled(FALSE);
  // Browser accelerator keys (Settings3), the user agent and the background colour keep the
  // engine's defaults.
  if (auto s4 = settings.as<ICoreWebView2Settings4>()) s4->put_IsGeneralAutofillEnabled(TRUE);
  if (auto s5 = settings.as<ICoreWebView2Settings5>()) s5->put_IsPinchZoomEnabled(FALSE);
  if (auto s6 = settings.as<ICoreWebView2Settings6>()) s6->put_IsSwipeNavigationEnabled(FALSE);
  if (auto s9 = settings.as<ICoreWebView2Settings9>()) s9->put_IsNonClientRegionSupportEnabled(TRUE);
}

// The profile's preferred colour scheme: the window's theme, when the view is created and
// whenever the user switches the colour mode.
void WebView2View::apply_color_scheme() {
  auto wv13 = webview_.as<ICoreWebView2_13>();
  if (!wv13) return;
  ComPtr<ICoreWebView2Profile> profile;
  if (FAILED(wv13->get_Profile(profile.put())) || !profile) return;
  profile->put_PreferredColorScheme(apps_use_dark_theme() ? COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK
                                                          : COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT);
}

// Document-start scripts, in order: the relay, the framework's, then the window's. The engine
// runs them in every new document, the documents of child frames included. The first
// navigation waits until the engine has taken all of them.
void WebView2View::add_scripts() {
  std::vector<std::wstring> sources;
  if (app_.config().with_global_bridge)
    sources.push_back(widen(relay_script(embedded::message_relay_js, narrow(bridge_key_))));
  for (const auto& script : scripts_) sources.push_back(widen(script.source));
  pending_scripts_ = static_cast<int>(sources.size());
  if (pending_scripts_ == 0) return navigate();
  std::weak_ptr<bool> alive = alive_;
  for (const auto& source : sources) {
    auto done = handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        [this, alive](HRESULT hr, LPCWSTR) -> HRESULT {
          if (alive.expired() || state_ == State::Failed) return S_OK;
          if (FAILED(hr)) {
            fail("failed to add a document-start script: " + hresult_text(hr));
            return S_OK;
          }
          if (--pending_scripts_ == 0) navigate();
          return S_OK;
        });
    const HRESULT hr = webview_->AddScriptToExecuteOnDocumentCreated(source.c_str(), done.get());
    if (FAILED(hr)) return fail("failed to add a document-start script: " + hresult_text(hr));
  }
}

namespace {

class WebView2Engine final : public Engine {
 public:
  bool runtime_available() override {
    if (!loader_) loader_.reset(load_engine_loader());
    auto query = loader_function<VersionQuery>(loader_.get(), "GetAvailableCoreWebView2BrowserVersionString");
    if (!query) return false;
    LPWSTR raw = nullptr;
    const HRESULT hr = query(nullptr, &raw);
    CoTaskMem<wchar_t> version(raw);
    return SUCCEEDED(hr) && version && version.get()[0] != L'\0';
  }

  Result<std::unique_ptr<View>> create_view(App& app, HWND parent, const WindowSpec& spec,
                                            const std::vector<InitScript>& scripts) override {
    if (!loader_) loader_.reset(load_engine_loader());
    if (!loader_) return Error{kNoRuntimeError};
    auto view = std::make_unique<WebView2View>(app, loader_.get(), parent, spec, scripts);
    if (auto created = view->create(); !created) return created.error();
    return std::unique_ptr<View>(std::move(view));
  }

 private:
  UniqueLibrary loader_;
};

}  // namespace

std::unique_ptr<Engine> make_system_engine() { return std::make_unique<WebView2Engine>(); }
}  // namespace deskview::win32
