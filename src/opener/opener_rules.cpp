// The opener's portable rules: the URL scope check and the grouping of reveal requests.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <system_error>

#include "deskview/glob.hpp"
#include "opener.hpp"

namespace quillon::opener {
namespace {

namespace json = deskview::json;
namespace fs = std::filesystem;

// Reads one scope entry; `where` names it in errors, for example "allow entry 2". Only the "url"
// and "app" keys are read, so other keys are ignored. A missing or null "app" leaves the rule at
// Kind::None.
deskview::Result<ScopeEntry> parse_entry(const json::Value& value, const std::string& where) {
  if (!value.is_object()) return deskview::Error{"invalid opener scope: " + where + " is not an object"};
  ScopeEntry entry;
  const json::Value* url = value.find("url");
  if (!url || !url->is_string()) return deskview::Error{"invalid opener scope: " + where + " has no url pattern"};
  entry.url = url->as_string();
  if (const json::Value* app = value.find("app"); app && !app->is_null()) {
    if (app->is_bool()) {
      entry.app.kind = AppRule::Kind::Flag;
      entry.app.enabled = app->as_bool();
    } else if (app->is_string()) {
      entry.app.kind = AppRule::Kind::Program;
      entry.app.program = app->as_string();
    } else {
      return deskview::Error{"invalid opener scope: the app rule of " + where +
                             " must be true, false, a program name or null"};
    }
  }
  return entry;
}

// An absent or null list gives an empty one, so a scope with neither list allows nothing. Parsing
// stops at the first bad entry, whose index counts from zero.
deskview::Result<std::vector<ScopeEntry>> parse_list(const json::Value& scope, const char* name) {
  std::vector<ScopeEntry> entries;
  const json::Value* list = scope.find(name);
  if (!list || list->is_null()) return entries;
  if (!list->is_array()) return deskview::Error{std::string("invalid opener scope: ") + name + " is not a list"};
  for (std::size_t i = 0; i < list->as_array().size(); ++i) {
    auto entry = parse_entry(list->as_array()[i], std::string(name) + " entry " + std::to_string(i));
    if (!entry) return entry.error();
    entries.push_back(std::move(entry).value());
  }
  return entries;
}

// A Flag rule ignores `with`: true matches calls both with and without it. The trailing return is
// reached only for a kind outside the enum.
bool app_rule_matches(const AppRule& rule, const std::optional<std::string>& with) {
  switch (rule.kind) {
    case AppRule::Kind::None: return !with;
    case AppRule::Kind::Flag: return rule.enabled;
    case AppRule::Kind::Program: return with && *with == rule.program;
  }
  return false;
}

}  // namespace

// Both lists are parsed before either is stored, so a failure returns the error alone. JSON null
// gives the empty scope, which check_url refuses for every URL.
deskview::Result<Scope> parse_scope(const json::Value& value) {
  Scope scope;
  if (value.is_null()) return scope;
  if (!value.is_object()) return deskview::Error{"invalid opener scope: not an object"};
  auto allow = parse_list(value, "allow");
  if (!allow) return allow.error();
  auto deny = parse_list(value, "deny");
  if (!deny) return deny.error();
  scope.allow = std::move(allow).value();
  scope.deny = std::move(deny).value();
  return scope;
}

bool entry_matches(const ScopeEntry& entry, std::string_view url, const std::optional<std::string>& with) {
  return deskview::glob_match(entry.url, url) && app_rule_matches(entry.app, with);
}

std::string not_allowed_url_text(std::string_view url, const std::optional<std::string>& with) {
  std::string text = "Not allowed to open url ";
  text += url;
  if (with) {
    text += " with ";
    text += *with;
  }
  return text;
}

// The && chain short-circuits. A URL with a NUL is refused before any entry is looked at. A deny
// match refuses even when an allow entry also matches. The same pattern in both lists therefore
// refuses.
deskview::Result<void> check_url(const Scope& scope, std::string_view url, const std::optional<std::string>& with) {
  auto matches = [&](const ScopeEntry& e) { return entry_matches(e, url, with); };
  const bool allowed = url.find('\0') == std::string_view::npos &&
                       std::none_of(scope.deny.begin(), scope.deny.end(), matches) &&
                       std::any_of(scope.allow.begin(), scope.allow.end(), matches);
  if (!allowed) return deskview::Error{not_allowed_url_text(url, with)};
  return {};
}

namespace {

// Prints at least four upper-case hex digits: byte 0x1F gives "U+001F" and 0x202A gives "U+202A".
std::string code_point_text(std::uint32_t cp) {
  char text[16];
  std::snprintf(text, sizeof(text), "U+%04X", static_cast<unsigned>(cp));
  return text;
}

// Returns -1 for a character that is not a hex digit, which field_name tests before decoding.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A header-field name of a mailto: URL, percent-decoded and in lower case.
std::string field_name(std::string_view text) {
  std::string name;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits after it is kept as it is. Decoding is done once: "%61ttach"
    // becomes "attach", but "%2561" becomes "%61", not "a".
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      name += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      name += text[i];
    }
  }
  // Lower-casing after decoding makes "ATTACH" and "%41ttach" both come out as "attach".
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Mail programs forgive blanks around the name.
  const auto first = name.find_first_not_of(" \t");
  const auto last = name.find_last_not_of(" \t");
  // A name made only of blanks comes out as the empty name, which matches no refused field.
  return first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
}

