// The user's interface languages as the engine wants them: language tags in order of preference.
#pragma once

#include <string>
#include <vector>

namespace deskview::browsing {

// Turns locale names in the user's order ("de_DE.UTF-8", "de_DE", "de", "C") into language tags
// ("de-DE", "de"): the codeset and modifier go, "_" becomes "-", "C" and "POSIX" are skipped and
// each tag comes once. Names that are no locale name at all are skipped.
std::vector<std::string> language_tags(const std::vector<std::string>& locale_names);

// The encoding a page that declares none is read in when it is not UTF-8, as browsers choose it
// from the user's first language: Big5 for Traditional Chinese (zh-TW, zh-HK, zh-MO, zh-Hant),
// GBK for other Chinese, Shift_JIS for Japanese, EUC-KR for Korean, windows-1251 for the Cyrillic
// languages, and windows-1252 for everything else, as for no language at all.
std::string legacy_encoding(const std::vector<std::string>& tags);

}  // namespace deskview::browsing
