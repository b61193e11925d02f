// The user's interface languages as the engine wants them: language tags in order of preference.
#pragma once

#include <string>
#include <vector>

namespace deskview::browsing {

// Turns locale names in the user's order ("de_DE.UTF-8", "de_DE", "de", "C") into language tags
// ("de-DE", "de"): the codeset and modifier go, "_" becomes "-", "C" and "POSIX" are skipped and
// each tag comes once. Names that are no locale name at all are skipped.
std::vector<std::string> language_tags(const std::vector<std::string>& locale_names);

}  // namespace deskview::browsing