// Only `text` is lowered, so `prefix` must already be lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

deskview::Result<void> check_handoff_text(std::string_view url) {
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto byte = static_cast<unsigned char>(url[i]);
    if (byte < 0x20 || byte == 0x7F)
      return deskview::Error{"Not allowed to open a url that contains a control character (" + code_point_text(byte) +
                             " at byte " + std::to_string(i) + ")"};
    // U+202A..U+202E are E2 80 AA..AE in UTF-8; U+2066..U+2069 are E2 81 A6..A9.
    if (byte == 0xE2 && i + 2 < url.size()) {
      const auto b1 = static_cast<unsigned char>(url[i + 1]);
      const auto b2 = static_cast<unsigned char>(url[i + 2]);
      std::uint32_t cp = 0;
      if (b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) cp = 0x2000 + (b2 - 0x80);
      if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) cp = 0x2040 + (b2 - 0x80);
      if (cp)
        return deskview::Error{"Not allowed to open a url that contains a bidirectional formatting character (" +
                               code_point_text(cp) + " at byte " + std::to_string(i) + ")"};
    }
  }
  // Only the text after the first '?' and before '#' is searched. Both '&' and ';' split fields,
  // and a field's name is everything before its first '='. Example:
  // "mailto:a?subject=x&%20Attach=f" gives the names "subject" and " attach", which is trimmed to
  // "attach" and refused.
  if (starts_with_ignoring_case(url, "mailto:")) {
    const auto query = url.find('?');
    std::string_view rest = query == std::string_view::npos ? std::string_view() : url.substr(query + 1);
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    while (!rest.empty()) {
      const auto end = rest.find_first_of("&;");
      const std::string_view field = rest.substr(0, end);
      const std::string name = field_name(field.substr(0, field.find('=')));
      if (name == "attach" || name == "attachment")
        return deskview::Error{"Not allowed to open mail url " + std::string(url) + ": it asks for an attachment (" +
                               name + ")"};
      // Empty fields, as from "&&", give an empty name and are passed over.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }
  return {};
}

// Any change in the input count, up or down, clears the history before old bookings are pruned.
// Example: bookings at 0 s to 9 s fill the ten slots, so one at 9.5 s is refused. At 10 s the
// booking from 0 s is exactly 10 s old, it is dropped, and the new one goes through.
bool HandoffLimiter::try_book(Clock::time_point now, std::uint64_t user_inputs) {
  std::lock_guard lock(mutex_);
  if (user_inputs != user_inputs_) {
    user_inputs_ = user_inputs;
    recent_.clear();
  }
  while (!recent_.empty() && now - recent_.front() >= kHandoffWindow) recent_.pop_front();
  // Refused calls are not recorded, so they do not push back the time a slot frees.
  if (recent_.size() >= kMaxHandoffs) return false;
  recent_.push_back(now);
  return true;
}

// With the current constants this reads "more than 10 urls handed to the system within 10
// seconds".
std::string too_many_handoffs_text(std::string_view url) {
  return "Not allowed to open url " + std::string(url) + ": more than " + std::to_string(HandoffLimiter::kMaxHandoffs) +
         " urls handed to the system within " + std::to_string(HandoffLimiter::kHandoffWindow.count()) + " seconds";
}

fs::path path_from_utf8(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string path_to_utf8(const fs::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

// Existence is checked for the whole list before grouping. A missing path therefore wins over a
// root earlier in the list: ["/", "missing"] gives kPathDoesNotExist, not kNoParent.
deskview::Result<std::vector<FolderGroup>> group_by_folder(const std::vector<std::string>& paths, const fs::path& cwd) {
  std::vector<fs::path> absolute;
  absolute.reserve(paths.size());
  for (const std::string& text : paths) {
    // An empty path names nothing, and one with a NUL would be cut short by the system calls.
    if (text.empty() || text.find('\0') != std::string::npos) return deskview::Error{kPathDoesNotExist};
    // Joining with an absolute text discards cwd, so cwd only affects relative paths. Example: cwd
    // "/home/u" and "a/../b.txt" give "/home/u/b.txt".
    fs::path p = (cwd / path_from_utf8(text)).lexically_normal();
    // "dir/" names dir itself.
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    std::error_code ec;
    // An error inside exists, such as a permission failure, also counts as not existing.
    if (!fs::exists(p, ec)) return deskview::Error{kPathDoesNotExist};
    absolute.push_back(std::move(p));
  }

  std::vector<FolderGroup> groups;
  for (fs::path& p : absolute) {
    // Only a root reaches this, since every other absolute path has a relative part.
    if (!p.has_relative_path()) return deskview::Error{kNoParent + path_to_utf8(p)};
    fs::path parent = p.parent_path();
    // The linear search groups paths that are not next to each other and keeps first-appearance
    // order: ["/a/x", "/b/y", "/a/z"] gives /a with x and z, then /b with y.
    auto group = std::find_if(groups.begin(), groups.end(), [&](const FolderGroup& g) { return g.folder == parent; });
    if (group == groups.end()) {
      groups.push_back(FolderGroup{std::move(parent), {}});
      group = groups.end() - 1;
    }
    group->items.push_back(std::move(p));
  }
  return groups;
}

}  // namespace quillon::opener
