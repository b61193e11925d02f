/*
 * Parses and prints semantic versions, MAJOR.MINOR.PATCH with optional -pre-release and +build
 * parts; to_string rebuilds the text from the fields.
 */
#include <cctype>

#include "deskview/config.hpp"

namespace deskview {
namespace {

bool parse_number(std::string_view s, unsigned long long& out) {
  // Rejects an empty part, a leading zero ("01") and more than 19 digits, so the value always fits
  // an unsigned long long (19 nines stay below 2^64).
  if (s.empty() || (s.size() > 1 && s[0] == '0') || s.size() > 19) return false;
  out = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    out = out * 10 + static_cast<unsigned long long>(c - '0');
  }
  return true;
}

// Dot-separated identifiers, each non-empty and made of letters, digits and '-': "rc.1" passes,
// "rc..1" and "rc_1" fail.
bool valid_identifiers(std::string_view s) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view part = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (part.empty()) return false;
    for (char c : part)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // Build metadata is cut off first, so it may hold '-': "1.2.3-rc.1+b-5" gives build "b-5" and
  // pre "rc.1".
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(v.build)) return Error{"invalid build metadata in '" + std::string(text) + "'"};
    core = core.substr(0, plus);
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    if (!valid_identifiers(v.pre)) return Error{"invalid pre-release in '" + std::string(text) + "'"};
    core = core.substr(0, dash);
  }
  // The core needs two dots; a fourth part fails, because "3.4" is not a number.
  const auto d1 = core.find('.');
  const auto d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d2 == std::string_view::npos || !parse_number(core.substr(0, d1), v.major) ||
      !parse_number(core.substr(d1 + 1, d2 - d1 - 1), v.minor) || !parse_number(core.substr(d2 + 1), v.patch))
    return Error{"'" + std::string(text) + "' is not a semantic version"};
  return v;
}

}  // namespace deskview
