// The system-browser opener: a plug-in that lets page code hand a URL to the system's handler
// for its scheme and show files in the file manager, with its page API and its link script.
//
// This header holds the portable parts: the plug-in, the URL scope and its check, and the
// preparation of reveal requests. The platform side is in opener_platform.hpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deskview/app.hpp"
#include "deskview/json.hpp"
#include "deskview/result.hpp"

namespace quillon::opener {

// The plug-in name, which is also the module name of its commands on the page bridge:
// "opener.open_url", "opener.open_path", "opener.reveal_item_in_dir".
inline constexpr char kPluginName[] = "opener";

// The opener plug-in: three commands, the page API (the bridge object's `opener` member) and the
// link script (its own document-start script, main frame only).
std::unique_ptr<deskview::Plugin> make_plugin();

// Shows one file selected in the file manager, as the reveal-in-folder command does, on a thread
// of its own; failures are dropped. Given to the framework as its download bar's "Show in folder".
void reveal_file(deskview::App& app, const std::string& path);

// ---------------------------------------------------------------------------------------------
// URL scope
//
// The open-URL command receives the opener module's scope (Grants::scopes["opener"], a
// Scope built once with the grants) with every call; without one it allows nothing. A scope
// written as JSON is read by parse_scope, whose format is:
//
//   { "allow": [ <entry>, ... ], "deny": [ <entry>, ... ] }      both lists optional
//   <entry> = { "url": "<glob pattern>", "app": <rule> }         "app" optional
//
// "url" is matched against the whole URL as the page sent it (deskview::glob_match: case-
// sensitive, anchored, '*' matches '/' too). "app" is the entry's application rule against the
// call's `with` argument:
//   absent or null   matches only calls without `with` (a null `with` counts as none)
//   true / false     matches whatever `with` is / never matches
//   "<name>"         matches only calls whose `with` is exactly that name
// A null scope (the module has none) allows nothing. Anything else is an invalid scope, and
// parse_scope says so.

struct AppRule {
  enum class Kind { None, Flag, Program };
  Kind kind = Kind::None;
  bool enabled = false;  // Kind::Flag
  std::string program;   // Kind::Program
};

struct ScopeEntry {
  std::string url;  // glob pattern
  AppRule app;
};

struct Scope : deskview::ModuleScope {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;
};

deskview::Result<Scope> parse_scope(const deskview::json::Value& value);

// True when the entry's pattern matches url and its application rule matches `with`.
bool entry_matches(const ScopeEntry& entry, std::string_view url, const std::optional<std::string>& with);

// Deny entries first, then allow entries; a URL that no allow entry matches is refused. A URL
// holding a NUL character is refused whatever the entries say: the platform calls take
// NUL-terminated text and would open a shorter URL than the one checked here.
// The refusal is not_allowed_url_text(url, with).
deskview::Result<void> check_url(const Scope& scope, std::string_view url, const std::optional<std::string>& with);

// "Not allowed to open url <url>", with " with <with>" appended when `with` is given.
std::string not_allowed_url_text(std::string_view url, const std::optional<std::string>& with);

// What a URL that passed the scope may not carry to the system's handler, whatever the scope
// says: control characters (U+0000 to U+001F, U+007F), which a handler reading lines or
// arguments would take for the end of one URL and the start of another; bidirectional
// embedding, override and isolate characters (U+202A to U+202E, U+2066 to U+2069), which make
// the address read as another one; and, in mailto: URLs, "attach" or "attachment" header
// fields, with which some mail programs attach a local file to the message.
deskview::Result<void> check_handoff_text(std::string_view url);

// At most kMaxHandoffs hand-offs to the system in any kHandoffWindow. A click or key press of
// the user in a window (counted by the framework) starts a fresh count. Safe from any thread.
class HandoffLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxHandoffs = 10;
  static constexpr std::chrono::seconds kHandoffWindow{10};

  // Books one hand-off at `now` and says whether it may go. `user_inputs` is the framework's
  // count of user input so far.
  bool try_book(Clock::time_point now, std::uint64_t user_inputs);

 private:
  std::mutex mutex_;
  std::deque<Clock::time_point> recent_;
  std::uint64_t user_inputs_ = 0;
};

// The refusal of a hand-off past the limit.
std::string too_many_handoffs_text(std::string_view url);

// ---------------------------------------------------------------------------------------------
// Reveal requests

// Items to show in one file-manager window: absolute paths whose parent is `folder`.
struct FolderGroup {
  std::filesystem::path folder;
  std::vector<std::filesystem::path> items;
};

inline constexpr char kPathDoesNotExist[] = "path doesn't exist";
inline constexpr char kNoParent[] = "Path doesn't have a parent: ";

// Makes each path absolute against `cwd` and checks, in list order, that it exists (the first
// that does not gives kPathDoesNotExist); then groups the paths by parent folder, in order of
// first appearance (a path without a parent, a root, gives kNoParent + the absolute path).
// "." and ".." are resolved lexically, as the Windows shell resolves full path names, so that an
// item never shows up as "dir/.." inside "dir". Paths are UTF-8 text.
deskview::Result<std::vector<FolderGroup>> group_by_folder(const std::vector<std::string>& paths,
                                                           const std::filesystem::path& cwd);

// UTF-8 text <-> path, the same on every platform.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace quillon::opener
