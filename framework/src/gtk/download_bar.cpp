/*
 * Shows a view's downloads as rows in a bar packed at the bottom of its window chrome.
 * DownloadBar::of gives each view one bar; add() puts a new DownloadRow at the front and shows the
 * bar, and the row then takes set_progress() calls until end() marks it finished. end() tells the
 * bar through ended(), which starts a hide timer once no row runs. The order of rows_ is mirrored
 * in the child order of rows_box_ by arrange(), so running downloads stay on top. Dismissing a
 * row, the timer or the bar's closer remove rows; rows hold a reference back to the bar.
 */
#include "download_bar.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "window_chrome.hpp"

namespace deskview::gtk {
namespace {

// The bar is kept as object data of the view; of() makes it on first use and finds it again
// afterwards.
constexpr platform::ObjectDataKey<DownloadBar> kBarKey{"deskview-download-bar"};
// The bar hides itself this long after the last download ended.
constexpr guint kHideAfterSeconds = 10;

// The constants are marked for the catalog and translated where they are used (_()).
namespace text {
constexpr char kCancel[] = N_("Cancel");
constexpr char kShowInFolder[] = N_("Show in folder");
constexpr char kDismiss[] = N_("Remove from the list");
constexpr char kDownloads[] = N_("Downloads");
// The pattern is used as a printf format with one %s for the value; the GLib string is copied into
// the result and freed by GCharPtr.
std::string fill(const char* pattern, const std::string& value) {
  platform::GCharPtr s(g_strdup_printf(pattern, value.c_str()));
  return s.get();
}
// TRANSLATORS: what a screen reader says of a download's progress bar.
std::string progress_of(const std::string& name) { return fill(_("Progress of %s"), name); }
// TRANSLATORS: what a screen reader says of a download row's buttons.
std::string cancel(const std::string& name) { return fill(_("Cancel the download of %s"), name); }
std::string reveal(const std::string& name) { return fill(_("Show %s in its folder"), name); }
std::string dismiss(const std::string& name) { return fill(_("Remove %s from the list"), name); }
// g_dngettext picks the plural form from n, so in English 1 gives "1 more download" and 3 gives "3
// more downloads".
std::string more(int n) {
  // TRANSLATORS: below the download bar's rows, when there are more downloads than it shows.
  platform::GCharPtr s(g_strdup_printf(g_dngettext(GETTEXT_PACKAGE, "%d more download", "%d more downloads", n), n));
  return s.get();
}
}  // namespace text

void set_accessible_name(GtkWidget* widget, const std::string& name) {
  atk_object_set_name(gtk_widget_get_accessible(widget), name.c_str());
}

}  // namespace

// ---- A row ------------------------------------------------------------------------------------

DownloadRow::DownloadRow(DownloadBar& bar, const std::string& name) : bar_(bar), name_(name) {
  row_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_name(row_, "deskview-download");
  g_object_set(row_, "margin", 4, nullptr);
  name_label_ = GTK_LABEL(gtk_label_new(name_.c_str()));
  gtk_label_set_ellipsize(name_label_, PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_max_width_chars(name_label_, 40);
  status_label_ = GTK_LABEL(gtk_label_new(""));
  gtk_label_set_ellipsize(status_label_, PANGO_ELLIPSIZE_END);
  gtk_label_set_xalign(status_label_, 0);
  progress_ = GTK_PROGRESS_BAR(gtk_progress_bar_new());
  gtk_widget_set_valign(GTK_WIDGET(progress_), GTK_ALIGN_CENTER);
  gtk_widget_set_size_request(GTK_WIDGET(progress_), 120, -1);
  action_ = GTK_BUTTON(gtk_button_new_with_label(_(text::kCancel)));
  dismiss_ = GTK_BUTTON(gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_MENU));
  gtk_button_set_relief(dismiss_, GTK_RELIEF_NONE);
  gtk_widget_set_tooltip_text(GTK_WIDGET(dismiss_), _(text::kDismiss));
  // One button serves two actions: Cancel while the download runs and Reveal after it ended; with
  // no press_ handler set, a click does nothing.
  g_signal_connect(action_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     auto* row = static_cast<DownloadRow*>(self);
                     g_debug("download bar: %s pressed for %s", gtk_button_get_label(row->action_), row->name_.c_str());
                     if (row->press_) row->press_(row->running_ ? Press::Cancel : Press::Reveal);
                   }),
                   this);
  g_signal_connect(dismiss_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     auto* row = static_cast<DownloadRow*>(self);
                     g_debug("download bar: %s dismissed", row->name_.c_str());
                     row->bar_.dismiss(row);  // the row is gone from here on
                   }),
                   this);
  gtk_box_pack_start(GTK_BOX(row_), GTK_WIDGET(name_label_), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row_), GTK_WIDGET(progress_), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row_), GTK_WIDGET(status_label_), TRUE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(row_), GTK_WIDGET(action_), FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(row_), GTK_WIDGET(dismiss_), FALSE, FALSE, 0);
  gtk_widget_show_all(row_);
  // The dismiss button has its room from the start and shows once the download ended; the row's
  // height is that of its tallest content, whatever shows later.
  int height = 0;
  gtk_widget_get_preferred_height(row_, nullptr, &height);
  gtk_widget_set_size_request(row_, -1, height);
  // Child visibility, unlike hiding, keeps the button's allocation, so showing it at the end moves
  // nothing in the row.
  gtk_widget_set_child_visible(GTK_WIDGET(dismiss_), FALSE);
  name_buttons();
  // Held until the row goes, whatever the toolkit destroys first.
  widget_ = platform::GObjectPtr<GtkWidget>::ref(row_);
}

