#include "downloads_gtk.hpp"

#include <fcntl.h>
#include <glib/gi18n-lib.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../downloads.hpp"
#include "../path_ops.hpp"
#include "deskview/platform/glib.hpp"
#include "deskview/url.hpp"
#include "notifications.hpp"
#include "page_documents.hpp"
#include "window_chrome.hpp"

namespace deskview::gtk {
namespace {

using platform::GObjectPtr;

constexpr char kBarKey[] = "deskview-download-bar";
constexpr char kManagerKey[] = "deskview-downloads";
// The bar hides itself this long after the last download ended.
constexpr guint kHideAfterSeconds = 10;
// The engine writes a download's data beside its destination, under the destination's name with
// this suffix, and moves it over the destination when it is complete.
constexpr std::string_view kEngineSuffix = ".wkdownload";
// Progress text is redrawn at most this often, in microseconds.
constexpr gint64 kRedrawInterval = 200 * 1000;
// How many "name (n).ext" alternatives a download tries before it gives up.
constexpr unsigned kMaxAlternatives = 10000;

std::string error_text(int err) { return g_strerror(err); }

// ---- Files ------------------------------------------------------------------------------------

// Moves the complete temporary file to the first free name of "name", "name (1)", ... in
// `folder`. Never replaces an existing file: the kernel refuses a taken name atomically, so two
// downloads of the same name end under two names.
Result<std::string> claim_final_name(const std::string& temporary, const std::string& folder,
                                     const std::string& name) {
  for (unsigned n = 0; n < kMaxAlternatives; ++n) {
    const std::string target = paths::join({folder, downloads::numbered_name(name, n)});
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
      // A file system without no-replace renames: a hard link is just as exclusive.
      if (link(temporary.c_str(), target.c_str()) == 0) {
        unlink(temporary.c_str());
        return target;
      }
      err = errno;
    }
    if (err != EEXIST) return Error{error_text(err)};
  }
  return Error{platform::GCharPtr(g_strdup_printf(_("too many files named %s"), name.c_str())).get()};
}

// Removes the temporaries of downloads that a killed run left behind: only regular files of
// this application's own temporary naming.
void remove_stale_temporaries(const std::string& folder, const std::string& identifier) {
  GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
  if (!dir) return;
  while (const char* entry = g_dir_read_name(dir)) {
    std::string_view name = entry;
    if (name.size() > kEngineSuffix.size() && name.substr(name.size() - kEngineSuffix.size()) == kEngineSuffix)
      name.remove_suffix(kEngineSuffix.size());
    if (!downloads::is_temporary_name(name, identifier)) continue;
    const std::string path = paths::join({folder, entry});
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
  }
  g_dir_close(dir);
}

std::string random_token() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string token;
  for (std::size_t i = 0; i < downloads::kTokenLength; ++i)
    token += kAlphabet[g_random_int_range(0, static_cast<gint32>(sizeof kAlphabet - 1))];
  return token;
}

// ---- The bar ----------------------------------------------------------------------------------

class DownloadBar;

// One download, from its start to its end, and its row in the bar.
class Entry {
 public:
  Entry(App& app, DownloadBar& bar, WebKitDownload* download);
  ~Entry();
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;

  bool running() const { return state_ == State::Running; }

 private:
  enum class State { Running, Done, Failed, Cancelled };

  static gboolean on_decide_destination(WebKitDownload*, const char* suggested, gpointer self);
  static void on_received_data(WebKitDownload*, guint64, gpointer self);
  static void on_failed(WebKitDownload*, GError* error, gpointer self);
  static void on_finished(WebKitDownload*, gpointer self);

  void choose_destination(const char* suggested);
  void finish();
  // Ends the download with `message` in its row; `stop_engine` when the engine still runs it.
  void fail(std::string message, bool stop_engine = false);
  void remove_temporary();
  void redraw();

