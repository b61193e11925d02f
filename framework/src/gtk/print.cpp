// Printing: Ctrl+P and the page's window.print() open the toolkit's print dialog for the page. The
// last printer and page set-up the user printed with are kept in the data folder. A page's own
// print() gets the dialog only while no other origin is in the page, and not right after the user
// cancelled one (../page_print.hpp); and the dialog never keeps the window from closing.
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "../page_print.hpp"
#include "../site_documents.hpp"
#include "browser_essentials.hpp"
#include "deskview/platform/glib.hpp"
#include "deskview/platform/object_data.hpp"
#include "deskview/url.hpp"
#include "page_documents.hpp"
#include "view_setup.hpp"

namespace deskview::gtk {
namespace {

constexpr char kSettingsFile[] = "print-settings.ini";

using platform::GKeyFilePtr;

struct Printing {
  std::optional<Origin> site_origin;
  std::string settings_path;  // empty: nothing is remembered
  bool dialog_open = false;
  browsing::PagePrintGate page_gate;
};

constexpr platform::ObjectDataKey<Printing> kPrinting{"deskview-printing"};

Printing* printing_of(WebKitWebView* view) { return kPrinting.get(view); }

// Gives the operation the printer and page set-up used last time, when there are any.
void restore_settings(const Printing& p, WebKitPrintOperation* operation) {
  if (p.settings_path.empty()) return;
  auto file = GKeyFilePtr::adopt(g_key_file_new());
  if (!g_key_file_load_from_file(file.get(), p.settings_path.c_str(), G_KEY_FILE_NONE, nullptr)) return;
  if (auto settings =
          GObjectPtr<GtkPrintSettings>::adopt(gtk_print_settings_new_from_key_file(file.get(), nullptr, nullptr)))
    webkit_print_operation_set_print_settings(operation, settings.get());
  if (auto setup = GObjectPtr<GtkPageSetup>::adopt(gtk_page_setup_new_from_key_file(file.get(), nullptr, nullptr)))
    webkit_print_operation_set_page_setup(operation, setup.get());
}

void remember_settings(const Printing& p, WebKitPrintOperation* operation) {
  if (p.settings_path.empty()) return;
  auto file = GKeyFilePtr::adopt(g_key_file_new());
  if (GtkPrintSettings* settings = webkit_print_operation_get_print_settings(operation))
    gtk_print_settings_to_key_file(settings, file.get(), nullptr);
  if (GtkPageSetup* setup = webkit_print_operation_get_page_setup(operation))
    gtk_page_setup_to_key_file(setup, file.get(), nullptr);
  GErrorSlot error;
  if (!g_key_file_save_to_file(file.get(), p.settings_path.c_str(), error.out()))
    g_warning("cannot keep the print settings in %s: %s", p.settings_path.c_str(), error.message().c_str());
}

// Runs the dialog for `operation` and prints when the user says so. The dialog is modal; a second
// request while it is open is dropped.
void run_print_dialog(WebKitWebView* view, WebKitPrintOperation* operation) {
  Printing* p = printing_of(view);
  if (!p || p->dialog_open) return;
  p->dialog_open = true;
  restore_settings(*p, operation);
  g_signal_connect(operation, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer) {
                     g_warning("printing failed: %s", error ? error->message : "unknown error");
                   }),
                   nullptr);
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "print dialog: open");
  const WebKitPrintOperationResponse response =
      webkit_print_operation_run_dialog(operation, GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr);
  g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "print dialog: %s",
        response == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT ? "print" : "cancel");
  if (response != WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) p->page_gate.cancelled(browsing::PagePrintGate::Clock::now());
  if (response == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
    remember_settings(*p, operation);
    // The pages are printed after the dialog has closed: the operation lives until it finishes
    // (it reports "finished" after a failure too), holding a reference of its own until then.
    g_signal_connect(GObjectPtr<WebKitPrintOperation>::ref(operation).release(), "finished",
                     G_CALLBACK(+[](WebKitPrintOperation* o, gpointer) {
                       g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "print: finished");
                       GObjectPtr<WebKitPrintOperation>::adopt(o).reset();
                     }),
                     nullptr);
  }
  p->dialog_open = false;
}

// The page's window.print(): the same dialog, with the remembered settings, when the page may.
gboolean on_page_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer) {
  Printing* p = printing_of(view);
  if (!p) return TRUE;
  // The engine does not say which frame called: only a page that holds the site's documents
  // alone can only have been the site.
  const PageDocuments& docs = page_documents(view);
  const bool site_alone = site_documents::asked_by_site(docs.top, docs.foreign_frames, p->site_origin);
  if (!p->page_gate.may_open(site_alone, browsing::PagePrintGate::Clock::now())) {
    g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "print dialog: refused for the page (%s)",
          site_alone ? "just cancelled" : "another origin may have asked");
    return TRUE;
  }
  run_print_dialog(view, operation);
  return TRUE;
}

// A modal dialog holds the toolkit's grab, and the toolkit drops a close request for any other
// window while it does: a page that opens its print dialog again and again would keep the window
// from ever closing. A close request for a window behind another window's grab answers that
// window's modal dialogs with "cancel", and closes the window once they have gone.
void close_past_modal_dialogs(GdkEvent* event) {
  GtkWidget* target = gtk_get_event_widget(event);
  if (!GTK_IS_WINDOW(target)) return;
  GtkWidget* grab = gtk_window_group_get_current_grab(gtk_window_get_group(GTK_WINDOW(target)));
  if (!grab || gtk_widget_get_toplevel(grab) == target) return;  // the toolkit delivers it
  const auto toplevels = platform::GListPtr(gtk_window_list_toplevels());
  for (GList* l = toplevels.get(); l; l = l->next) {
    auto* window = GTK_WINDOW(l->data);
    if (GTK_IS_DIALOG(window) && gtk_window_get_modal(window) &&
        gtk_window_get_transient_for(window) == GTK_WINDOW(target)) {
      g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "window closed: cancelling its dialog");
      gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
    }
  }
  // The dialog's own loop ends when control returns to it; the window closes after that.
  using Target = GObjectPtr<GtkWidget>;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer w) -> gboolean {
        gtk_window_close(GTK_WINDOW(static_cast<Target*>(w)->get()));
        return G_SOURCE_REMOVE;
      },
      std::make_unique<Target>(Target::ref(target)).release(), platform::delete_as<Target>);
}

void install_close_past_dialogs() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // The toolkit's documented way to see events first: handle them, then hand each on to it.
  gdk_event_handler_set(
      [](GdkEvent* event, gpointer) {
        if (event->type == GDK_DELETE) close_past_modal_dialogs(event);
        gtk_main_do_event(event);
      },
      nullptr, nullptr);
}

}  // namespace

void add_printing(App& app, WebKitWebView* view) {
  install_close_past_dialogs();
  auto p = std::make_unique<Printing>();
  p->site_origin = app.config().site_origin;
  if (auto root = data_folder_root(app)) p->settings_path = *root + "/" + kSettingsFile;
  kPrinting.attach(view, std::move(p));
  track_page_documents(view, app.config().site_origin);
  g_signal_connect(view, "print", G_CALLBACK(on_page_print), nullptr);
}

void print_page(WebKitWebView* view) {
  auto operation = GObjectPtr<WebKitPrintOperation>::adopt(webkit_print_operation_new(view));
  run_print_dialog(view, operation.get());
}

}  // namespace deskview::gtk
