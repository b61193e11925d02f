#include "downloads_gtk.hpp"

#include <glib/gi18n-lib.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
#include "download_bar.hpp"
#include "notifications.hpp"
#include "page_documents.hpp"

namespace deskview::gtk {
namespace {

using downloads::FolderHolds;
using downloads::kEngineSuffix;
using platform::GObjectPtr;

struct Manager;
constexpr platform::ObjectDataKey<Manager> kManagerKey{"deskview-downloads"};
// Progress text is redrawn at most this often, in microseconds.
constexpr gint64 kRedrawInterval = 200 * 1000;

// ---- Texts ------------------------------------------------------------------------------------
// Everything the bar and the notification say of a download, in one place. A failure says in
// the user's language why, in a few words; what the engine or the system said goes to the debug
// log. The constants are marked for the catalog and translated where they are used (_()).
namespace text {
constexpr char kCancelled[] = N_("Cancelled");
constexpr char kDownloadComplete[] = N_("Download complete");
// TRANSLATORS: the reasons a download failed, after "Failed: ".
constexpr char kConnectionLost[] = N_("the connection was lost");
constexpr char kDiskFull[] = N_("the disk is full");
constexpr char kReadOnly[] = N_("the folder is read-only");
constexpr char kNoPermission[] = N_("no permission to write there");
constexpr char kNotWritten[] = N_("the file could not be written");
constexpr char kStopped[] = N_("the download stopped");
constexpr char kUnchecked[] = N_("the file could not be checked to be complete");
constexpr char kUnreadable[] = N_("the server sent data that cannot be read");
constexpr char kNoFolder[] = N_("there is no download folder");
// A translated pattern with its values filled in.
template <typename... Values>
std::string printf_text(const char* pattern, const Values&... values) {
  platform::GCharPtr s(g_strdup_printf(pattern, values.c_str()...));
  return s.get();
}
std::string failed(const char* why) { return printf_text(_("Failed: %s"), std::string(_(why))); }
std::string cut_short(guint64 received, guint64 announced) {
  return printf_text(_("Failed: only %s of %s arrived"), downloads::format_size(received),
                     downloads::format_size(announced));
}
std::string cannot_create_folder(const std::string& folder, const char* why) {
  return printf_text(_("Cannot create the folder %s: %s"), folder, std::string(_(why)));
}
std::string cannot_save_to(const std::string& folder, const char* why) {
  return printf_text(_("Cannot save to %s: %s"), folder, std::string(_(why)));
}
std::string cannot_save(const std::string& name, const std::string& why) {
  return printf_text(_("Cannot save %s: %s"), name, why);
}
// TRANSLATORS: a saved download's row: the folder is the user's download folder.
std::string saved_to_downloads() { return _("Saved to the Downloads folder"); }
std::string was_saved_to(const std::string& name, const std::string& folder) {
  return printf_text(_("%s was saved to %s"), name, folder);
}
std::string too_many(const std::string& name) { return printf_text(_("too many files named %s"), name); }
std::string progress(const std::string& received, const std::string& total) {
  // TRANSLATORS: a download's progress: "1.2 MB of 3.4 MB".
  return printf_text(_("%s of %s"), received, total);
}

// The reason for a system error, in a few words.
const char* reason(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT: return kDiskFull;
    case EROFS: return kReadOnly;
    case EACCES:
    case EPERM: return kNoPermission;
    default: return kNotWritten;
  }
}
}  // namespace text

// ---- Files ------------------------------------------------------------------------------------

std::string header(WebKitURIResponse* response, const char* name) {
  SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  const char* value = headers ? soup_message_headers_get_list(headers, name) : nullptr;
  return value ? value : "";
}

std::string random_token() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string token;
  for (std::size_t i = 0; i < downloads::kTokenLength; ++i)
    token += kAlphabet[g_random_int_range(0, static_cast<gint32>(sizeof kAlphabet - 1))];
  return token;
}

// Whether the disk that holds `folder` has no room left.
bool disk_full(const std::string& folder) {
  struct statvfs st {};
  return !folder.empty() && statvfs(folder.c_str(), &st) == 0 && st.f_bavail == 0;
}

// The last part of an address's path: what a row is called until the engine names the file.
std::string name_from_address(const std::string& address) {
  if (address.rfind("http://", 0) != 0 && address.rfind("https://", 0) != 0) return downloads::kFallbackName;
  std::string path = address.substr(0, address.find_first_of("?#"));
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos) path = path.substr(slash + 1);
  platform::GCharPtr unescaped(g_uri_unescape_string(path.c_str(), nullptr));
  return downloads::safe_file_name(unescaped ? unescaped.get() : path);
}

// ---- One download's life ----------------------------------------------------------------------

