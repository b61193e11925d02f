/*
 * Turns the user's locale names into language tags, each given once in the user's order, and picks
 * a fallback legacy encoding from the first tag.
 */
#include "user_languages.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace deskview::browsing {

std::vector<std::string> language_tags(const std::vector<std::string>& locale_names) {
  std::vector<std::string> tags;
  for (const std::string& name : locale_names) {
    // Cutting at the first '.' or '@' drops the codeset and modifier: "sr_RS@latin" becomes
    // "sr_RS"; a name that starts with either becomes empty and is skipped.
    std::string tag = name.substr(0, name.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX") continue;
    const bool valid = std::all_of(tag.begin(), tag.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
    // A leading separator would leave a tag with no language, so such names are skipped.
    if (!valid || tag.front() == '_' || tag.front() == '-') continue;
    std::replace(tag.begin(), tag.end(), '_', '-');
    // Linear search keeps the first occurrence: "de_DE.UTF-8" and "de_DE" both give "de-DE", kept
    // once in the first one's place.
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
  }
  return tags;
}

std::string legacy_encoding(const std::vector<std::string>& tags) {
  if (tags.empty()) return "windows-1252";
  std::string tag = tags.front();
  std::transform(tag.begin(), tag.end(), tag.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::string language = tag.substr(0, tag.find('-'));
  const auto has = [&](std::string_view part) {
    // A subtag of the tag: "zh-hant-tw" has "hant" and "tw".
    for (std::size_t at = tag.find('-'); at != std::string::npos; at = tag.find('-', at + 1)) {
      const std::size_t end = tag.find('-', at + 1);
      if (tag.compare(at + 1, end == std::string::npos ? std::string::npos : end - at - 1, part) == 0) return true;
    }
    return false;
  };
  if (language == "zh") {
    // Simplified markers are checked first, so "zh-hans-tw" gives GBK; a bare "zh" falls through
    // to GBK as well.
    if (has("hans") || has("cn") || has("sg")) return "GBK";
    return has("hant") || has("tw") || has("hk") || has("mo") ? "Big5" : "GBK";
  }
  if (language == "ja") return "Shift_JIS";
  if (language == "ko") return "EUC-KR";
  for (std::string_view cyrillic : {"ru", "uk", "be", "bg", "mk", "sr"})
    if (language == cyrillic) return "windows-1251";
  return "windows-1252";
}

}  // namespace deskview::browsing