  App& app_;
  DownloadBar& bar_;
  GObjectPtr<WebKitDownload> download_;
  State state_ = State::Running;
  std::string folder_, name_, temporary_, saved_;
  std::string error_;  // set before the engine is told to stop, so that the message is ours
  gint64 last_redraw_ = 0;

  GtkWidget* row_ = nullptr;
  GtkLabel* name_label_ = nullptr;
  GtkLabel* status_label_ = nullptr;
  GtkProgressBar* progress_ = nullptr;
  GtkButton* action_ = nullptr;
};

// The strip of downloads at the foot of a window. Owned by its view.
class DownloadBar {
 public:
  DownloadBar(App& app, WebKitWebView* view) : app_(app), view_(view) {
    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_name(box_, "deskview-download-bar");
    atk_object_set_role(gtk_widget_get_accessible(box_), ATK_ROLE_PANEL);
    atk_object_set_name(gtk_widget_get_accessible(box_), _("Downloads"));
    gtk_widget_set_no_show_all(box_, TRUE);
    if (WindowChrome* chrome = window_chrome(view)) {
      gtk_box_pack_start(chrome->bottom, box_, FALSE, FALSE, 0);
    } else {
      g_object_ref_sink(box_);
      floating_ = true;
    }
  }
  ~DownloadBar() {
    if (hide_timer_) g_source_remove(hide_timer_);
    entries_.clear();
    if (floating_) g_object_unref(box_);
  }

  static DownloadBar& of(App& app, WebKitWebView* view) {
    if (auto* bar = static_cast<DownloadBar*>(g_object_get_data(G_OBJECT(view), kBarKey))) return *bar;
    auto* bar = new DownloadBar(app, view);  // owned by the view from here on
    g_object_set_data_full(G_OBJECT(view), kBarKey, bar, [](gpointer p) { delete static_cast<DownloadBar*>(p); });
    return *bar;
  }

  Entry& add(WebKitDownload* download) {
    entries_.push_back(std::make_unique<Entry>(app_, *this, download));
    return *entries_.back();
  }

  void add_row(GtkWidget* row) {
    gtk_box_pack_start(GTK_BOX(box_), row, FALSE, FALSE, 0);
    gtk_widget_show_all(row);
    show();
  }

  // A download ended: the bar hides itself a while after the last one.
  void ended() {
    for (const auto& e : entries_)
      if (e->running()) return;
    if (hide_timer_) g_source_remove(hide_timer_);
    hide_timer_ = g_timeout_add_seconds(kHideAfterSeconds, hide_later, this);
  }

  WebKitWebView* view() const { return view_; }
  GtkWindow* window() const {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view_));
    return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  }

 private:
  void show() {
    if (hide_timer_) g_source_remove(hide_timer_);
    hide_timer_ = 0;
    gtk_widget_show(box_);
  }

  static gboolean hide_later(gpointer self) {
    auto* bar = static_cast<DownloadBar*>(self);
    bar->hide_timer_ = 0;
    gtk_widget_hide(bar->box_);
    // Rows of ended downloads go with the bar; the next download starts a fresh one.
    bar->entries_.remove_if([](const std::unique_ptr<Entry>& e) { return !e->running(); });
    return G_SOURCE_REMOVE;
  }

  App& app_;
  WebKitWebView* view_;
  GtkWidget* box_ = nullptr;
  bool floating_ = false;
  guint hide_timer_ = 0;
  std::list<std::unique_ptr<Entry>> entries_;
};

Entry::Entry(App& app, DownloadBar& bar, WebKitDownload* download)
    : app_(app), bar_(bar), download_(GObjectPtr<WebKitDownload>::ref(download)) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), this);
  g_signal_connect(download, "received-data", G_CALLBACK(on_received_data), this);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), this);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), this);
}

Entry::~Entry() {
  g_signal_handlers_disconnect_by_data(download_.get(), this);
  if (state_ == State::Running) {
    webkit_download_cancel(download_.get());
    remove_temporary();
  }
  if (row_) gtk_widget_destroy(row_);
}

