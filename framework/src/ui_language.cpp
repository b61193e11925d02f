/*
 * Maps language tags to catalog names by comparing normalized subtags: catalog_for picks the
 * catalog for one tag, and choose_ui_language takes the first preferred tag that a catalog serves.
 */
#include "ui_language.hpp"

#include <algorithm>

namespace deskview::i18n {

namespace {

// The subtags of a language tag or catalog name, lower case: "zh_Hant-TW" gives zh, hant, tw.
// Nothing for a malformed one.
std::optional<std::vector<std::string>> subtags(std::string_view tag) {
  // Starts with one empty subtag, and each separator opens a new one, so "de-", "-de" and "de--at"
  // fail on an empty subtag.
  std::vector<std::string> parts(1);
  for (char c : tag) {
    if (c == '-' || c == '_') {
      if (parts.back().empty()) return std::nullopt;
      parts.emplace_back();
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      parts.back() += c;
    } else if (c >= 'A' && c <= 'Z') {
      parts.back() += static_cast<char>(c - 'A' + 'a');
    } else {
      return std::nullopt;
    }
  }
  if (parts.back().empty()) return std::nullopt;
  const std::string& language = parts.front();
  if (language.size() < 2 || language.size() > 8 ||
      !std::all_of(language.begin(), language.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
    return std::nullopt;
  return parts;
}

bool letters(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}
bool digits(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<std::string> catalog_for(std::string_view tag, const std::vector<std::string>& catalogs) {
  const auto parts = subtags(tag);
  if (!parts) return std::nullopt;
  const std::string& language = parts->front();
  std::string script, region;
  std::size_t at = 1;
  // A four-letter second subtag is a script; the next subtag is a region when it is two letters or
  // three digits: "sr-Latn-RS" gives script latn and region rs, and "es-419" gives region 419.
  if (at < parts->size() && (*parts)[at].size() == 4 && letters((*parts)[at])) script = (*parts)[at++];
  if (at < parts->size() &&
      (((*parts)[at].size() == 2 && letters((*parts)[at])) || ((*parts)[at].size() == 3 && digits((*parts)[at]))))
    region = (*parts)[at];

  // The catalog named by these subtags, as po/LINGUAS spells it.
  const auto catalog = [&](std::vector<std::string> want) -> std::optional<std::string> {
    // Catalog names go through the same splitting, so "zh_TW" matches the wanted {zh, tw}; a
    // malformed name never matches.
    for (const std::string& name : catalogs)
      if (subtags(name) == want) return name;
    return std::nullopt;
  };

  if (language == "zh") {
    // The script decides; without one, the region: Traditional characters in Taiwan, Hong Kong
    // and Macao, Simplified ones elsewhere.
    const bool traditional =
        script == "hant" || (script != "hans" && (region == "tw" || region == "hk" || region == "mo"));
    // "zh-Hant-HK" wants zh_TW; when that catalog is missing, the search falls through to the
    // region and language lookups.
    if (auto found = catalog({"zh", traditional ? "tw" : "cn"})) return found;
  }
  if (!region.empty())
    if (auto found = catalog({language, region})) return found;
  if (auto found = catalog({language})) return found;
  // English needs no catalog: the empty string means the source texts, and it is returned only
  // when no English catalog matched.
  if (language == "en") return std::string();
  return std::nullopt;
}

UiLanguage choose_ui_language(const std::vector<std::string>& preferred, const std::vector<std::string>& catalogs) {
  for (const std::string& tag : preferred)
    if (auto catalog = catalog_for(tag, catalogs)) return {tag, *catalog};
  // When no tag is served, the engine still gets the first tag; an empty list gives two empty
  // strings.
  return {preferred.empty() ? std::string() : preferred.front(), std::string()};
}

}  // namespace deskview::i18n
