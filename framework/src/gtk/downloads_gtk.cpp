#include "downloads_gtk.hpp"

#include <fcntl.h>
#include <sys/file.h>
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

#include "../download_files.hpp"
#include "../downloads.hpp"
#include "../path_ops.hpp"
#include "deskview/platform/glib.hpp"
#include "deskview/platform/owner.hpp"
#include "deskview/url.hpp"
#include "notifications.hpp"
#include "page_documents.hpp"
#include "window_chrome.hpp"

namespace deskview::gtk {
namespace {

using downloads::FolderHolds;
using downloads::kEngineSuffix;
using platform::GObjectPtr;

constexpr char kBarKey[] = "deskview-download-bar";
constexpr char kManagerKey[] = "deskview-downloads";
// The bar hides itself this long after the last download ended.
constexpr guint kHideAfterSeconds = 10;
// Progress text is redrawn at most this often, in microseconds.
constexpr gint64 kRedrawInterval = 200 * 1000;

std::string error_text(int err) { return g_strerror(err); }

// ---- Texts ------------------------------------------------------------------------------------
// Everything the bar and the notification say, in one place.
// The constants are marked for the catalog and translated where they are used (_()).
namespace text {
constexpr char kCancel[] = N_("Cancel");
constexpr char kShowInFolder[] = N_("Show in folder");
constexpr char kCancelled[] = N_("Cancelled");
constexpr char kDownloadComplete[] = N_("Download complete");
constexpr char kUnknownError[] = N_("unknown error");
// A translated pattern with its values filled in.
template <typename... Values>
std::string printf_text(const char* pattern, const Values&... values) {
  platform::GCharPtr s(g_strdup_printf(pattern, values.c_str()...));
  return s.get();
}
std::string failed(const std::string& why) { return printf_text(_("Failed: %s"), why); }
std::string cut_short(guint64 received, guint64 announced) {
  return printf_text(_("Failed: only %s of %s arrived"), downloads::format_size(received), downloads::format_size(announced));
}
std::string cannot_create_folder(const std::string& folder, const std::string& why) {
  return printf_text(_("Cannot create the folder %s: %s"), folder, why);
}
std::string cannot_save_to(const std::string& folder, const std::string& why) {
  return printf_text(_("Cannot save to %s: %s"), folder, why);
}
std::string cannot_save(const std::string& name, const std::string& why) { return printf_text(_("Cannot save %s: %s"), name, why); }
std::string saved_to(const std::string& folder) { return printf_text(_("Saved to %s"), folder); }
std::string was_saved_to(const std::string& name, const std::string& folder) {
  return printf_text(_("%s was saved to %s"), name, folder);
}
std::string too_many(const std::string& name) { return printf_text(_("too many files named %s"), name); }
// TRANSLATORS: a download's progress: "1.2 MB of 3.4 MB".
std::string progress(const std::string& received, const std::string& total) { return printf_text(_("%s of %s"), received, total); }
}  // namespace text

// ---- Files ------------------------------------------------------------------------------------

// Whether a response's body comes in a content coding (compressed): its announced length is
// then not the length of the data saved.
bool content_coded(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  const char* coding = headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
  return coding && g_ascii_strcasecmp(coding, "identity") != 0;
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
  Entry(App& app, DownloadBar& bar, FolderHolds& holds, WebKitDownload* download);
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
  FolderHolds& holds_;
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

// The strip of downloads at the foot of a window, newest first. Owned by its view. It grows to
// kVisibleRows rows and scrolls beyond: however many downloads there are, it takes only that
// much room from the page, and the window never grows for it.
constexpr int kVisibleRows = 3;

class DownloadBar {
 public:
  DownloadBar(App& app, WebKitWebView* view) : app_(app), view_(view) {
    box_ = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_widget_set_name(box_, "deskview-download-bar");
    atk_object_set_role(gtk_widget_get_accessible(box_), ATK_ROLE_PANEL);
    atk_object_set_name(gtk_widget_get_accessible(box_), _("Downloads"));
    gtk_widget_set_no_show_all(box_, TRUE);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(box_), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(box_), TRUE);
    rows_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(box_), rows_);
    gtk_widget_show(rows_);
    if (WindowChrome* chrome = window_chrome(view)) {
      gtk_box_pack_start(chrome->bottom, box_, FALSE, FALSE, 0);
    } else {
      g_object_ref_sink(box_);
      floating_ = true;
    }
  }
  ~DownloadBar() {
    entries_.clear();
    if (floating_) g_object_unref(box_);
  }