gboolean Entry::on_decide_destination(WebKitDownload*, const char* suggested, gpointer self) {
  static_cast<Entry*>(self)->choose_destination(suggested);
  return TRUE;
}

void Entry::choose_destination(const char* suggested) {
  name_ = downloads::safe_file_name(suggested ? suggested : "");

  row_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_name(row_, "deskview-download");
  g_object_set(row_, "margin", 4, nullptr);
  name_label_ = GTK_LABEL(gtk_label_new(name_.c_str()));
  gtk_label_set_ellipsize(name_label_, PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_max_width_chars(name_label_, 40);
  status_label_ = GTK_LABEL(gtk_label_new(""));
  gtk_label_set_ellipsize(status_label_, PANGO_ELLIPSIZE_END);
  progress_ = GTK_PROGRESS_BAR(gtk_progress_bar_new());
  gtk_widget_set_valign(GTK_WIDGET(progress_), GTK_ALIGN_CENTER);
  gtk_widget_set_size_request(GTK_WIDGET(progress_), 120, -1);
  // Its value is the share received so far (the toolkit exposes the fraction).
  atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(progress_)),
                      platform::GCharPtr(g_strdup_printf(_("Progress of %s"), name_.c_str())).get());
  action_ = GTK_BUTTON(gtk_button_new_with_label(_("Cancel")));
  g_signal_connect(action_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     auto* e = static_cast<Entry*>(self);
                     g_debug("download bar: %s pressed", gtk_button_get_label(e->action_));
                     if (e->state_ == State::Running) {
                       e->error_ = _("Cancelled");
                       webkit_download_cancel(e->download_.get());
                     } else if (e->state_ == State::Done && e->app_.config().reveal_file) {
                       e->app_.config().reveal_file(e->app_, e->saved_);
                     }
                   }),
                   this);
  gtk_box_pack_start(GTK_BOX(row_), GTK_WIDGET(name_label_), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row_), GTK_WIDGET(progress_), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row_), GTK_WIDGET(status_label_), TRUE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(row_), GTK_WIDGET(action_), FALSE, FALSE, 0);
  gtk_label_set_xalign(status_label_, 0);
  bar_.add_row(row_);

  auto folder = downloads::download_folder(paths::process_directory_env(app_.config().identifier));
  if (!folder) return fail(folder.error().message, true);
  folder_ = *folder;
  if (g_mkdir_with_parents(folder_.c_str(), 0755) != 0) {
    const int err = errno;
    return fail(platform::GCharPtr(g_strdup_printf(_("Cannot create the folder %s: %s"), folder_.c_str(), error_text(err).c_str())).get(), true);
  }
  if (g_access(folder_.c_str(), W_OK) != 0) {
    const int err = errno;
    return fail(platform::GCharPtr(g_strdup_printf(_("Cannot save to %s: %s"), folder_.c_str(), error_text(err).c_str())).get(), true);
  }
  temporary_ = paths::join({folder_, downloads::temporary_name(app_.config().identifier, random_token())});
  // The engine creates the temporary file exclusively; the final name is claimed when the data
  // is complete (claim_final_name).
  webkit_download_set_allow_overwrite(download_.get(), FALSE);
  webkit_download_set_destination(download_.get(), temporary_.c_str());
  redraw();
}

void Entry::on_received_data(WebKitDownload*, guint64, gpointer self) {
  auto* e = static_cast<Entry*>(self);
  const gint64 now = g_get_monotonic_time();
  if (now - e->last_redraw_ < kRedrawInterval) return;
  e->last_redraw_ = now;
  e->redraw();
}

void Entry::on_failed(WebKitDownload*, GError* error, gpointer self) {
  auto* e = static_cast<Entry*>(self);
  if (e->state_ != State::Running) return;
  std::string message = e->error_;
  if (message.empty()) {
    message = g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)
                  ? _("Cancelled")
                  : platform::GCharPtr(g_strdup_printf(_("Failed: %s"), error && error->message ? error->message : _("unknown error"))).get();
  }
  e->fail(std::move(message));
}

