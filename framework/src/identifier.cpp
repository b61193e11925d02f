/*
 * Checks an application identifier: it must end in ".desktop", and what comes before it must split
 * at dots into at least two labels. Each label must be lower-case letters and digits, with hyphens
 * allowed only inside it.
 */
#include <string>
#include <string_view>

#include "deskview/config.hpp"

namespace deskview {
namespace {

bool lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// One DNS label: letters and digits, hyphens inside only.
bool valid_label(std::string_view label) {
  if (label.empty() || !lower_alnum(label.front()) || !lower_alnum(label.back())) return false;
  for (char c : label)
    if (!lower_alnum(c) && c != '-') return false;
  return true;
}

}  // namespace

Result<void> check_identifier(std::string_view identifier) {
  constexpr std::string_view kSuffix = ".desktop";
  const auto refuse = [&] {
    return Error{"the application identifier \"" + std::string(identifier) +
                 "\" is not a reverse-domain name of lower-case labels ending in \".desktop\""};
  };
  // The size test refuses ".desktop" on its own, which would leave an empty name.
  if (identifier.size() <= kSuffix.size() || !identifier.ends_with(kSuffix)) return refuse();
  const std::string_view name = identifier.substr(0, identifier.size() - kSuffix.size());
  std::size_t labels = 0;
  for (std::size_t start = 0;;) {
    const std::size_t dot = name.find('.', start);
    // Leading, trailing or doubled dots produce an empty label, which valid_label refuses;
    // "com.example.app.desktop" yields the three labels com, example and app.
    if (!valid_label(name.substr(start, dot == std::string_view::npos ? dot : dot - start))) return refuse();
    ++labels;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // At least a domain and a name under it, as in "app.example".
  if (labels < 2) return refuse();
  return {};
}

}  // namespace deskview
