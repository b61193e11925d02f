// The path module's operations: lexical work on "/"-separated paths, and the base directories
// of the user's session. Nothing here touches the file system.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deskview/result.hpp"

namespace deskview::paths {

// Collapses repeated separators and "." segments and folds ".." into the segment before it
// ("/.." stays "/"). Keeps one trailing separator. The empty path is ".".
std::string normalize(std::string_view path);

// Joins the non-empty parts with "/" and normalizes the result; "." when nothing is left.
std::string join(const std::vector<std::string>& parts);

// Resolves the parts from right to left until one is absolute, against `cwd` if none is, and
// normalizes the result without a trailing separator.
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);

// The path without its last segment: "." for a bare name, "/" for a root entry.
std::string dirname(std::string_view path);

// The last segment; `ext` is cut off its end when it is a proper suffix of it.
std::string basename(std::string_view path, std::string_view ext = {});

// The last segment's extension from its last "." ("" when there is none, or when the only dots
// lead the name, as in ".profile").
std::string extname(std::string_view path);

bool is_absolute(std::string_view path);

// Where the base directories come from: the session's environment, the user-dirs file of the
// desktop (`XDG_CONFIG_HOME/user-dirs.dirs`) and the application's identity.
struct DirectoryEnv {
  std::function<std::optional<std::string>(std::string_view name)> getenv;
  // Reads the user-dirs file; nullopt when it cannot be read.
  std::function<std::optional<std::string>(const std::string& path)> read_file;
  std::string identifier;    // application identifier, names the application's own folders
  std::string resource_dir;  // folder of the executable
};

// The named base directory: "home", "config", "data", "local_data", "cache", "runtime",
// "temp", "font", "executable", "resource", "desktop", "document", "download", "picture",
// "audio", "video", "public", "template", "app_config", "app_data", "app_local_data",
// "app_cache", "app_log". Fails for an unknown name and for a directory the session lacks.
Result<std::string> base_directory(std::string_view name, const DirectoryEnv& env);

// The environment of this process.
DirectoryEnv process_directory_env(std::string identifier);

// The folder of this process's executable, as the system resolved it (Linux); empty when it is
// not known.
std::string executable_dir();

}  // namespace deskview::paths
