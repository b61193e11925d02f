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
#include <vector>

#include "../bridge_dispatch.hpp"
#include "../engine_settings.hpp"
#include "deskview/app.hpp"
#include "deskview/platform/win32.hpp"
#include "deskview/url.hpp"
#include "engine.hpp"
#include "frame.hpp"
#include "message_relay_js.hpp"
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

// A text for COM out-parameters, allocated with CoTaskMemAlloc as the caller frees it.
HRESULT co_string(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  if (!*out) return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

std::string take_co_string(LPWSTR raw) {
  CoTaskMem<wchar_t> owned(raw);
  return owned ? narrow(owned.get()) : std::string();
}

// Reference counting and QueryInterface for a COM class that implements the interfaces Is.
template <class... Is>
class ComObject : public Is... {
 public:
  virtual ~ComObject() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown) {
      *out = static_cast<std::tuple_element_t<0, std::tuple<Is...>>*>(this);
    } else {
      ((iid == __uuidof(Is) ? (*out = static_cast<Is*>(this), true) : false) || ...);
    }
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// A completion or event handler whose Invoke calls a function.
template <class I, class Sig>
class Handler;
template <class I, class... Args>
class Handler<I, HRESULT(Args...)> final : public ComObject<I> {
 public:
  explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  std::function<HRESULT(Args...)> fn_;
};

template <class T>
struct InvokeOf;
template <class C, class... Args>
struct InvokeOf<HRESULT (C::*)(Args...)> {
  using type = HRESULT(Args...);
};

// handler<ICoreWebView2...Handler>([](...) { ... }): a new handler holding one reference.
template <class I, class F>
ComPtr<I> handler(F fn) {
  using Sig = typename InvokeOf<decltype(&I::Invoke)>::type;
  return ComPtr<I>::adopt(new Handler<I, Sig>(std::move(fn)));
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

// The locale name of the user's default user-interface language; neutral names allowed.
std::wstring ui_language() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  const LCID lcid = MAKELCID(::GetUserDefaultUILanguage(), SORT_DEFAULT);
  if (::LCIDToLocaleName(lcid, name, LOCALE_NAME_MAX_LENGTH, LOCALE_ALLOW_NEUTRAL_NAMES) > 0) return name;
  return {};
}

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
  return folder;
}

std::string hresult_text(HRESULT hr) { return os_error_text(static_cast<DWORD>(hr)); }

// Who sent a page-bridge message: the engine reports the sending document's address, and its
// origin is read from that.
CallContext caller_context(const std::string& label, const std::string& source) {
  auto url = parse_url(source);
  CallContext context = classify_caller(label, label, url ? url->origin() : "null", source, std::string_view());
  if (context.origin && context.origin->serialize() == kLocalOrigin) context.local = true;
  return context;
}

class WebView2View final : public View {
 public:
  WebView2View(App& app, HMODULE loader, HWND parent, const WindowSpec& spec, std::vector<InitScript> scripts)
      : app_(app), loader_(loader), parent_(parent), label_(spec.label), url_(spec.url), scripts_(std::move(scripts)) {}

  ~WebView2View() override {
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
    if (controller_) controller_->put_Bounds(bounds);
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
    auto folder = user_data_folder(app_.config().identifier);
    if (!folder) return fail(folder.error().message);
    // Engine arguments: no own text and no proxy for the framework's views.
    auto options = ComPtr<ICoreWebView2EnvironmentOptions>::adopt(
        new EnvironmentOptions(widen(engine::browser_arguments(std::nullopt, std::nullopt)), ui_language()));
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
    RECT client{};
    ::GetClientRect(parent_, &client);
    controller_->put_Bounds(client);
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

  // The profile's preferred colour scheme: the window's theme when the view is created.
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
    // Messages from frames: each frame reports its own sender.
    if (auto wv4 = webview_.as<ICoreWebView2_4>()) {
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
                           }
                           return S_OK;
                         }).get(),
                         &token);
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
    if (app_.config().with_global_bridge) sources.push_back(widen(embedded::message_relay_js));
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
    const HRESULT hr = webview_->Navigate(widen(url_).c_str());
    if (FAILED(hr)) return fail("failed to load " + url_ + ": " + hresult_text(hr));
    state_ = State::Ready;
  }

  // A page-bridge call: "<id>:<JSON text>", judged by the sending document's address as the
  // engine reports it. The answer goes back to the same document, framed the same way.
  void on_message(int sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
    if (!args) return;
    LPWSTR raw_source = nullptr;
    if (FAILED(args->get_Source(&raw_source))) return;
    const std::string source = take_co_string(raw_source);
    LPWSTR raw_text = nullptr;
    // Only text messages are calls; the relay sends nothing else.
    if (FAILED(args->TryGetWebMessageAsString(&raw_text)) || !raw_text) return;
    CoTaskMem<wchar_t> text(raw_text);
    const std::wstring_view detail(text.get());
    const std::size_t colon = detail.find(L':');
    const std::string id = colon == std::wstring_view::npos ? std::string() : narrow(detail.substr(0, colon));
    const std::wstring_view payload = colon == std::wstring_view::npos ? detail : detail.substr(colon + 1);

    auto answer = [this, alive = std::weak_ptr<bool>(alive_), sender, id](std::string reply) {
      app_.post([this, alive, sender, id, reply = std::move(reply)] {
        if (alive.expired()) return;
        if (auto it = in_flight_.find(sender); it != in_flight_.end() && it->second > 0) --it->second;
        post_to(sender, id + ":" + reply);
      });
    };
    // Each UTF-16 unit is at least one byte of UTF-8: a longer text is over the limit before it
    // is converted.
    if (payload.size() > App::kMaxBridgeMessage) {
      post_to(sender, id + ":" + bridge_reply(Error{"invalid bridge call: message of more than " +
                                                    std::to_string(App::kMaxBridgeMessage) + " bytes"}));
      return;
    }
    // The same bound as the relay keeps on the other platform, with the same answer.
    std::size_t& in_flight = in_flight_[sender];
    if (in_flight >= App::kMaxCallsInFlight) {
      post_to(sender, id + ":" + bridge_reply(Error{"invalid bridge call: too many calls in flight from this document (at most " +
                                                    std::to_string(App::kMaxCallsInFlight) + ")"}));
      return;
    }
    ++in_flight;
    app_.handle_bridge_message(caller_context(label_, source), narrow(payload), std::move(answer));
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
