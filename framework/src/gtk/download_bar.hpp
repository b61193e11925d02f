// The download bar at the foot of a window: one row per download, newest first, with running
// downloads above ended ones. The widgets only; each download's life (the engine's object, its
// files) is downloads_gtk.cpp's, and a row keeps it alive.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <list>
#include <memory>
#include <string>

#include "deskview/platform/glib.hpp"
#include "deskview/platform/object_data.hpp"

namespace deskview::gtk {

class DownloadBar;

// One download's row: its name, its progress or how it ended, and its buttons. Made and owned
// by its bar. A row keeps its height from start to end, so that the rows below it never move
// under the pointer; an ended row can be dismissed.
class DownloadRow {
 public:
  enum class Press { Cancel, Reveal };
  // What the row keeps alive: the download behind it. Goes with the row.
  struct Life {
    virtual ~Life() = default;
  };

  DownloadRow(DownloadBar& bar, const std::string& name);
  ~DownloadRow();
  DownloadRow(const DownloadRow&) = delete;
  DownloadRow& operator=(const DownloadRow&) = delete;

  void keep(std::unique_ptr<Life> life) { life_ = std::move(life); }
  // Told when the user presses Cancel or Show in folder.
  void on_press(std::function<void(Press)> handler) { press_ = std::move(handler); }

  void set_name(const std::string& name);
  // A running download's progress: `status` says how much came; `fraction` of the whole, or
  // negative when the whole is not known.
  void set_progress(const std::string& status, double fraction);
  // The download ended: saved (`can_reveal` when the file can be shown in its folder), or not.
  // `detail` is the row's tooltip.
  void end(const std::string& status, const std::string& detail, bool saved, bool can_reveal);

  bool running() const { return running_; }
  GtkWidget* widget() const { return row_; }

 private:
  friend class DownloadBar;
  void name_buttons();

  DownloadBar& bar_;
  std::unique_ptr<Life> life_;
  std::function<void(Press)> press_;
  std::string name_;
  bool running_ = true;
  bool saved_ = false;

  GtkWidget* row_ = nullptr;
  GtkLabel* name_label_ = nullptr;
  GtkLabel* status_label_ = nullptr;
  GtkProgressBar* progress_ = nullptr;
  GtkButton* action_ = nullptr;
  GtkButton* dismiss_ = nullptr;
  platform::GObjectPtr<GtkWidget> widget_;  // row_, held until the row goes
};

// The strip of downloads at the foot of a window. Owned by its view. It grows to kVisibleRows
// rows and scrolls beyond, with a line that says how many more there are: however many
// downloads there are, it takes only that much room from the page, and the window never grows
// for it. It hides itself a while after the last download ended; Escape hides it only then.
class DownloadBar {
 public:
  static constexpr int kVisibleRows = 3;

  explicit DownloadBar(WebKitWebView* view);
  ~DownloadBar();
  DownloadBar(const DownloadBar&) = delete;
  DownloadBar& operator=(const DownloadBar&) = delete;

  static DownloadBar& of(WebKitWebView* view);

  // A row for a new running download, at the top; the bar shows.
  DownloadRow& add(const std::string& name);

  WebKitWebView* view() const { return view_; }
  GtkWindow* window() const;

 private:
  friend class DownloadRow;
  void ended();
  void dismiss(DownloadRow* row);
  // Running rows above ended ones, each newest first; the scroll goes to the top.
  void arrange();
  void update_count();
  void show();
  // Hides the bar unless a download runs; the rows of ended downloads go with it.
  void hide_if_idle();
  static gboolean hide_later(gpointer self);

  WebKitWebView* view_;
  GtkWidget* box_ = nullptr;  // the bar: the scrolled rows and the count below them
  GtkWidget* scroller_ = nullptr;
  GtkWidget* rows_box_ = nullptr;
  GtkLabel* count_ = nullptr;
  platform::GObjectPtr<GtkWidget> unparented_;  // holds the bar of a view without chrome
  platform::GObjectPtr<GtkWidget> bar_;         // box_, held until the bar goes
  platform::SourceId hide_timer_;
  int row_height_ = 0;
  std::list<std::unique_ptr<DownloadRow>> rows_;  // in the order shown
};

}  // namespace deskview::gtk