void Entry::on_finished(WebKitDownload*, gpointer self) {
  auto* e = static_cast<Entry*>(self);
  // "finished" follows "failed" as well.
  if (e->state_ == State::Running) e->finish();
}

void Entry::finish() {
  auto saved = claim_final_name(temporary_, folder_, name_);
  if (!saved) return fail(platform::GCharPtr(g_strdup_printf(_("Cannot save %s: %s"), name_.c_str(), saved.error().message.c_str())).get());
  state_ = State::Done;
  saved_ = *saved;
  temporary_.clear();
  const std::string shown = paths::basename(saved_);
  gtk_label_set_text(name_label_, shown.c_str());
  const std::string status = platform::GCharPtr(g_strdup_printf(_("Saved to %s"), folder_.c_str())).get();
  gtk_label_set_text(status_label_, status.c_str());
  gtk_widget_hide(GTK_WIDGET(progress_));
  if (app_.config().reveal_file) {
    gtk_button_set_label(action_, _("Show in folder"));
  } else {
    gtk_widget_hide(GTK_WIDGET(action_));
  }
  GtkWindow* window = bar_.window();
  if (window && !gtk_window_is_active(window)) {
    notify_desktop(app_, bar_.view(), _("Download complete"),
                   platform::GCharPtr(g_strdup_printf(_("%s was saved to %s"), shown.c_str(), folder_.c_str())).get());
  }
  bar_.ended();
}

void Entry::fail(std::string message, bool stop_engine) {
  if (state_ != State::Running) return;
  state_ = message == _("Cancelled") ? State::Cancelled : State::Failed;
  g_debug("download of %s ended: %s", name_.c_str(), message.c_str());
  // Our own handlers no longer listen; the engine is stopped unless it is the one that ended.
  g_signal_handlers_disconnect_by_data(download_.get(), this);
  if (stop_engine) webkit_download_cancel(download_.get());
  remove_temporary();
  if (status_label_) {
    gtk_label_set_text(status_label_, message.c_str());
    gtk_widget_set_tooltip_text(GTK_WIDGET(status_label_), message.c_str());
    gtk_widget_hide(GTK_WIDGET(progress_));
    gtk_widget_hide(GTK_WIDGET(action_));
  }
  bar_.ended();
}

void Entry::remove_temporary() {
  if (temporary_.empty()) return;
  g_unlink(temporary_.c_str());
  g_unlink((temporary_ + std::string(kEngineSuffix)).c_str());
  temporary_.clear();
}

void Entry::redraw() {
  if (!status_label_) return;
  const guint64 received = webkit_download_get_received_data_length(download_.get());
  WebKitURIResponse* response = webkit_download_get_response(download_.get());
  const guint64 total = response ? webkit_uri_response_get_content_length(response) : 0;
  std::string text = downloads::format_size(received);
  if (total > 0) {
    // TRANSLATORS: a download's progress: "1.2 MB of 3.4 MB".
    text = platform::GCharPtr(g_strdup_printf(_("%s of %s"), text.c_str(), downloads::format_size(total).c_str())).get();
    gtk_progress_bar_set_fraction(progress_, static_cast<double>(received) / static_cast<double>(total));
  } else {
    gtk_progress_bar_pulse(progress_);
  }
  gtk_label_set_text(status_label_, text.c_str());
}

// ---- Judging a download by the document that started it ----------------------------------------

constexpr char kViewStateKey[] = "deskview-view-downloads";
// How many recent navigations keep their referrer for the responses that follow them.
constexpr std::size_t kRememberedNavigations = 32;

// The referrers of a view's recent navigations.
struct ViewState {
  std::list<std::pair<std::string, std::string>> referrers;  // address -> referrer, newest first

  std::string referrer_of(const std::string& address) const {
    for (const auto& [a, r] : referrers)
      if (a == address) return r;
    return {};
  }
};

