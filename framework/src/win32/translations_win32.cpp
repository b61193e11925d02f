/*
 * Chooses the interface language and puts its catalog in use. preferred_ui_languages reads the
 * user's list in two calls, the first for the size and the second to fill it, and falls back to
 * the default interface language or locale. ui_language matches that list against the built-in
 * catalogs once, in a function-local static, and installs the chosen catalog.
 */
#include <windows.h>

#include "translations_win32.hpp"

#include <algorithm>
#include <cstdio>

#include "../message_catalog.hpp"
#include "catalogs.hpp"
#include "deskview/platform/win32.hpp"

namespace deskview::win32 {

using platform::narrow;

std::vector<std::string> preferred_ui_languages() {
  std::vector<std::string> tags;
  ULONG count = 0;
  ULONG size = 0;
  // The first call, with no buffer, only reports the size needed in characters.
  if (::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) && size > 0) {
    std::wstring names(size, L'\0');
    if (::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, names.data(), &size)) {
      // A list of NUL-terminated names, ending with an empty one.
      names.resize(std::min<std::size_t>(size, names.size()));
      // Stops at the empty name that ends the list or at the buffer's end: "en-US\0fr-FR\0\0"
      // gives two tags.
      for (std::size_t at = 0; at < names.size() && names[at];) {
        // A last name without NUL ends at the buffer's end.
        const std::size_t end = std::min(names.find(L'\0', at), names.size());
        tags.push_back(narrow(std::wstring_view(names).substr(at, end - at)));
        at = end + 1;
      }
    }
  }
  if (!tags.empty()) return tags;
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  const LCID lcid = MAKELCID(::GetUserDefaultUILanguage(), SORT_DEFAULT);
  // The default interface language first, then the default locale; an empty list is returned when
  // both fail.
  if (::LCIDToLocaleName(lcid, name, LOCALE_NAME_MAX_LENGTH, LOCALE_ALLOW_NEUTRAL_NAMES) > 0 ||
      ::GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) > 0)
    tags.push_back(narrow(name));
  return tags;
}

std::wstring default_ui_language() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  const LCID lcid = MAKELCID(::GetUserDefaultUILanguage(), SORT_DEFAULT);
  // Only the interface language is tried here, with no locale fallback.
  if (::LCIDToLocaleName(lcid, name, LOCALE_NAME_MAX_LENGTH, LOCALE_ALLOW_NEUTRAL_NAMES) > 0) return name;
  return {};
}

const i18n::UiLanguage& ui_language() {
  // The static is initialised once, on the first call, so the catalog is installed only once.
  static const i18n::UiLanguage chosen = [] {
    std::vector<std::string> names;
    for (const auto& catalog : embedded::catalogs) names.emplace_back(catalog.name);
    i18n::UiLanguage language = i18n::choose_ui_language(preferred_ui_languages(), names);
    const auto built_in = std::find_if(embedded::catalogs.begin(), embedded::catalogs.end(),
                                       [&](const auto& c) { return c.name == language.catalog; });
    // Nothing is installed when no catalog was chosen or the chosen name is not among the built-in
    // catalogs.
    if (!language.catalog.empty() && built_in != embedded::catalogs.end()) {
      // The build checked the catalog; one that still cannot be read leaves the English texts.
      if (auto used = i18n::use_catalog(built_in->bytes); !used) {
        std::fprintf(stderr, "the %s message catalog cannot be read: %s\n", language.catalog.c_str(),
                     used.error().message.c_str());
        // Clearing the name makes the returned language report that no catalog is in use.
        language.catalog.clear();
      }
    }
    return language;
  }();
  return chosen;
}

}  // namespace deskview::win32
