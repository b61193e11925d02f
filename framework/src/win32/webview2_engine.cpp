// The engine binding on the engine vendor's SDK: the environment, the controller that fills a
// frame's client area, the view's settings, document-start scripts, the page bridge, the local
// start page, new-window and close requests, and recovery from failed engine processes.
//
// Only the SDK's main header is used. Its loader is loaded at run time (its static library does
// not link with GCC), and the environment options, whose SDK helper needs WRL, are a COM class of
// our own. Every newer interface is queried and skipped where the installed runtime lacks it.
#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "../bridge/dispatcher.hpp"
#include "../downloads.hpp"
#include "../engine_settings.hpp"
#include "../offsite.hpp"
#include "../unreachable_page.hpp"
#include "browsing_win32.hpp"
#include "com_object.hpp"
#include "deskview/app.hpp"
#include "deskview/platform/win32.hpp"
#include "deskview/url.hpp"
#include "engine.hpp"
#include "frame.hpp"
#include "message_relay_js.hpp"
#include "relay_message.hpp"
#include "translations_win32.hpp"
#include "unreachable_css.hpp"
#include "unreachable_html.hpp"
#include "webview2_uuids.h"

#define DESKVIEW_TEXT_(x) #x
#define DESKVIEW_TEXT(x) DESKVIEW_TEXT_(x)

namespace deskview::win32 {

using platform::ComPtr;
using platform::CoTaskMem;
using platform::narrow;
using platform::os_error_text;
using platform::UniqueLibrary;
using platform::widen;

namespace {

// The local address: requests for this origin never reach the network; the start page's asset
// table answers them.
constexpr wchar_t kLocalFilter[] = L"https://deskview.localhost/*";
constexpr char kLocalOrigin[] = "https://deskview.localhost";

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using VersionQuery = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

template <class F>
F loader_function(HMODULE loader, const char* name) {
  return loader ? reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(loader, name))) : nullptr;
}

// The environment's options. The SDK's own helper class needs WRL, which mingw-w64 lacks.
class EnvironmentOptions final
    : public ComObject<ICoreWebView2EnvironmentOptions, ICoreWebView2EnvironmentOptions6> {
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

std::string hresult_text(HRESULT hr) { return os_error_text(static_cast<DWORD>(hr)); }

// Who sent a page-bridge call: the origin that the relay read in the document before any of the
// document's own scripts ran (its address cannot tell a sandboxed document, whose origin is
// opaque, from the site's own). The address the engine reports can only narrow it: a document
// at a web address claims no other origin than that address's.
CallContext caller_context(const std::string& label, const std::string& source, const std::string& origin) {
  std::string judged = origin;
  if (auto url = parse_url(source); url && (url->scheme == "http" || url->scheme == "https") && origin != url->origin())
    judged = "null";
  CallContext context = classify_caller(label, label, judged, source, std::string_view());
  if (context.origin && context.origin->serialize() == kLocalOrigin) context.local = true;
  return context;
}

bool is_web_address(std::string_view uri) {
  auto url = parse_url(uri);
  return url && (url->scheme == "http" || url->scheme == "https");
}

// Whether `uri` is an address of the local start page.
bool is_local_address(std::string_view uri);

// Where the off-site bar says the window is when its top document is at `address`: as on the
// other platform (browsing::offsite_place), with the local start page counted as on the site.
std::optional<browsing::OffsitePlace> offsite_of(const std::optional<Origin>& site, std::string_view address) {
  if (is_local_address(address)) return std::nullopt;
  return browsing::offsite_place(site, address);
}

// The kind of failure behind a top-level navigation that did not complete, when it is one of the
// network's (or of the site's certificate); nothing for a cancelled or refused navigation and
// for failures of other kinds.
std::optional<browsing::Unreachable> network_failure(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  using browsing::Unreachable;
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
      return Unreachable::Tls;
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
      return Unreachable::Offline;
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
      return Unreachable::HostNotFound;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
      return Unreachable::Refused;
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
      return Unreachable::TimedOut;
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
      return Unreachable::Other;
    // Not CONNECTION_ABORTED: the engine ends every navigation that turns into a download with
    // it, sometimes before the download is announced, and the page stays as it was.
    default:
      return std::nullopt;
  }
}

// Whether a frame's document at `uri` is of another origin than the site's. about:blank and
// about:srcdoc documents take their parent's origin, which the frames around them tell.
bool foreign_document(const std::optional<Origin>& site, std::string_view uri) {
  if (uri.starts_with("about:")) return false;
  return !url_belongs_to(uri, site);
}