ViewState& view_state(WebKitWebView* view) {
  auto* state = static_cast<ViewState*>(g_object_get_data(G_OBJECT(view), kViewStateKey));
  if (!state) {
    state = new ViewState();  // owned by the view from here on
    g_object_set_data_full(G_OBJECT(view), kViewStateKey, state, [](gpointer p) { delete static_cast<ViewState*>(p); });
  }
  return *state;
}

struct Manager {
  App* app;
  // Downloads the response policy let through, by address, until the engine starts them.
  std::vector<std::string> approved;
};

bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  if (!headers) return false;
  const char* disposition = soup_message_headers_get_one(headers, "Content-Disposition");
  return disposition && g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
}

std::string request_address(WebKitURIRequest* request) {
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// Navigations: the referrer of each, for the response that may follow. Responses that would
// become downloads are judged by the rules of downloads::may_download before anything starts.
gboolean judge_navigation(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* manager = static_cast<Manager*>(data);
  const std::optional<Origin>& site = manager->app->config().site_origin;
  ViewState& state = view_state(view);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
    state.referrers.emplace_front(request_address(request), referrer ? referrer : "");
    if (state.referrers.size() > kRememberedNavigations) state.referrers.pop_back();
    return FALSE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  const bool top = webkit_response_policy_decision_is_main_frame_main_resource(response_decision);
  const std::string address = request_address(webkit_response_policy_decision_get_request(response_decision));

  WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
  if (!is_attachment(response) && webkit_response_policy_decision_is_mime_type_supported(response_decision))
    return FALSE;
  downloads::Start start;
  start.by = top ? downloads::Start::By::TopResponse : downloads::Start::By::FrameResponse;
  start.address = address;
  start.top_document = page_documents(view).top;
  start.referrer = state.referrer_of(address);
  start.foreign_frames = page_documents(view).foreign_frames;
  if (!downloads::may_download(start, site)) {
    g_debug("refused a download of %s", address.c_str());
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  manager->approved.push_back(address);
  // A download the engine never started is forgotten in time.
  if (manager->approved.size() > kRememberedNavigations) manager->approved.erase(manager->approved.begin());
  webkit_policy_decision_download(decision);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* manager = static_cast<Manager*>(data);
  App& app = *manager->app;
  WebKitWebView* view = webkit_download_get_web_view(download);
  const std::string address = request_address(webkit_download_get_request(download));
  bool allowed = false;
  if (auto it = std::find(manager->approved.begin(), manager->approved.end(), address);
      it != manager->approved.end()) {
    manager->approved.erase(it);
    allowed = view != nullptr;
  } else if (view) {
    downloads::Start start;
    start.by = downloads::Start::By::Link;
    start.address = address;
    start.top_document = page_documents(view).top;
    start.foreign_frames = page_documents(view).foreign_frames;
    allowed = downloads::may_download(start, app.config().site_origin);
  }
  if (!allowed) {
    g_debug("refused a download of %s", address.c_str());
    webkit_download_cancel(download);
    return;
  }
  DownloadBar::of(app, view).add(download);
}

}  // namespace

void install_downloads(App& app, WebKitWebContext* context) {
  auto folder = downloads::download_folder(paths::process_directory_env(app.config().identifier));
  if (folder) remove_stale_temporaries(*folder, app.config().identifier);
  auto* manager = new Manager{&app, {}};  // owned by the context from here on
  g_object_set_data_full(G_OBJECT(context), kManagerKey, manager, [](gpointer p) { delete static_cast<Manager*>(p); });
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), manager);
}

void watch_view_downloads(App& app, WebKitWebView* view) {
  auto* manager = static_cast<Manager*>(
      g_object_get_data(G_OBJECT(webkit_web_view_get_context(view)), kManagerKey));
  track_page_documents(view, app.config().site_origin);
  if (manager) g_signal_connect(view, "decide-policy", G_CALLBACK(judge_navigation), manager);
}

}  // namespace deskview::gtk
