/*
 * String operations on "/"-separated paths and the desktop base-directory lookup. normalize is the
 * core: join and resolve build a string and pass it through normalize, while dirname, basename and
 * extname work on the string alone without touching the file system. base_directory maps a
 * directory name to a path through a DirectoryEnv, whose getenv and read_file callbacks answer its
 * questions. process_directory_env fills those callbacks from the running process, so the same
 * lookup can also run against a supplied environment.
 */
#include "path_ops.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace deskview::paths {
namespace {

// Empty segments are dropped, so "a//b/" gives "a" and "b". The loop runs until start passes the
// end, so the last segment is caught.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string_view strip_trailing_separators(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

// "a/./b/../c/" gives "a/c/". In an absolute path a ".." at the root is dropped ("/../x" gives
// "/x"); in a relative one it stays ("../x"). "a/.." gives ".".
std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.front() == '/';
  const bool trailing = path.back() == '/';
  std::vector<std::string_view> kept;
  for (std::string_view seg : segments(path)) {
    if (seg == ".") continue;
    if (seg == "..") {
      // A ".." cancels the name before it, but not an earlier ".." that was kept.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(seg);
      }
      continue;
    }
    kept.push_back(seg);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  if (out.empty()) out = ".";
  if (trailing && out.back() != '/') out += '/';
  return out;
}

// Empty parts are skipped, and a later absolute part does not start over: {"a", "/b"} gives
// "a//b", which normalizes to "a/b".
std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize(joined);
}

// Reads the parts right to left and stops after the first absolute one: {"/x", "y", "/z", "w"}
// gives "/z/w". A relative result is put under cwd, and trailing "/" are removed except for the
// root.
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string resolved;
  bool absolute = false;
  for (auto it = parts.rbegin(); it != parts.rend() && !absolute; ++it) {
    if (it->empty()) continue;
    resolved = resolved.empty() ? *it : *it + "/" + resolved;
    absolute = it->front() == '/';
  }
  if (!absolute) resolved = resolved.empty() ? std::string(cwd) : std::string(cwd) + "/" + resolved;
  return std::string(strip_trailing_separators(normalize(resolved)));
}

// "/a/b/" gives "/a", "/a" gives "/", "a" gives ".", and "a//b" gives "a".
std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  path = strip_trailing_separators(path);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view dir = strip_trailing_separators(path.substr(0, slash == 0 ? 1 : slash));
  return std::string(dir);
}

// The suffix is removed only when something is left: ("x.txt", ".txt") gives "x", but (".txt",
// ".txt") gives ".txt". The root gives "".
std::string basename(std::string_view path, std::string_view ext) {
  path = strip_trailing_separators(path);
  if (path == "/") return "";
  const std::size_t slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (!ext.empty() && base.size() > ext.size() && base.substr(base.size() - ext.size()) == ext)
    base.remove_suffix(ext.size());
  return std::string(base);
}

// Leading dots do not start an extension: ".bashrc" and "..." give "", "a.tar.gz" gives ".gz" and
// "a." gives ".".
std::string extname(std::string_view path) {
  const std::string base = basename(path);
  const std::size_t first = base.find_first_not_of('.');
  const std::size_t dot = base.rfind('.');
  if (first == std::string::npos || dot == std::string::npos || dot < first) return "";
  return base.substr(dot);
}

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

namespace {

// A directory as the base-directory queries answer it: normalized, without a trailing "/".
std::string directory(std::string_view path) { return std::string(strip_trailing_separators(normalize(path))); }

// An environment variable that holds an absolute path; relative values are ignored, as the
// desktop's base-directory rules say.
std::optional<std::string> absolute_env(const DirectoryEnv& env, std::string_view name) {
  auto value = env.getenv(name);
  if (!value || !is_absolute(*value)) return std::nullopt;
  return value;
}

// XDG_<KEY>_DIR="$HOME/Folder" from the user-dirs file. Only the two forms the file allows are
// read: "$HOME/..." and an absolute path.
std::optional<std::string> user_dir(const DirectoryEnv& env, const std::string& config, const std::string& home,
                                    std::string_view key) {
  // The file is read on every call, and the last matching line wins. A line must start with the
  // prefix exactly and end with a quote.
  auto text = env.read_file(config + "/user-dirs.dirs");
  if (!text) return std::nullopt;
  const std::string prefix = "XDG_" + std::string(key) + "_DIR=\"";
  std::istringstream lines(*text);
  std::string line;
  std::optional<std::string> found;
  while (std::getline(lines, line)) {
    // The prefix already ends with the opening quote; the size test stops that quote from also
    // being taken as the closing one.
    if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    // Only "$HOME" alone or followed by "/" is expanded. With home /home/u, "$HOME/Downloads"
    // gives /home/u/Downloads; "$HOMEX" is not absolute and is skipped.
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
      value = home + value.substr(5);
    } else if (!is_absolute(value)) {
      continue;
    }
    found = directory(value);
  }
  return found;
}

}  // namespace