// An address in the one form the parser writes, for comparing two spellings of it.
std::string same_address_text(std::string_view uri) {
  auto url = parse_url(uri);
  return url ? url->href() : std::string(uri);
}

// Whether `uri` is an address of the local start page.
bool is_local_address(std::string_view uri) {
  auto url = parse_url(uri);
  return url && url->origin() == kLocalOrigin;
}

// The relay reads no longer origin; a call id of the page API is a short number.
constexpr std::size_t kMaxOriginLength = 2048;
constexpr std::size_t kMaxCallIdLength = 64;
constexpr std::size_t kMaxCommandLength = 256;

class WebView2View final : public View {
 public:
  WebView2View(App& app, HMODULE loader, HWND parent, const WindowSpec& spec, std::vector<InitScript> scripts)
      : app_(app), loader_(loader), parent_(parent), label_(spec.label), url_(spec.url), scripts_(std::move(scripts)) {}

  ~WebView2View() override {
    network_.reset();
    life_.reset();
    alive_.reset();
    cancel(recreate_);
    close_controller();
  }

  // Creates the environment and the controller and starts loading; returns once the view exists
  // and loads, or with the reason it could not be made. Completions arrive through the thread's
  // message queue, which is pumped meanwhile.
  Result<void> create() {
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
  void set_bounds(const RECT& bounds) override {
    area_ = bounds;
    apply_layout();
  }
  void set_visible(bool visible) override {
    if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
  }
  void parent_moved() override {
    if (controller_) controller_->NotifyParentWindowPositionChanged();
  }
  void focus() override {
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
  void theme_changed() override {
    if (webview_) apply_color_scheme();
  }
  std::string url() const override {
    if (!webview_) return {};
    LPWSTR raw = nullptr;
    if (FAILED(webview_->get_Source(&raw))) return {};
    return take_co_string(raw);
  }
  void deliver_event(const std::string& json_text) override {
    const std::string script = event_delivery_script(json_text);
    if (!webview_ || script.empty()) return;
    // Nothing waits for the script's result.
    webview_->ExecuteScript(widen(script).c_str(),
                            handler<ICoreWebView2ExecuteScriptCompletedHandler>([](HRESULT, LPCWSTR) { return S_OK; }).get());
  }

 private:
  enum class State { Creating, Ready, Failed };

  void fail(std::string why) {
    failure_ = std::move(why);
    state_ = State::Failed;
  }

  // Creation, step 1: the environment with its options and data folder.
  void start() {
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

  // Step 2: the controller, a child of the frame, not in private mode.
  void create_controller() {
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
  void set_up_view() {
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

  void apply_settings() {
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
  void apply_color_scheme() {
    auto wv13 = webview_.as<ICoreWebView2_13>();
    if (!wv13) return;
    ComPtr<ICoreWebView2Profile> profile;
    if (FAILED(wv13->get_Profile(profile.put())) || !profile) return;
    profile->put_PreferredColorScheme(apps_use_dark_theme() ? COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK
                                                            : COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT);
  }

  void connect_handlers() {
    std::weak_ptr<bool> alive = alive_;
    EventRegistrationToken token{};
    webview_->add_WebMessageReceived(
        handler<ICoreWebView2WebMessageReceivedEventHandler>(
            [this, alive](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
              if (!alive.expired()) on_message(0, args);
              return S_OK;
            })
            .get(),
        &token);
    // New windows are refused: handled, with no window given, so that window.open yields null.
    webview_->add_NewWindowRequested(
        handler<ICoreWebView2NewWindowRequestedEventHandler>(
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
              return args ? args->put_Handled(TRUE) : E_POINTER;
            })
            .get(),
        &token);
    // The page's own window.close() destroys the frame.
    webview_->add_WindowCloseRequested(
        handler<ICoreWebView2WindowCloseRequestedEventHandler>([this, alive](ICoreWebView2*, IUnknown*) -> HRESULT {
          if (!alive.expired()) ::PostMessageW(parent_, WM_CLOSE, 0, 0);
          return S_OK;
        }).get(),
        &token);
    webview_->add_ProcessFailed(
        handler<ICoreWebView2ProcessFailedEventHandler>(
            [this, alive](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
              COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
              if (!alive.expired() && args && SUCCEEDED(args->get_ProcessFailedKind(&kind))) on_process_failed(kind);
              return S_OK;
            })
            .get(),
        &token);
    webview_->AddWebResourceRequestedFilter(kLocalFilter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    webview_->add_WebResourceRequested(
        handler<ICoreWebView2WebResourceRequestedEventHandler>(
            [this, alive](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
              if (!alive.expired() && args) serve_local(args);
              return S_OK;
            })
            .get(),
        &token);
    // The local start page is reached only from itself or by the host's own navigation: a remote
    // page can send neither the view nor one of its frames there.
    webview_->add_NavigationStarting(
        handler<ICoreWebView2NavigationStartingEventHandler>(
            [this, alive](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
              if (!alive.expired() && args) on_navigation_starting(args, true);
              return S_OK;
            })
            .get(),
        &token);
    webview_->add_FrameNavigationStarting(
        handler<ICoreWebView2NavigationStartingEventHandler>(
            [this, alive](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
              if (!alive.expired() && args) on_navigation_starting(args, false);
              return S_OK;
            })
            .get(),
        &token);
    // The top document: the off-site bar follows it, and a failed load of the site gets the
    // unreachable-site page.
    webview_->add_SourceChanged(handler<ICoreWebView2SourceChangedEventHandler>(
                                    [this, alive](ICoreWebView2*, ICoreWebView2SourceChangedEventArgs* args) -> HRESULT {
                                      BOOL new_document = TRUE;
                                      if (alive.expired()) return S_OK;
                                      if (args) args->get_IsNewDocument(&new_document);
                                      if (new_document) uncommitted_.clear();
                                      update_bar();
                                      return S_OK;
                                    })
                                    .get(),
                                &token);
    webview_->add_NavigationCompleted(
        handler<ICoreWebView2NavigationCompletedEventHandler>(
            [this, alive](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
              if (!alive.expired() && args) on_navigation_completed(args);
              return S_OK;
            })
            .get(),
        &token);
    // Permission requests of documents of other origins are denied; the site's go to the
    // engine's own prompt. Frames that the binding knows are judged first (attach_frame).
    webview_->add_PermissionRequested(
        handler<ICoreWebView2PermissionRequestedEventHandler>(
            [this, alive](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
              if (!alive.expired() && args) on_permission_requested(args, std::nullopt);
              return S_OK;
            })
            .get(),
        &token);
    if (!network_) {
      // The system's news of its network comes on a thread of its own. The watch outlives a
      // replaced engine; it ends with the view.
      network_ = std::make_unique<NetworkWatch>([app = &app_, life = std::weak_ptr<bool>(life_), this] {
        app->post([life, this] {
          if (!life.expired()) on_network_changed();
        });
      });
    }
    // Messages from frames: each frame reports its own sender.
    if (auto wv4 = webview_.as<ICoreWebView2_4>()) {
      wv4->add_DownloadStarting(handler<ICoreWebView2DownloadStartingEventHandler>(
                                    [this, alive](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) -> HRESULT {
                                      if (!alive.expired() && args) on_download_starting(args);
                                      return S_OK;
                                    })
                                    .get(),
                                &token);
      wv4->add_FrameCreated(handler<ICoreWebView2FrameCreatedEventHandler>(
                                [this, alive](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* args) -> HRESULT {
                                  if (!alive.expired()) attach_frame(args);
                                  return S_OK;
                                })
                                .get(),
                            &token);
    }
  }

  void attach_frame(ICoreWebView2FrameCreatedEventArgs* args) {
    ComPtr<ICoreWebView2Frame> frame;
    if (!args || FAILED(args->get_Frame(frame.put())) || !frame) return;
    auto frame2 = frame.as<ICoreWebView2Frame2>();
    if (!frame2) return;  // a runtime without frame messages: frames cannot call at all
    const int key = next_frame_key_++;
    std::weak_ptr<bool> alive = alive_;
    EventRegistrationToken token{};
    frame2->add_WebMessageReceived(
        handler<ICoreWebView2FrameWebMessageReceivedEventHandler>(
            [this, alive, key](ICoreWebView2Frame*, ICoreWebView2WebMessageReceivedEventArgs* a) -> HRESULT {
              if (!alive.expired()) on_message(key, a);
              return S_OK;
            })
            .get(),
        &token);
    frame->add_Destroyed(handler<ICoreWebView2FrameDestroyedEventHandler>([this, alive, key](ICoreWebView2Frame*,
                                                                                            IUnknown*) -> HRESULT {
                           if (!alive.expired()) {
                             frames_.erase(key);
                             in_flight_.erase(key);
                             foreign_frames_.erase(key);
                           }
                           return S_OK;
                         }).get(),
                         &token);
    // Which origin the frame's document is of: every document the frame loads starts with a
    // navigation of its own.
    frame2->add_NavigationStarting(
        handler<ICoreWebView2FrameNavigationStartingEventHandler>(
            [this, alive, key](ICoreWebView2Frame*, ICoreWebView2NavigationStartingEventArgs* a) -> HRESULT {
              LPWSTR raw = nullptr;
              if (alive.expired() || !a || FAILED(a->get_Uri(&raw))) return S_OK;
              const std::string uri = take_co_string(raw);
              foreign_frames_[key] = foreign_document(app_.config().site_origin, uri);
              return S_OK;
            })
            .get(),
        &token);
    if (auto frame3 = frame.as<ICoreWebView2Frame3>()) {
      frame3->add_PermissionRequested(
          handler<ICoreWebView2FramePermissionRequestedEventHandler>(
              [this, alive, key](ICoreWebView2Frame*, ICoreWebView2PermissionRequestedEventArgs2* a) -> HRESULT {
                if (!alive.expired() && a) on_permission_requested(a, key);
                return S_OK;
              })
              .get(),
          &token);
    }
    // Frames inside this frame, where the runtime reports them.
    if (auto frame7 = frame.as<ICoreWebView2Frame7>()) {
      frame7->add_FrameCreated(
          handler<ICoreWebView2FrameChildFrameCreatedEventHandler>(
              [this, alive](ICoreWebView2Frame*, ICoreWebView2FrameCreatedEventArgs* a) -> HRESULT {
                if (!alive.expired()) attach_frame(a);
                return S_OK;
              })
              .get(),
          &token);
    }
    frames_.emplace(key, std::move(frame2));
  }

  // Document-start scripts, in order: the relay, the framework's, then the window's. The engine
  // runs them in every new document, the documents of child frames included. The first
  // navigation waits until the engine has taken all of them.
  void add_scripts() {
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

  void navigate() {
    host_navigation_ = same_address_text(url_);
    const HRESULT hr = webview_->Navigate(widen(url_).c_str());
    if (FAILED(hr)) return fail("failed to load " + url_ + ": " + hresult_text(hr));
    state_ = State::Ready;
  }

  // A navigation of the top document (`top`) or of a frame is about to start.
  void on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args, bool top) {
    LPWSTR raw_uri = nullptr;
    if (FAILED(args->get_Uri(&raw_uri))) return;
    const std::string uri = take_co_string(raw_uri);
    // The first top-level navigation to the address the host asked for is the host's.
    const bool by_host = top && !host_navigation_.empty() && std::exchange(host_navigation_, {}) == same_address_text(uri);
    // The unreachable-site page's Retry button is a link to an address no engine loads.
    if (top && uri == browsing::kRetryUri) {
      args->put_Cancel(TRUE);
      retry_now();
      return;
    }
    if (is_local_address(uri) && !by_host && !is_local_address(url())) {
      args->put_Cancel(TRUE);
      return;
    }
    UINT64 id = 0;
    if (top && SUCCEEDED(args->get_NavigationId(&id))) {
      // Only the latest few can still be under way.
      if (top_navigations_.size() >= 16) top_navigations_.erase(top_navigations_.begin());
      top_navigations_[id] = uri;
    }
    if (top) {
      if (uncommitted_.size() >= 16) uncommitted_.erase(uncommitted_.begin());
      uncommitted_.push_back(uri);
    }
  }

  void on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
    BOOL ok = FALSE;
    UINT64 id = 0;
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    args->get_IsSuccess(&ok);
    args->get_NavigationId(&id);
    std::string uri;
    if (auto it = top_navigations_.find(id); it != top_navigations_.end()) {
      uri = std::move(it->second);
      top_navigations_.erase(it);
    }
    if (ok) {
      if (unreachable_.loading) {
        // The unreachable-site page is shown: the next try is booked.
        unreachable_.loading = false;
        unreachable_.showing = true;
        unreachable_.timer.start(unreachable_.backoff.next(), [this] { retry_now(); });
      } else {
        // The site answered, or the user went elsewhere.
        unreachable_.showing = false;
        unreachable_.backoff.reset();
        unreachable_.timer.cancel();
      }
      return update_bar();
    }
    if (FAILED(args->get_WebErrorStatus(&status)) || !is_web_address(uri)) return;
    const auto why = network_failure(status);
    if (!why) return;
    show_unreachable(uri, *why);
  }

  // Shows the local page for a site that cannot be reached in place of the engine's own. Its
  // document is the engine's blank one, whose origin is opaque: no grant is its, and its policy
  // lets it load nothing from outside. A certificate error is shown like any other failure and
  // never bypassed.
  void show_unreachable(const std::string& failed_uri, browsing::Unreachable why) {
    unreachable_.timer.cancel();
    unreachable_.failed_uri = failed_uri;
    unreachable_.showing = false;
    unreachable_.loading = true;
    if (icon_uri_.empty() && app_.config().default_icon) icon_uri_ = png_data_uri(*app_.config().default_icon);
    const browsing::UnreachablePage page{app_.config().product_name, icon_uri_, failed_uri, why};
    const std::string html = browsing::unreachable_page_html(embedded::unreachable_html, embedded::unreachable_css, page);
    if (FAILED(webview_->NavigateToString(widen(html).c_str()))) unreachable_.loading = false;
    update_bar();
  }

  // Tries the failed address again: by the page's button, its timer, or the network's return.
  void retry_now() {
    unreachable_.timer.cancel();
    if (!unreachable_.showing || !webview_) return;
    webview_->Navigate(widen(unreachable_.failed_uri).c_str());
  }

  void on_network_changed() {
    if (unreachable_.showing) retry_now();
  }

  // The address the window is judged by: the failed one while the unreachable-site page stands
  // in for it.
  std::string top_document() const {
    return unreachable_.loading || unreachable_.showing ? unreachable_.failed_uri : url();
  }

  void update_bar() {
    const auto& site = app_.config().site_origin;
    const std::string address = top_document();
    if (is_web_address(address) && url_belongs_to(address, site)) last_site_page_ = address;
    if (!bar_) return;
    const auto place = offsite_of(site, address);
    const bool was_visible = bar_->visible();
    if (place)
      bar_->show(*place);
    else
      bar_->hide();
    // The view's bounds change only when the bar comes or goes; a new host rearranges the bar.
    if (place || was_visible) apply_layout();
  }

  void apply_layout() {
    if (!controller_) return;
    controller_->put_Bounds(bar_ ? bar_->layout(area_) : area_);
  }

  // Back to the latest page of the site the window showed, else to the site's start.
  void back_to_site() {
    const auto& site = app_.config().site_origin;
    if (!webview_ || !site) return;
    const std::string target = last_site_page_.empty() ? site->serialize() + "/" : last_site_page_;
    webview_->Navigate(widen(target).c_str());
  }

  bool foreign_frames() const {
    for (const auto& [key, foreign] : foreign_frames_)
      if (foreign) return true;
    return false;
  }

  // A download may start only from the site's own documents. The engine's event names neither
  // the frame nor the document behind it, only the download's address; what is known besides is
  // the top document, the top-level navigations since it committed (a navigation that turns into
  // a download commits nothing, and the engine may end it before it announces the download),
  // and the origins of the frames in the page. A download at the address of such a navigation
  // is the top document's response, unless frames of other origins are in the page: any of them
  // may have sent the top document there, which cannot be told apart. Every other download (a
  // frame's response, a link's download) is judged by its own address, as a link's is: the
  // site's, or a data: address while no frame of another origin is in the page.
  void on_download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
    ComPtr<ICoreWebView2DownloadOperation> operation;
    LPWSTR raw = nullptr;
    if (FAILED(args->get_DownloadOperation(operation.put())) || !operation || FAILED(operation->get_Uri(&raw))) {
      args->put_Cancel(TRUE);
      return;
    }
    downloads::Start start;
    start.address = take_co_string(raw);
    start.top_document = top_document();
    start.foreign_frames = foreign_frames();
    bool top_response = false;
    for (const auto& uri : uncommitted_) top_response = top_response || uri == start.address;
    start.by = top_response && !start.foreign_frames ? downloads::Start::By::TopResponse : downloads::Start::By::Link;
    if (!downloads::may_download(start, app_.config().site_origin)) {
      args->put_Cancel(TRUE);
      args->put_Handled(TRUE);
    }
  }

  // A permission request: denied unless the top document and the asking document are the
  // site's, and the frame that asks (when the engine names it) holds a document of the site's.
  template <class Args>
  void on_permission_requested(Args* args, std::optional<int> frame) {
    const auto& site = app_.config().site_origin;
    LPWSTR raw = nullptr;
    const std::string uri = SUCCEEDED(args->get_Uri(&raw)) ? take_co_string(raw) : std::string();
    bool refused = !url_belongs_to(uri, site) || !url_belongs_to(top_document(), site);
    if (frame) {
      auto it = foreign_frames_.find(*frame);
      refused = refused || it == foreign_frames_.end() || it->second;
    }
    if (!refused) return;
    args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
    // Handled: a frame's refusal does not go on to the view's handler.
    ComPtr<ICoreWebView2PermissionRequestedEventArgs2> two;
    if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2PermissionRequestedEventArgs2, two.put_void())) &&
        two)
      two->put_Handled(TRUE);
  }

  // A page-bridge call, as the relay frames it (relay_message.hpp). It is judged by the origin
  // the relay read, and admitted (size, calls in flight, grant) before its text is converted or
  // parsed. The answer goes back to the same frame as "<id>:<JSON text>".
  void on_message(int sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
    if (!args) return;
    LPWSTR raw_text = nullptr;
    // Only text messages are calls; the relay sends nothing else.
    if (FAILED(args->TryGetWebMessageAsString(&raw_text)) || !raw_text) return;
    CoTaskMem<wchar_t> text(raw_text);
    // A message without the view's key was posted by a page script itself, not by the relay:
    // it is dropped unanswered, whatever it claims.
    const auto call = read_relay_call(text.get(), bridge_key_);
    if (!call || call->id.size() > kMaxCallIdLength) return;
    LPWSTR raw_source = nullptr;
    if (FAILED(args->get_Source(&raw_source))) return;
    const std::string source = take_co_string(raw_source);
    const std::string origin = call->origin.size() > kMaxOriginLength ? "null" : narrow(call->origin);
    const std::string id = narrow(call->id);
    const CallContext context = caller_context(label_, source, origin);

    // Each UTF-16 unit is at least one byte of UTF-8: a longer text is over the limit uncounted.
    const std::size_t size =
        call->payload.size() > kMaxBridgeMessage ? call->payload.size() : utf8_size(call->payload);
    const std::string command = call->command.size() > kMaxCommandLength ? std::string() : narrow(call->command);
    std::size_t& in_flight = in_flight_[sender];
    if (auto admitted = app_.admit_bridge_call(context, command, size, in_flight); !admitted) {
      post_to(sender, id + ":" + bridge_reply(admitted.error()));
      return;
    }
    ++in_flight;
    auto answer = [this, alive = std::weak_ptr<bool>(alive_), sender, id](std::string reply) {
      app_.post([this, alive, sender, id, reply = std::move(reply)] {
        if (alive.expired()) return;
        if (auto it = in_flight_.find(sender); it != in_flight_.end() && it->second > 0) --it->second;
        post_to(sender, id + ":" + reply);
      });
    };
    app_.handle_bridge_message(context, narrow(call->payload), std::move(answer), command);
  }

  void post_to(int sender, const std::string& text) {
    const std::wstring wide = widen(text);
    if (sender == 0) {
      if (webview_) webview_->PostWebMessageAsString(wide.c_str());
    } else if (auto it = frames_.find(sender); it != frames_.end()) {
      it->second->PostWebMessageAsString(wide.c_str());
    }
  }

  // The start page, served from the asset table for the local address.
  void serve_local(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    LPWSTR raw_uri = nullptr;
    if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(&raw_uri))) return;
    const std::string uri = take_co_string(raw_uri);
    auto parsed = parse_url(uri);
    if (!parsed || parsed->origin() != kLocalOrigin) return;
    auto asset = app_.config().assets.resolve(parsed->path, app_.config().csp);
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (!asset) {
      env_->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", response.put());
    } else {
      ComPtr<IStream> stream = ComPtr<IStream>::adopt(
          ::SHCreateMemStream(asset->bytes.empty() ? nullptr : reinterpret_cast<const BYTE*>(asset->bytes.data()),
                              static_cast<UINT>(asset->bytes.size())));
      std::wstring headers = L"Content-Type: " + widen(asset->mime_type);
      if (asset->csp) headers += L"\r\nContent-Security-Policy: " + widen(*asset->csp);
      env_->CreateWebResourceResponse(stream.get(), 200, L"OK", headers.c_str(), response.put());
    }
    if (response) args->put_Response(response.get());
  }

  void on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    switch (kind) {
      case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
        // The whole engine is gone with its views: make a new one in the same frame.
        schedule(recreate_);
        break;
      case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
        schedule(reload_);
        break;
      default:
        // Frames and helper processes: the engine recovers them on its own.
        break;
    }
  }

  // A recovery from a failed engine process: at once after a first failure, then at most once
  // per interval, so that a page or an engine that always fails again is not restarted in a
  // tight loop. One recovery of a kind is booked at a time.
  struct Recovery {
    engine::ReloadThrottle throttle;
    UINT_PTR timer = 0;
  };

  void schedule(Recovery& recovery) {
    if (recovery.timer) return;
    const auto wait = recovery.throttle.book(engine::ReloadThrottle::Clock::now());
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
    if (ms <= 0) return recover(recovery);
    recovery.timer = ::SetTimer(nullptr, 0, static_cast<UINT>(ms), on_recovery_timer);
    if (recovery.timer) timers()[recovery.timer] = {this, &recovery};
  }

  void recover(Recovery& recovery) {
    if (&recovery == &recreate_)
      recreate();
    else if (webview_)
      webview_->Reload();
  }

  static std::map<UINT_PTR, std::pair<WebView2View*, Recovery*>>& timers() {
    static std::map<UINT_PTR, std::pair<WebView2View*, Recovery*>> map;
    return map;
  }

  static void CALLBACK on_recovery_timer(HWND, UINT, UINT_PTR id, DWORD) {
    ::KillTimer(nullptr, id);
    auto it = timers().find(id);
    if (it == timers().end()) return;
    auto [self, recovery] = it->second;
    timers().erase(it);
    recovery->timer = 0;
    self->recover(*recovery);
  }

  void cancel(Recovery& recovery) {
    if (!recovery.timer) return;
    ::KillTimer(nullptr, recovery.timer);
    timers().erase(recovery.timer);
    recovery.timer = 0;
  }

  void recreate() {
    close_controller();
    frames_.clear();
    in_flight_.clear();
    foreign_frames_.clear();
    top_navigations_.clear();
    uncommitted_.clear();
    env_.reset();
    // The old view's late callbacks find their owner gone.
    alive_ = std::make_shared<bool>(true);
    start();
  }

  void close_controller() {
    // A reload booked for the old view has nothing left to reload.
    cancel(reload_);
    webview_.reset();
    if (controller_) controller_->Close();
    controller_.reset();
  }

  App& app_;
  HMODULE loader_;
  HWND parent_;
  std::string label_;
  std::string url_;
  std::vector<InitScript> scripts_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // The view's own lifetime, which a replaced engine does not end.
  std::shared_ptr<bool> life_ = std::make_shared<bool>(true);
  // The secret that marks the relay's messages (relay_message.hpp); empty until start().
  std::wstring bridge_key_;
  // The off-site bar, the client area it shares with the view, and the latest page of the site
  // the window showed.
  std::unique_ptr<OffsiteBar> bar_;
  RECT area_{};
  std::string last_site_page_;
  // Top-level navigations under way, by id: the address each asked for.
  std::map<UINT64, std::string> top_navigations_;
  // The addresses of the top-level navigations since the top document committed, redirects
  // included.
  std::vector<std::string> uncommitted_;
  // Frames by key: whether the frame's document is of another origin than the site's.
  std::map<int, bool> foreign_frames_;
  struct UnreachableState {
    std::string failed_uri;
    browsing::RetryBackoff backoff;
    bool loading = false;  // the page is on its way
    bool showing = false;  // the page is the top document
    ThreadTimer timer;     // the next try
  } unreachable_;
  std::string icon_uri_;
  std::unique_ptr<NetworkWatch> network_;
  // The address of the host's own navigation that has not started yet, as same_address_text
  // writes it; empty when there is none.
  std::string host_navigation_;
  State state_ = State::Creating;
  std::string failure_;
  ComPtr<ICoreWebView2Environment> env_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
  std::map<int, ComPtr<ICoreWebView2Frame2>> frames_;  // by key; 0 is the top document
  std::map<int, std::size_t> in_flight_;               // calls waiting for an answer, by sender
  int next_frame_key_ = 1;
  int pending_scripts_ = 0;
  Recovery reload_;
  Recovery recreate_;
};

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