// One download, from its start to its end, shown in its row, which keeps it alive.
class Entry : public DownloadRow::Life {
 public:
  Entry(App& app, DownloadBar& bar, DownloadRow& row, FolderHolds& holds, WebKitDownload* download);
  ~Entry() override;
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;

 private:
  enum class State { Running, Done, Failed, Cancelled };

  static gboolean on_decide_destination(WebKitDownload*, const char* suggested, gpointer self);
  static void on_received_data(WebKitDownload*, guint64, gpointer self);
  static void on_failed(WebKitDownload*, GError* error, gpointer self);
  static void on_finished(WebKitDownload*, gpointer self);

  void press(DownloadRow::Press press);
  void choose_destination(const char* suggested);
  void finish();
  // Ends the download with `message` in its row and `detail` (what the engine or the system
  // said) in the debug log; `stop_engine` when the engine still runs it.
  void fail(State state, std::string message, const std::string& detail, bool stop_engine = false);
  void remove_temporary();
  void redraw();

  App& app_;
  DownloadBar& bar_;
  DownloadRow& row_;
  FolderHolds& holds_;
  GObjectPtr<WebKitDownload> download_;
  State state_ = State::Running;
  std::string address_, folder_, name_, temporary_, saved_;
  bool cancelled_ = false;  // by the user, before the engine said so
  gint64 last_redraw_ = 0;
};

Entry::Entry(App& app, DownloadBar& bar, DownloadRow& row, FolderHolds& holds, WebKitDownload* download)
    : app_(app), bar_(bar), row_(row), holds_(holds), download_(GObjectPtr<WebKitDownload>::ref(download)) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  address_ = request && webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
  row_.on_press([this](DownloadRow::Press p) { press(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), this);
  g_signal_connect(download, "received-data", G_CALLBACK(on_received_data), this);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), this);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), this);
  g_debug("download of %s started", address_.c_str());
}

Entry::~Entry() {
  g_signal_handlers_disconnect_by_data(download_.get(), this);
  if (state_ == State::Running) {
    g_debug("download of %s ended: the window went", name_.c_str());
    webkit_download_cancel(download_.get());
    remove_temporary();
  }
}

void Entry::press(DownloadRow::Press press) {
  if (press == DownloadRow::Press::Cancel && state_ == State::Running) {
    cancelled_ = true;
    webkit_download_cancel(download_.get());
  } else if (press == DownloadRow::Press::Reveal && state_ == State::Done && app_.config().reveal_file) {
    app_.config().reveal_file(app_, saved_);
  }
}

gboolean Entry::on_decide_destination(WebKitDownload*, const char* suggested, gpointer self) {
  static_cast<Entry*>(self)->choose_destination(suggested);
  return TRUE;
}

void Entry::choose_destination(const char* suggested) {
  name_ = downloads::safe_file_name(suggested ? suggested : "");
  row_.set_name(name_);

  auto folder = downloads::download_folder(paths::process_directory_env(app_.config().identifier));
  if (!folder) return fail(State::Failed, text::failed(text::kNoFolder), folder.error().message, true);
  folder_ = *folder;
  if (g_mkdir_with_parents(folder_.c_str(), 0755) != 0) {
    const int err = errno;
    return fail(State::Failed, text::cannot_create_folder(folder_, text::reason(err)), g_strerror(err), true);
  }
  if (g_access(folder_.c_str(), W_OK) != 0) {
    const int err = errno;
    return fail(State::Failed, text::cannot_save_to(folder_, text::reason(err)), g_strerror(err), true);
  }
  if (const int err = holds_.hold(folder_)) g_debug("cannot lock %s: %s", folder_.c_str(), g_strerror(err));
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
  const std::string detail = error && error->message ? error->message : "no message";
  if (e->cancelled_ || g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
    return e->fail(State::Cancelled, _(text::kCancelled), detail);
  const char* why = text::kStopped;
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_NETWORK)) {
    why = text::kConnectionLost;
  } else if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION)) {
    why = disk_full(e->folder_) ? text::kDiskFull : text::kNotWritten;
  }
  e->fail(State::Failed, text::failed(why), detail);
}

void Entry::on_finished(WebKitDownload*, gpointer self) {
  auto* e = static_cast<Entry*>(self);
  // "finished" follows "failed" as well.
  if (e->state_ == State::Running) e->finish();
}

