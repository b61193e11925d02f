#include "user_languages.hpp"

#include <algorithm>

namespace deskview::browsing {

std::vector<std::string> language_tags(const std::vector<std::string>& locale_names) {
  std::vector<std::string> tags;
  for (const std::string& name : locale_names) {
    std::string tag = name.substr(0, name.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX") continue;
    const bool valid = std::all_of(tag.begin(), tag.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
    if (!valid || tag.front() == '_' || tag.front() == '-') continue;
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
  }
  return tags;
}

}  // namespace deskview::browsing