DownloadRow::~DownloadRow() {
  life_.reset();  // the download first: it may still speak to the row
  // Destroying the widget also takes it out of the bar's rows box.
  gtk_widget_destroy(row_);
}

// The names depend on name_ and running_, so they are set again after a rename and after end()
// turns Cancel into Show.
void DownloadRow::name_buttons() {
  set_accessible_name(GTK_WIDGET(progress_), text::progress_of(name_));
  set_accessible_name(GTK_WIDGET(action_), running_ ? text::cancel(name_) : text::reveal(name_));
  set_accessible_name(GTK_WIDGET(dismiss_), text::dismiss(name_));
}

void DownloadRow::set_name(const std::string& name) {
  name_ = name;
  gtk_label_set_text(name_label_, name_.c_str());
  name_buttons();
}

void DownloadRow::set_progress(const std::string& status, double fraction) {
  // Reports after end() are ignored, so a late update can neither show the progress bar again nor
  // replace the final status. A negative fraction means the size is unknown and the bar pulses;
  // 1.3 is shown as 1.0.
  if (!running_) return;
  if (fraction >= 0) {
    gtk_progress_bar_set_fraction(progress_, std::min(fraction, 1.0));
  } else {
    gtk_progress_bar_pulse(progress_);
  }
  gtk_label_set_text(status_label_, status.c_str());
}

void DownloadRow::end(const std::string& status, const std::string& detail, bool saved, bool can_reveal) {
  // end() acts once; a second call leaves the first outcome in place.
  if (!running_) return;
  running_ = false;
  saved_ = saved;
  gtk_label_set_text(status_label_, status.c_str());
  gtk_widget_set_tooltip_text(GTK_WIDGET(status_label_), detail.c_str());
  gtk_widget_hide(GTK_WIDGET(progress_));
  // The buttons keep their room: nothing beside or below them moves.
  if (saved && can_reveal) {
    gtk_button_set_label(action_, _(text::kShowInFolder));
  } else {
    // Without a saved file to show, the action button is hidden but keeps its room.
    gtk_widget_set_child_visible(GTK_WIDGET(action_), FALSE);
  }
  gtk_widget_set_child_visible(GTK_WIDGET(dismiss_), TRUE);
  name_buttons();
  // Called last, after running_ is false, so the bar counts this row as ended when it checks
  // whether any download still runs.
  bar_.ended();
}

// ---- The bar ----------------------------------------------------------------------------------

DownloadBar::DownloadBar(WebKitWebView* view) : view_(view) {
  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_name(box_, "deskview-download-bar");
  atk_object_set_role(gtk_widget_get_accessible(box_), ATK_ROLE_PANEL);
  set_accessible_name(box_, _(text::kDownloads));
  gtk_widget_set_no_show_all(box_, TRUE);
  scroller_ = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller_), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller_), TRUE);
  rows_box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(scroller_), rows_box_);
  count_ = GTK_LABEL(gtk_label_new(""));
  gtk_widget_set_name(GTK_WIDGET(count_), "deskview-download-count");
  gtk_label_set_xalign(count_, 0);
  g_object_set(count_, "margin-start", 8, "margin-bottom", 2, nullptr);
  gtk_box_pack_start(GTK_BOX(box_), scroller_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box_), GTK_WIDGET(count_), FALSE, FALSE, 0);
  gtk_widget_show(rows_box_);
  gtk_widget_show(scroller_);
  // The bar's closer hides it only when no download runs, through hide_if_idle().
  set_bar_closer(
      box_, [](gpointer self) { static_cast<DownloadBar*>(self)->hide_if_idle(); }, this);
  if (WindowChrome* chrome = window_chrome(view)) {
    gtk_box_pack_start(chrome->bottom, box_, FALSE, FALSE, 0);
  } else {
    // Outside window chrome the box has no parent; ref_sink turns its floating reference into one
    // held by unparented_, which keeps it alive.
    unparented_ = platform::GObjectPtr<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(box_)));
  }
  bar_ = platform::GObjectPtr<GtkWidget>::ref(box_);
}

