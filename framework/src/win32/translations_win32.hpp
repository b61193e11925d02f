// The user's interface language on Windows: the framework's texts come from the catalog built
// into the executable for it. The engine is given the user's default interface language, which
// for a user with one language (the usual case) is the same.
#pragma once

#include <string>
#include <vector>

#include "../ui_language.hpp"

namespace deskview::win32 {

// The user's interface languages in order of preference, as language tags ("zh-CN"): the list
// the user keeps in the system's settings, else the default interface language, else the
// default locale's.
std::vector<std::string> preferred_ui_languages();

// The locale name of the user's default user-interface language, neutral names allowed; empty
// when Windows gives none. This is the language the engine is given.
std::wstring default_ui_language();

// The language chosen for this process, once, from preferred_ui_languages() and the catalogs
// built in (i18n::choose_ui_language). The first call puts its catalog in use for the
// framework's texts (i18n.hpp), so it is made before any window is.
const i18n::UiLanguage& ui_language();

}  // namespace deskview::win32
