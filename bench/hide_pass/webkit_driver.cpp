// Drives WebKitGTK views for the hiding-pass benchmark (run.js), as playwright drives Chromium.
// Commands arrive on stdin and answers leave on stdout, one a line, their fields separated by
// single spaces; text travels base64-encoded:
//
//   ID new_page                      -> ID ok PAGE
//   ID add_script PAGE SOURCE        -> ID ok
//       a user script for the top frame at document start, from the next load on (as the
//       window injects its scripts)
//   ID goto PAGE URL                 -> ID ok              once the load has finished
//   ID evaluate PAGE BODY            -> ID ok VALUE
//       BODY is the body of an async function; VALUE is what it returns, which must be a string
//   ID close PAGE                    -> ID ok
//
// A failed command answers "ID error MESSAGE". Each page is a visible 1280x820 window with one
// view, with the engine's settings at their defaults except the hardware-acceleration policy,
// which is decided as Quillon decides it. The first line written is "version X.Y.Z". End of
// input ends the program. (No JavaScriptCore context of the program's own parses the commands:
// one made in this process before the engine has started its first page stops every load.)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "acceleration_policy.hpp"
#include "deskview/platform/glib.hpp"

namespace {

using deskview::platform::GCharPtr;
using deskview::platform::GErrorSlot;
using deskview::platform::GObjectPtr;

struct Page {
  GtkWidget* window = nullptr;  // owned by GTK's toplevel list until destroyed
  WebKitWebView* view = nullptr;
  std::string pending_goto;  // the id of the goto that waits for the load, or empty
};

std::map<long, std::unique_ptr<Page>> pages;
long next_page = 1;

std::string encode(const std::string& text) {
  GCharPtr encoded(g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size()));
  return encoded.get();
}

std::string decode(const std::string& text) {
  gsize length = 0;
  GCharPtr decoded(reinterpret_cast<gchar*>(g_base64_decode(text.c_str(), &length)));
  return std::string(decoded.get(), length);
}

void answer(const std::string& id, const std::string& rest = {}) {
  std::printf("%s ok%s%s\n", id.c_str(), rest.empty() ? "" : " ", rest.c_str());
  std::fflush(stdout);
}

void fail(const std::string& id, const std::string& message) {
  std::printf("%s error %s\n", id.c_str(), encode(message).c_str());
  std::fflush(stdout);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* page = static_cast<Page*>(data);
  if (event != WEBKIT_LOAD_FINISHED || page->pending_goto.empty()) return;
  answer(page->pending_goto);
  page->pending_goto.clear();
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* page = static_cast<Page*>(data);
  if (page->pending_goto.empty()) return FALSE;
  fail(page->pending_goto, std::string("cannot load ") + uri + ": " + error->message);
  // load-changed still reports the finished load; the goto has had its answer.
  page->pending_goto.clear();
  return FALSE;
}

struct Evaluation {
  std::string id;
};

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
  GErrorSlot error;
  auto value = GObjectPtr<JSCValue>::adopt(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
  if (!value) return fail(evaluation->id, "evaluation failed: " + error.message());
  if (!jsc_value_is_string(value.get())) return fail(evaluation->id, "evaluation did not return a string");
  GCharPtr text(jsc_value_to_string(value.get()));
  answer(evaluation->id, encode(text.get()));
}

void run_command(const std::string& line) {
  std::istringstream fields(line);
  std::string id, op, page_field, payload;
  fields >> id >> op >> page_field >> payload;
  if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) {
    std::fprintf(stderr, "webkit_driver: command without a numeric id: %s\n", line.c_str());
    return;
  }

  if (op == "new_page") {
    auto page = std::make_unique<Page>();
    page->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(page->window), 1280, 820);
    page->view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(page->view),
                                                     deskview::gtk::hardware_acceleration_policy());
    g_signal_connect(page->view, "load-changed", G_CALLBACK(on_load_changed), page.get());
    g_signal_connect(page->view, "load-failed", G_CALLBACK(on_load_failed), page.get());
    gtk_container_add(GTK_CONTAINER(page->window), GTK_WIDGET(page->view));
    gtk_widget_show_all(page->window);
    const long number = next_page++;
    pages.emplace(number, std::move(page));
    return answer(id, std::to_string(number));
  }

  const long number = std::strtol(page_field.c_str(), nullptr, 10);
  const auto found = pages.find(number);
  if (found == pages.end()) return fail(id, "no such page: " + page_field);
  Page* page = found->second.get();
  if (op == "add_script") {
    WebKitUserScript* script = webkit_user_script_new(decode(payload).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(page->view), script);
    webkit_user_script_unref(script);
    answer(id);
  } else if (op == "goto") {
    if (!page->pending_goto.empty()) return fail(id, "a load is already under way");
    page->pending_goto = id;
    webkit_web_view_load_uri(page->view, decode(payload).c_str());
  } else if (op == "evaluate") {
    const std::string body = decode(payload);
    webkit_web_view_call_async_javascript_function(page->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_evaluated, new Evaluation{id});
  } else if (op == "close") {
    if (!page->pending_goto.empty()) fail(page->pending_goto, "page closed");
    // A pending evaluation keeps the view alive past this point; it must not call back into
    // the page record that is freed here.
    g_signal_handlers_disconnect_by_data(page->view, page);
    gtk_widget_destroy(page->window);
    pages.erase(found);
    answer(id);
  } else {
    fail(id, "unknown command '" + op + "'");
  }
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
  for (;;) {
    gchar* raw = nullptr;
    gsize length = 0;
    GErrorSlot error;
    const GIOStatus status = g_io_channel_read_line(channel, &raw, &length, nullptr, error.out());
    GCharPtr line(raw);
    if (status == G_IO_STATUS_AGAIN) return TRUE;
    if (status != G_IO_STATUS_NORMAL) {
      gtk_main_quit();
      return FALSE;
    }
    std::string text(line.get(), length);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) run_command(text);
  }
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  std::printf("version %u.%u.%u\n", webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version());
  std::fflush(stdout);

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_channel_set_encoding(input, nullptr, nullptr);
  g_io_channel_set_flags(input, G_IO_FLAG_NONBLOCK, nullptr);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
  gtk_main();
  g_io_channel_unref(input);
  for (auto& [number, page] : pages) gtk_widget_destroy(page->window);
  pages.clear();
  return 0;
}