  static DownloadBar& of(App& app, WebKitWebView* view) {
    if (auto* bar = static_cast<DownloadBar*>(g_object_get_data(G_OBJECT(view), kBarKey))) return *bar;
    auto* bar = new DownloadBar(app, view);  // owned by the view from here on
    g_object_set_data_full(G_OBJECT(view), kBarKey, bar, [](gpointer p) { delete static_cast<DownloadBar*>(p); });
    return *bar;
  }

  Entry& add(FolderHolds& holds, WebKitDownload* download) {
    entries_.push_back(std::make_unique<Entry>(app_, *this, holds, download));
    return *entries_.back();
  }

  void add_row(GtkWidget* row) {
    gtk_box_pack_start(GTK_BOX(rows_), row, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(rows_), row, 0);
    gtk_widget_show_all(row);
    int row_height = 0;
    gtk_widget_get_preferred_height(row, nullptr, &row_height);
    // The height of a row includes its margins.
    if (row_height > 0) gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(box_), kVisibleRows * row_height);
    gtk_adjustment_set_value(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(box_)), 0);
    show();
  }

  // A download ended: the bar hides itself a while after the last one.
  void ended() {
    for (const auto& e : entries_)
      if (e->running()) return;
    hide_timer_ = platform::SourceId(g_timeout_add_seconds(kHideAfterSeconds, hide_later, this));
  }

  WebKitWebView* view() const { return view_; }
  GtkWindow* window() const {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view_));
    return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  }

 private:
  void show() {
    hide_timer_.reset();
    gtk_widget_show(box_);
  }

  static gboolean hide_later(gpointer self) {
    auto* bar = static_cast<DownloadBar*>(self);
    (void)bar->hide_timer_.release();  // removed by GLib on return
    gtk_widget_hide(bar->box_);
    // Rows of ended downloads go with the bar; the next download starts a fresh one.
    bar->entries_.remove_if([](const std::unique_ptr<Entry>& e) { return !e->running(); });
    return G_SOURCE_REMOVE;
  }

  App& app_;
  WebKitWebView* view_;
  GtkWidget* box_ = nullptr;
  GtkWidget* rows_ = nullptr;
  bool floating_ = false;
  platform::SourceId hide_timer_;
  std::list<std::unique_ptr<Entry>> entries_;
};

Entry::Entry(App& app, DownloadBar& bar, FolderHolds& holds, WebKitDownload* download)
    : app_(app), bar_(bar), holds_(holds), download_(GObjectPtr<WebKitDownload>::ref(download)) {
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
  atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(progress_)), text::printf_text(_("Progress of %s"), name_).c_str());
  action_ = GTK_BUTTON(gtk_button_new_with_label(_(text::kCancel)));
  g_signal_connect(action_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     auto* e = static_cast<Entry*>(self);
                     g_debug("download bar: %s pressed", gtk_button_get_label(e->action_));
                     if (e->state_ == State::Running) {
                       e->error_ = _(text::kCancelled);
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
    return fail(text::cannot_create_folder(folder_, error_text(err)), true);
  }
  if (g_access(folder_.c_str(), W_OK) != 0) {
    const int err = errno;
    return fail(text::cannot_save_to(folder_, error_text(err)), true);
  }
  if (const int err = holds_.hold(folder_))
    g_debug("cannot lock %s: %s", folder_.c_str(), error_text(err).c_str());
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
                  ? std::string(_(text::kCancelled))
                  : text::failed(error && error->message ? error->message : _(text::kUnknownError));
  }
  e->fail(std::move(message));
}

void Entry::on_finished(WebKitDownload*, gpointer self) {
  auto* e = static_cast<Entry*>(self);
  // "finished" follows "failed" as well.
  if (e->state_ == State::Running) e->finish();
}

