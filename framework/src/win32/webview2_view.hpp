// The view on the engine vendor's SDK: the controller that fills a frame's client area, and what
// the window adds to the engine's own browsing. Its parts live one feature to a file:
//
//   webview2_engine.cpp      the environment, the controller, settings and document-start scripts
//   webview2_events.cpp      the engine's events, wired to the parts below
//   webview2_bridge.cpp      the page bridge: the relay's calls, their admission and answers
//   webview2_navigation.cpp  the navigation rules
//   webview2_unreachable.cpp the page for a site that cannot be reached, and its retries
//   webview2_offsite.cpp     the off-site bar
//   webview2_refusals.cpp    the download and permission refusals
//   webview2_local.cpp       the local start page
//   webview2_recovery.cpp    recovery from failed engine processes
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../engine_settings.hpp"
#include "../unreachable_page.hpp"
#include "browsing_win32.hpp"
#include "com_object.hpp"
#include "deskview/app.hpp"
#include "deskview/platform/win32.hpp"
#include "engine.hpp"
#include "webview2_uuids.h"

namespace deskview::win32 {

using platform::ComPtr;

// The local address: requests for this origin never reach the network; the start page's asset
// table answers them.
inline constexpr char kLocalOrigin[] = "https://deskview.localhost";

// Whether `uri` is an address of the local start page.
bool is_local_address(std::string_view uri);
std::string hresult_text(HRESULT hr);

class WebView2View final : public View {
 public:
  WebView2View(App& app, HMODULE loader, HWND parent, const WindowSpec& spec, std::vector<InitScript> scripts)
      : app_(app), loader_(loader), parent_(parent), label_(spec.label), url_(spec.url), scripts_(std::move(scripts)) {}
  ~WebView2View() override;

  // Creates the environment and the controller and starts loading; returns once the view exists
  // and loads, or with the reason it could not be made. Completions arrive through the thread's
  // message queue, which is pumped meanwhile.
  Result<void> create();

  // View
  void set_bounds(const RECT& bounds) override;
  void set_visible(bool visible) override;
  void parent_moved() override;
  void focus() override;
  void theme_changed() override;
  std::string url() const override;
  void deliver_event(const std::string& json_text) override;

 private:
  enum class State { Creating, Ready, Failed };

  // A recovery from a failed engine process: at once after a first failure, then at most once
  // per interval, so that a page or an engine that always fails again is not restarted in a
  // tight loop. One recovery of a kind is booked at a time.
  struct Recovery {
    engine::ReloadThrottle throttle;
    UINT_PTR timer = 0;
  };

  // Creation (webview2_engine.cpp).
  void fail(std::string why);
  void start();
  void create_controller();
  void set_up_view();
  void apply_settings();
  void apply_color_scheme();
  void add_scripts();

  // Event wiring (webview2_events.cpp).
  template <class Source, class Add, class F>
  void listen(const ComPtr<Source>& source, Add add, F fn);
  void connect_handlers();
  void attach_frame(ICoreWebView2FrameCreatedEventArgs* args);

  // The page bridge (webview2_bridge.cpp).
  void on_message(int sender, ICoreWebView2WebMessageReceivedEventArgs* args);
  void post_to(int sender, const std::string& text);

  // Navigation (webview2_navigation.cpp).
  void navigate();
  void on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args, bool top);
  void on_frame_navigation_starting(int key, ICoreWebView2NavigationStartingEventArgs* args);
  void on_frame_navigation_completed(int key, ICoreWebView2NavigationCompletedEventArgs* args);
  void on_source_changed(ICoreWebView2SourceChangedEventArgs* args);

  // The unreachable-site page (webview2_unreachable.cpp).
  void on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  void show_unreachable(const std::string& failed_uri, browsing::Unreachable why);
  void load_again(const std::string& failed_uri);
  void on_network_changed();
  std::string top_document() const;

  // The off-site bar (webview2_offsite.cpp).
  void update_bar();
  void apply_layout();
  void back_to_site();

  // Refusals (webview2_refusals.cpp).
  bool foreign_frames() const;
  void on_download_starting(ICoreWebView2DownloadStartingEventArgs* args);
  void on_permission_requested(ICoreWebView2PermissionRequestedEventArgs* args, std::optional<int> frame);

  // The local start page (webview2_local.cpp).
  void serve_local(ICoreWebView2WebResourceRequestedEventArgs* args);

  // Recovery (webview2_recovery.cpp).
  void on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  void schedule(Recovery& recovery);
  void recover(Recovery& recovery);
  static std::map<UINT_PTR, std::pair<WebView2View*, Recovery*>>& timers();
  static void CALLBACK on_recovery_timer(HWND, UINT, UINT_PTR id, DWORD);
  void cancel(Recovery& recovery);
  void recreate();
  void close_controller();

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
  // A navigation as it started: the address it asks for, and the document that asked for it as
  // the engine's request names it (its Referer header; empty when it names none).
  struct Navigation {
    std::string uri;
    std::string referrer;
  };
  // The top-level navigations since the top document committed, redirects included.
  std::vector<Navigation> uncommitted_;
  // Frames by key: whether the frame's document is of another origin than the site's. A document
  // of another origin counts from its navigation's start, one of the site's only once it has
  // committed: a navigation that turns into a download commits nothing, and the frame keeps the
  // document it had.
  std::map<int, bool> foreign_frames_;
  // By frame key: whether the document that the frame's latest navigation asks for is foreign.
  std::map<int, bool> frame_loading_foreign_;
  // The frames' navigations since the top document committed, redirects included.
  std::vector<Navigation> frame_navigations_;
  // The unreachable-site page's course, and the timer of its next try.
  ThreadTimer unreachable_timer_;
  browsing::UnreachableState unreachable_{{
      [this](browsing::RetryBackoff::Duration wait) {
        unreachable_timer_.start(wait, [this] { unreachable_.retry(browsing::UnreachableState::Cause::Timer); });
      },
      [this] { unreachable_timer_.cancel(); },
      [this](const std::string& failed_uri, browsing::UnreachableState::Cause) { load_again(failed_uri); },
  }};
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

}  // namespace deskview::win32
