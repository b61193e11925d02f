// Printing: Ctrl+P and the page's window.print() open the toolkit's print dialog for the page. The
// last printer and page set-up the user printed with are kept in the data folder.
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "browser_essentials.hpp"
#include "deskview/platform/glib.hpp"
#include "view_setup.hpp"

namespace deskview::gtk {
namespace {

constexpr char kPrintingKey[] = "deskview-printing";
constexpr char kSettingsFile[] = "print-settings.ini";

struct KeyFileDeleter {
  void operator()(GKeyFile* k) const { g_key_file_unref(k); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileDeleter>;

struct Printing {
  std::string settings_path;  // empty: nothing is remembered
  bool dialog_open = false;
};

Printing* printing_of(WebKitWebView* view) {
  return static_cast<Printing*>(g_object_get_data(G_OBJECT(view), kPrintingKey));
}

// Gives the operation the printer and page set-up used last time, when there are any.
void restore_settings(const Printing& p, WebKitPrintOperation* operation) {
  if (p.settings_path.empty()) return;
  KeyFilePtr file(g_key_file_new());
  if (!g_key_file_load_from_file(file.get(), p.settings_path.c_str(), G_KEY_FILE_NONE, nullptr)) return;
  if (auto settings = GObjectPtr<GtkPrintSettings>::adopt(gtk_print_settings_new_from_key_file(file.get(), nullptr, nullptr)))
    webkit_print_operation_set_print_settings(operation, settings.get());
  if (auto setup = GObjectPtr<GtkPageSetup>::adopt(gtk_page_setup_new_from_key_file(file.get(), nullptr, nullptr)))
    webkit_print_operation_set_page_setup(operation, setup.get());
}

void remember_settings(const Printing& p, WebKitPrintOperation* operation) {
  if (p.settings_path.empty()) return;
  KeyFilePtr file(g_key_file_new());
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
  if (response == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
    remember_settings(*p, operation);
    // The pages are printed after the dialog has closed: the operation lives until it finishes
    // (it reports "finished" after a failure too).
    g_signal_connect(g_object_ref(operation), "finished", G_CALLBACK(+[](WebKitPrintOperation* o, gpointer) {
                       g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "print: finished");
                       g_object_unref(o);
                     }),
                     nullptr);
  }
  p->dialog_open = false;
}

}  // namespace

void add_printing(App& app, WebKitWebView* view) {
  auto p = std::make_unique<Printing>();
  if (auto root = data_folder_root(app)) p->settings_path = *root + "/" + kSettingsFile;
  g_object_set_data_full(G_OBJECT(view), kPrintingKey, p.release(), [](gpointer d) { delete static_cast<Printing*>(d); });
  // The page's window.print(): the same dialog, with the remembered settings.
  g_signal_connect(view, "print", G_CALLBACK(+[](WebKitWebView* v, WebKitPrintOperation* operation, gpointer) -> gboolean {
                     run_print_dialog(v, operation);
                     return TRUE;
                   }),
                   nullptr);
}

void print_page(WebKitWebView* view) {
  auto operation = GObjectPtr<WebKitPrintOperation>::adopt(webkit_print_operation_new(view));
  run_print_dialog(view, operation.get());
}

}  // namespace deskview::gtk
