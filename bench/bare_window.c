/* The engine's floor: one GTK window holding one WebKitGTK view with every engine setting at its
 * default, loading the address given as the last argument. This is the minimal program of the
 * engine's own documentation; the benchmark compares Quillon against it. With --sandbox the web
 * process runs in the engine's sandbox, as Quillon's does, and nothing else changes. */
#include <string.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

int main(int argc, char **argv) {
  const int sandbox = argc == 3 && strcmp(argv[1], "--sandbox") == 0;
  if (argc != 2 && !sandbox) {
    fprintf(stderr, "usage: %s [--sandbox] URL\n", argv[0]);
    return 2;
  }
  const char *url = argv[argc - 1];
  gtk_init(&argc, &argv);
  if (sandbox) webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  GtkWidget *view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_widget_grab_focus(view);
  gtk_widget_show_all(window);

  gtk_main();
  return 0;
}
