// The user's locale and the framework's message catalogs, set up before GTK starts.
#include <glib/gi18n-lib.h>
#include <gtk/gtk.h>
#include <locale.h>

#include <string>

#include "backend_module.hpp"
#include "browser_essentials.hpp"

namespace deskview::gtk {

void setup_translations() {
  // The desktop's locale. A locale that is not installed here leaves English texts: the C
  // locale's messages with UTF-8 text handling. GTK would set the locale again and warn about it
  // on every start, so it is told not to.
  if (!setlocale(LC_ALL, "")) {
    if (!setlocale(LC_ALL, "C.UTF-8")) setlocale(LC_ALL, "C");
    setlocale(LC_MESSAGES, "C");
    g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "the desktop's locale is not installed; texts stay in English");
  }
  gtk_disable_setlocale();
  const std::string folder = locale_folder();
  bindtextdomain(GETTEXT_PACKAGE, folder.c_str());
  // GTK takes UTF-8 whatever the locale's own character set.
  bind_textdomain_codeset(GETTEXT_PACKAGE, "UTF-8");
  g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "message catalogs in %s; texts in %s", folder.c_str(), _("en"));
}

}  // namespace deskview::gtk