// Names map to fixed rules; an unknown name, or a missing HOME, identifier or resource directory
// where one is needed, gives an Error with the reason.
Result<std::string> base_directory(std::string_view name, const DirectoryEnv& env) {
  auto home_env = absolute_env(env, "HOME");
  auto need_home = [&]() -> Result<std::string> {
    if (!home_env) return Error{"the home directory is not known: HOME is not set to an absolute path"};
    return directory(*home_env);
  };
  // An absolute XDG variable wins; otherwise the path is HOME plus the fallback, and only then is
  // HOME needed.
  auto under_home = [&](std::string_view var, std::string_view fallback) -> Result<std::string> {
    if (auto v = absolute_env(env, var)) return directory(*v);
    auto home = need_home();
    if (!home) return home;
    return join({*home, std::string(fallback)});
  };
  // The empty default tail is dropped by join, so it adds no trailing "/".
  auto app_dir = [&](Result<std::string> base, std::string_view tail = {}) -> Result<std::string> {
    if (!base) return base;
    if (env.identifier.empty()) return Error{"the application identifier is not known"};
    return join({*base, env.identifier, std::string(tail)});
  };

  if (name == "home") return need_home();
  if (name == "config") return under_home("XDG_CONFIG_HOME", ".config");
  if (name == "data" || name == "local_data") return under_home("XDG_DATA_HOME", ".local/share");
  if (name == "cache") return under_home("XDG_CACHE_HOME", ".cache");
  if (name == "executable") return under_home("XDG_BIN_HOME", ".local/bin");
  if (name == "font") {
    auto data = under_home("XDG_DATA_HOME", ".local/share");
    if (!data) return data;
    return join({*data, "fonts"});
  }
  if (name == "runtime") {
    if (auto v = absolute_env(env, "XDG_RUNTIME_DIR")) return directory(*v);
    return Error{"the runtime directory is not known: XDG_RUNTIME_DIR is not set"};
  }
  if (name == "temp") {
    if (auto v = absolute_env(env, "TMPDIR")) return directory(*v);
    // /tmp when TMPDIR is unset or relative.
    return std::string("/tmp");
  }
  if (name == "resource") {
    if (env.resource_dir.empty()) return Error{"the resource directory is not known"};
    return directory(env.resource_dir);
  }
  if (name == "app_config") return app_dir(under_home("XDG_CONFIG_HOME", ".config"));
  if (name == "app_data" || name == "app_local_data") return app_dir(under_home("XDG_DATA_HOME", ".local/share"));
  if (name == "app_cache") return app_dir(under_home("XDG_CACHE_HOME", ".cache"));
  if (name == "app_log") return app_dir(under_home("XDG_DATA_HOME", ".local/share"), "logs");

  static constexpr std::pair<std::string_view, std::string_view> kUserDirs[] = {
      {"desktop", "DESKTOP"}, {"document", "DOCUMENTS"}, {"download", "DOWNLOAD"},  {"picture", "PICTURES"},
      {"audio", "MUSIC"},     {"video", "VIDEOS"},       {"public", "PUBLICSHARE"}, {"template", "TEMPLATES"},
  };
  for (const auto& [dir, key] : kUserDirs) {
    if (name != dir) continue;
    auto home = need_home();
    if (!home) return home;
    // HOME is known at this point, so under_home cannot fail, and its result is dereferenced
    // directly.
    auto config = under_home("XDG_CONFIG_HOME", ".config");
    if (auto found = user_dir(env, *config, *home, key)) return *found;
    // Only the desktop has a fixed fallback; the others exist when the user-dirs file names them.
    if (name == "desktop") return join({*home, "Desktop"});
    return Error{"the " + std::string(name) + " directory is not known"};
  }
  return Error{"unknown base directory: " + std::string(name)};
}

// getenv reads the variable anew on each call. resource_dir is empty when the executable's
// directory cannot be read, which makes "resource" an error.
DirectoryEnv process_directory_env(std::string identifier) {
  DirectoryEnv env;
  env.getenv = [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
  env.read_file = [](const std::string& path) -> std::optional<std::string> {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  env.identifier = std::move(identifier);
  env.resource_dir = executable_dir();
  return env;
}

std::string executable_dir() {
  std::error_code ec;
  // On error the result is an empty string.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

}  // namespace deskview::paths