// Rows go first, while the bar they refer to and its widgets still exist.
DownloadBar::~DownloadBar() { rows_.clear(); }

DownloadBar& DownloadBar::of(WebKitWebView* view) {
  if (DownloadBar* bar = kBarKey.get(view)) return *bar;
  return kBarKey.attach(view, std::unique_ptr<DownloadBar>(new DownloadBar(view)));
}

GtkWindow* DownloadBar::window() const {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view_));
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

DownloadRow& DownloadBar::add(const std::string& name) {
  // The newest row goes to the front; arrange() then keeps running rows ahead of ended ones.
  rows_.push_front(std::make_unique<DownloadRow>(*this, name));
  DownloadRow& row = *rows_.front();
  gtk_box_pack_start(GTK_BOX(rows_box_), row.widget(), FALSE, FALSE, 0);
  int height = 0;
  gtk_widget_get_preferred_height(row.widget(), nullptr, &height);
  // The height of a row includes its margins.
  if (height > row_height_) {
    row_height_ = height;
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller_), kVisibleRows * row_height_);
  }
  arrange();
  show();
  return row;
}

void DownloadBar::arrange() {
  // stable_partition keeps the newest-first order within the running and the ended group; the box
  // children are then moved to the same positions, and the view scrolls back to the top.
  std::stable_partition(rows_.begin(), rows_.end(), [](const std::unique_ptr<DownloadRow>& r) { return r->running(); });
  int position = 0;
  for (const auto& r : rows_) gtk_box_reorder_child(GTK_BOX(rows_box_), r->widget(), position++);
  gtk_adjustment_set_value(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller_)), 0);
  update_count();
}

void DownloadBar::update_count() {
  // Rows beyond kVisibleRows are counted in the label; with no more rows than that the label
  // hides.
  const int hidden = static_cast<int>(rows_.size()) - kVisibleRows;
  if (hidden > 0) {
    gtk_label_set_text(count_, text::more(hidden).c_str());
    gtk_widget_show(GTK_WIDGET(count_));
  } else {
    gtk_widget_hide(GTK_WIDGET(count_));
  }
}

void DownloadBar::ended() {
  for (const auto& r : rows_)
    if (r->running()) return;
  // The timer starts only when every row has ended; show(), called for a new download, cancels it.
  hide_timer_ = platform::SourceId(g_timeout_add_seconds(kHideAfterSeconds, hide_later, this));
}

void DownloadBar::dismiss(DownloadRow* row) {
  // Focus is checked before the row is removed, because removing it destroys the button; focus
  // then goes to the page instead of being lost.
  const bool had_focus = gtk_widget_has_focus(GTK_WIDGET(row->dismiss_));
  rows_.remove_if([row](const std::unique_ptr<DownloadRow>& r) { return r.get() == row; });
  update_count();
  // The last dismissed row takes the bar and any pending hide timer with it.
  if (rows_.empty()) {
    hide_timer_.reset();
    gtk_widget_hide(box_);
  }
  if (had_focus) gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void DownloadBar::show() {
  hide_timer_.reset();
  gtk_widget_show(box_);
}

// Both the timer and the closer come here; the bar stays while any download runs, even if the
// timer fired.
void DownloadBar::hide_if_idle() {
  for (const auto& r : rows_) {
    if (r->running()) {
      g_debug("download bar: stays while a download runs");
      return;
    }
  }
  hide_timer_.reset();
  gtk_widget_hide(box_);
  // Rows of ended downloads go with the bar; the next download starts a fresh one.
  rows_.clear();
  update_count();
}

// GLib removes the source when this returns G_SOURCE_REMOVE, so the stored id is released first
// and is not removed a second time by the reset in hide_if_idle().
gboolean DownloadBar::hide_later(gpointer self) {
  auto* bar = static_cast<DownloadBar*>(self);
  (void)bar->hide_timer_.release();  // removed by GLib on return
  bar->hide_if_idle();
  return G_SOURCE_REMOVE;
}

}  // namespace deskview::gtk