void Entry::finish() {
  // The engine ends a download well when the server closes the connection, even before the
  // length it announced: such a file is cut short, never saved.
  WebKitURIResponse* response = webkit_download_get_response(download_.get());
  const guint64 received = webkit_download_get_received_data_length(download_.get());
  const guint64 announced = response ? webkit_uri_response_get_content_length(response) : 0;
  if (!downloads::body_complete(received, announced, content_coded(response)))
    return fail(text::cut_short(received, announced));
  int err = 0;
  auto saved = downloads::claim_final_name(temporary_, folder_, name_, err);
  if (!saved) return fail(text::cannot_save(name_, err == EEXIST ? text::too_many(name_) : error_text(err)));
  state_ = State::Done;
  saved_ = *saved;
  temporary_.clear();
  const std::string shown = paths::basename(saved_);
  gtk_label_set_text(name_label_, shown.c_str());
  const std::string status = text::saved_to(folder_);
  gtk_label_set_text(status_label_, status.c_str());
  gtk_widget_hide(GTK_WIDGET(progress_));
  if (app_.config().reveal_file) {
    gtk_button_set_label(action_, _(text::kShowInFolder));
  } else {
    gtk_widget_hide(GTK_WIDGET(action_));
  }
  GtkWindow* window = bar_.window();
  if (window && !gtk_window_is_active(window)) {
    notify_desktop(app_, bar_.view(), _(text::kDownloadComplete), text::was_saved_to(shown, folder_));
  }
  bar_.ended();
}

void Entry::fail(std::string message, bool stop_engine) {
  if (state_ != State::Running) return;
  state_ = message == _(text::kCancelled) ? State::Cancelled : State::Failed;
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
  std::string status = downloads::format_size(received);
  if (total > 0) {
    status = text::progress(status, downloads::format_size(total));
    gtk_progress_bar_set_fraction(progress_, static_cast<double>(received) / static_cast<double>(total));
  } else {
    gtk_progress_bar_pulse(progress_);
  }
  gtk_label_set_text(status_label_, status.c_str());
}

// ---- Judging a download by the document that started it ----------------------------------------

// How many approved responses are remembered until the engine starts their downloads.
constexpr std::size_t kRememberedApprovals = 32;

struct Manager {
  App* app;
  FolderHolds holds;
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

// The engine's record of the document that asked for a request: its Referer. The engine sets it
// from the asking document's own address; a page can have it left out, never name another
// origin (see downloads::may_download).
std::string referrer_of(WebKitURIRequest* request) {
  SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr;
  const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  return referrer ? referrer : "";
}

// Responses that would become downloads are judged by the rules of downloads::may_download
// before anything starts.
gboolean judge_navigation(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* manager = static_cast<Manager*>(data);
  const std::optional<Origin>& site = manager->app->config().site_origin;
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  const bool top = webkit_response_policy_decision_is_main_frame_main_resource(response_decision);
  WebKitURIRequest* request = webkit_response_policy_decision_get_request(response_decision);
  const std::string address = request_address(request);

  WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
  if (!is_attachment(response) && webkit_response_policy_decision_is_mime_type_supported(response_decision))
    return FALSE;
  downloads::Start start;
  start.by = top ? downloads::Start::By::TopResponse : downloads::Start::By::FrameResponse;
  start.address = address;
  start.top_document = page_documents(view).top;
  start.referrer = referrer_of(request);
  start.foreign_frames = page_documents(view).foreign_frames;
  if (!downloads::may_download(start, site)) {
    g_debug("refused a download of %s (asked for by %s)", address.c_str(),
            start.referrer.empty() ? "an unknown document" : start.referrer.c_str());
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  manager->approved.push_back(address);
  // A download the engine never started is forgotten in time.
  if (manager->approved.size() > kRememberedApprovals) manager->approved.erase(manager->approved.begin());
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
  DownloadBar::of(app, view).add(manager->holds, download);
}

}  // namespace

void install_downloads(App& app, WebKitWebContext* context) {
  auto* manager = new Manager{&app, {}, {}};  // owned by the context from here on
  auto folder = downloads::download_folder(paths::process_directory_env(app.config().identifier));
  if (folder && manager->holds.clean_and_hold(*folder, app.config().identifier) == FolderHolds::Cleaned::HeldByAnother)
    g_debug("another instance holds %s: its temporaries stay", folder->c_str());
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
