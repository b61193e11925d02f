// The engine's events on the Windows view, each handed to the part of the view that answers it:
// the page bridge, the navigation rules, the unreachable-site page, the off-site bar, the
// refusals, the local start page and the recovery from failed processes. The frames of the page
// are followed as the engine creates them, for their messages, their documents' origins and their
// permission requests.
#include <windows.h>

#include <memory>
#include <optional>
#include <utility>

#include "webview2_view.hpp"

namespace deskview::win32 {

namespace {

// The requests for the local address, which the start page's asset table answers.
constexpr wchar_t kLocalFilter[] = L"https://deskview.localhost/*";

// The handler interface that an add_... method of the engine's takes.
template <class Add>
struct HandlerOf;
template <class Source, class I>
struct HandlerOf<HRESULT (Source::*)(I*, EventRegistrationToken*)> {
  using type = I;
};

}  // namespace

// Subscribes `fn` to the event that `add`, one of `source`'s add_... methods, registers for.
// `fn` gets the event's arguments while the engine it was subscribed on is this view's; the
// events of a replaced engine's late callbacks reach nothing.
template <class Source, class Add, class F>
void WebView2View::listen(const ComPtr<Source>& source, Add add, F fn) {
  using I = typename HandlerOf<Add>::type;
  EventRegistrationToken token{};
  auto guarded = [alive = std::weak_ptr<bool>(alive_), fn = std::move(fn)](auto*, auto* args) -> HRESULT {
    if (!alive.expired()) fn(args);
    return S_OK;
  };
  (source.get()->*add)(handler<I>(std::move(guarded)).get(), &token);
}

void WebView2View::connect_handlers() {
  listen(webview_, &ICoreWebView2::add_WebMessageReceived,
         [this](ICoreWebView2WebMessageReceivedEventArgs* args) { on_message(0, args); });
  // New windows are refused: handled, with no window given, so that window.open yields null.
  // The refusal needs nothing of the view and holds whatever becomes of it.
  EventRegistrationToken token{};
  webview_->add_NewWindowRequested(handler<ICoreWebView2NewWindowRequestedEventHandler>(
                                       [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                                         return args ? args->put_Handled(TRUE) : E_POINTER;
                                       })
                                       .get(),
                                   &token);
  // The page's own window.close() destroys the frame.
  listen(webview_, &ICoreWebView2::add_WindowCloseRequested,
         [this](IUnknown*) { ::PostMessageW(parent_, WM_CLOSE, 0, 0); });
  listen(webview_, &ICoreWebView2::add_ProcessFailed, [this](ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    if (args && SUCCEEDED(args->get_ProcessFailedKind(&kind))) on_process_failed(kind);
  });
  webview_->AddWebResourceRequestedFilter(kLocalFilter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  listen(webview_, &ICoreWebView2::add_WebResourceRequested, [this](ICoreWebView2WebResourceRequestedEventArgs* args) {
    if (args) serve_local(args);
  });
  // The local start page is reached only from itself or by the host's own navigation: a remote
  // page can send neither the view nor one of its frames there.
  listen(webview_, &ICoreWebView2::add_NavigationStarting, [this](ICoreWebView2NavigationStartingEventArgs* args) {
    if (args) on_navigation_starting(args, true);
  });
  listen(webview_, &ICoreWebView2::add_FrameNavigationStarting, [this](ICoreWebView2NavigationStartingEventArgs* args) {
    if (args) on_navigation_starting(args, false);
  });
  // The top document: the off-site bar follows it, and a failed load of the site gets the
  // unreachable-site page.
  listen(webview_, &ICoreWebView2::add_SourceChanged,
         [this](ICoreWebView2SourceChangedEventArgs* args) { on_source_changed(args); });
  listen(webview_, &ICoreWebView2::add_NavigationCompleted, [this](ICoreWebView2NavigationCompletedEventArgs* args) {
    if (args) on_navigation_completed(args);
  });
  // Permission requests of documents of other origins are denied; the site's go to the
  // engine's own prompt. Frames that the binding knows are judged first (attach_frame).
  listen(webview_, &ICoreWebView2::add_PermissionRequested, [this](ICoreWebView2PermissionRequestedEventArgs* args) {
    if (args) on_permission_requested(args, std::nullopt);
  });
  if (!network_) {
    // The system's news of its network comes on a thread of its own. The watch outlives a
    // replaced engine; it ends with the view.
    network_ = std::make_unique<NetworkWatch>([app = &app_, life = std::weak_ptr<bool>(life_), this] {
      app->post([life, this] {
        if (!life.expired()) on_network_changed();
      });
    });
  }
  if (auto wv4 = webview_.as<ICoreWebView2_4>()) {
    listen(wv4, &ICoreWebView2_4::add_DownloadStarting, [this](ICoreWebView2DownloadStartingEventArgs* args) {
      if (args) on_download_starting(args);
    });
    // Messages from frames: each frame reports its own sender.
    listen(wv4, &ICoreWebView2_4::add_FrameCreated,
           [this](ICoreWebView2FrameCreatedEventArgs* args) { attach_frame(args); });
  }
}

void WebView2View::attach_frame(ICoreWebView2FrameCreatedEventArgs* args) {
  ComPtr<ICoreWebView2Frame> frame;
  if (!args || FAILED(args->get_Frame(frame.put())) || !frame) return;
  auto frame2 = frame.as<ICoreWebView2Frame2>();
  if (!frame2) return;  // a runtime without frame messages: frames cannot call at all
  const int key = next_frame_key_++;
  listen(frame2, &ICoreWebView2Frame2::add_WebMessageReceived,
         [this, key](ICoreWebView2WebMessageReceivedEventArgs* a) { on_message(key, a); });
  listen(frame, &ICoreWebView2Frame::add_Destroyed, [this, key](IUnknown*) {
    frames_.erase(key);
    in_flight_.erase(key);
    foreign_frames_.erase(key);
    frame_loading_foreign_.erase(key);
  });
  // Which origin the frame's document is of: every document the frame loads starts with a
  // navigation of its own.
  listen(frame2, &ICoreWebView2Frame2::add_NavigationStarting,
         [this, key](ICoreWebView2NavigationStartingEventArgs* a) { on_frame_navigation_starting(key, a); });
  listen(frame2, &ICoreWebView2Frame2::add_NavigationCompleted,
         [this, key](ICoreWebView2NavigationCompletedEventArgs* a) { on_frame_navigation_completed(key, a); });
  if (auto frame3 = frame.as<ICoreWebView2Frame3>()) {
    listen(frame3, &ICoreWebView2Frame3::add_PermissionRequested,
           [this, key](ICoreWebView2PermissionRequestedEventArgs2* a) {
             if (a) on_permission_requested(a, key);
           });
  }
  // Frames inside this frame, where the runtime reports them.
  if (auto frame7 = frame.as<ICoreWebView2Frame7>()) {
    listen(frame7, &ICoreWebView2Frame7::add_FrameCreated,
           [this](ICoreWebView2FrameCreatedEventArgs* a) { attach_frame(a); });
  }
  frames_.emplace(key, std::move(frame2));
}

}  // namespace deskview::win32
