// Text a person reads, looked up in the framework's own message catalogs (po/). On Linux gettext
// does it (the "deskview" text domain, which the GTK backend binds at start-up); on Windows the
// catalogs are built into the executable and message_catalog.hpp reads the one for the user's
// language (win32/translations_win32.hpp chooses it). Only .cpp files include this header, so
// that the macros never meet the toolkit's own.
//   _("text")                      a translated text
//   N_("text")                     marks a text for the catalog, translated where it is used
//   dngettext(kTextDomain, "one", "many", n)   a text that depends on a count
//   fill(_("%s wants to %s"), {host, what})     puts values into a translated pattern
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#define DESKVIEW_TEXT_DOMAIN "deskview"

#if defined(_WIN32)
#include "message_catalog.hpp"
#define _(text) ::deskview::i18n::translate(text)
#define dngettext(domain, one, many, n) ::deskview::i18n::translate_plural(one, many, n)
#else
#include <libintl.h>
#define _(text) dgettext(DESKVIEW_TEXT_DOMAIN, text)
#endif
#define N_(text) (text)

namespace deskview::i18n {

inline constexpr char kTextDomain[] = DESKVIEW_TEXT_DOMAIN;

// The language of the texts _() gives: a language tag ("en", "zh-CN"), for a page's lang attribute.
inline const char* language_tag() {
  // TRANSLATORS: not a text to show: the language tag of this translation ("zh-CN", "de", "pt-BR").
  return _("en");
}

// Replaces each "%s" of `pattern` with the next value, in order, and "%%" with "%". A "%s" with
// no value left becomes empty; nothing a value holds is read as a pattern.
inline std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto next = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      if (pattern[i + 1] == 's') {
        if (next != values.end()) out += *next++;
        ++i;
        continue;
      }
      if (pattern[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += pattern[i];
  }
  return out;
}

}  // namespace deskview::i18n