void Entry::finish() {
  // The engine ends a download well when the server closes the connection, even before the
  // length it announced: such a file is cut short, never saved (downloads::check_body).
  WebKitURIResponse* response = webkit_download_get_response(download_.get());
  downloads::Arrival arrival;
  arrival.received = webkit_download_get_received_data_length(download_.get());
  arrival.announced = response ? webkit_uri_response_get_content_length(response) : 0;
  arrival.coding = header(response, "Content-Encoding");
  arrival.connection = header(response, "Connection");
  arrival.secure = response && g_str_has_prefix(webkit_uri_response_get_uri(response), "https:");
  const std::string detail = "received " + std::to_string(arrival.received) + " of " +
                             std::to_string(arrival.announced) + " bytes, Content-Encoding \"" + arrival.coding +
                             "\", Connection \"" + arrival.connection + "\"" + (arrival.secure ? ", secure" : "");
  switch (downloads::check_body(arrival)) {
    case downloads::BodyCheck::Whole: break;
    case downloads::BodyCheck::CutShort:
      return fail(State::Failed, text::cut_short(arrival.received, arrival.announced), detail);
    case downloads::BodyCheck::Unchecked: return fail(State::Failed, text::failed(text::kUnchecked), detail);
    case downloads::BodyCheck::Undecoded: return fail(State::Failed, text::failed(text::kUnreadable), detail);
  }
  int err = 0;
  auto saved = downloads::claim_final_name(temporary_, folder_, name_, err);
  if (!saved) {
    const std::string why = err == EEXIST ? text::too_many(name_) : std::string(_(text::reason(err)));
    return fail(State::Failed, text::cannot_save(name_, why), g_strerror(err));
  }
  state_ = State::Done;
  saved_ = *saved;
  temporary_.clear();
  g_signal_handlers_disconnect_by_data(download_.get(), this);
  const std::string shown = paths::basename(saved_);
  g_debug("download of %s saved as %s (%s)", address_.c_str(), saved_.c_str(), detail.c_str());
  row_.set_name(shown);
  row_.end(text::saved_to_downloads(), saved_, true, static_cast<bool>(app_.config().reveal_file));
  GtkWindow* window = bar_.window();
  if (window && !gtk_window_is_active(window)) {
    notify_desktop(app_, bar_.view(), _(text::kDownloadComplete), text::was_saved_to(shown, folder_));
  }
}

void Entry::fail(State state, std::string message, const std::string& detail, bool stop_engine) {
  if (state_ != State::Running) return;
  state_ = state;
  g_debug("download of %s ended: %s (%s; %s)", name_.empty() ? address_.c_str() : name_.c_str(), message.c_str(),
          detail.c_str(), folder_.c_str());
  // Our own handlers no longer listen; the engine is stopped unless it is the one that ended.
  g_signal_handlers_disconnect_by_data(download_.get(), this);
  if (stop_engine) webkit_download_cancel(download_.get());
  remove_temporary();
  row_.end(message, message, false, false);
}

void Entry::remove_temporary() {
  if (temporary_.empty()) return;
  g_unlink(temporary_.c_str());
  g_unlink((temporary_ + std::string(kEngineSuffix)).c_str());
  temporary_.clear();
}

void Entry::redraw() {
  const guint64 received = webkit_download_get_received_data_length(download_.get());
  WebKitURIResponse* response = webkit_download_get_response(download_.get());
  const guint64 total = response ? webkit_uri_response_get_content_length(response) : 0;
  std::string status = downloads::format_size(received);
  // A decoded body is longer than the announced length of its coded form.
  if (total > 0 && !downloads::engine_decodes(header(response, "Content-Encoding"))) {
    row_.set_progress(text::progress(status, downloads::format_size(total)),
                      static_cast<double>(received) / static_cast<double>(total));
  } else {
    row_.set_progress(status, -1);
  }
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
  if (auto it = std::find(manager->approved.begin(), manager->approved.end(), address); it != manager->approved.end()) {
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
  DownloadBar& bar = DownloadBar::of(view);
  DownloadRow& row = bar.add(name_from_address(address));
  row.keep(std::make_unique<Entry>(app, bar, row, manager->holds, download));
}

}  // namespace

void install_downloads(App& app, WebKitWebContext* context) {
  Manager& manager = kManagerKey.emplace(context, &app, FolderHolds{}, std::vector<std::string>{});
  auto folder = downloads::download_folder(paths::process_directory_env(app.config().identifier));
  if (folder && manager.holds.clean_and_hold(*folder, app.config().identifier) == FolderHolds::Cleaned::HeldByAnother)
    g_debug("another instance holds %s: its temporaries stay", folder->c_str());
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &manager);
}

void watch_view_downloads(App& app, WebKitWebView* view) {
  Manager* manager = kManagerKey.get(webkit_web_view_get_context(view));
  track_page_documents(view, app.config().site_origin);
  if (manager) g_signal_connect(view, "decide-policy", G_CALLBACK(judge_navigation), manager);
}

}  // namespace deskview::gtk
