// The path module's lexical operations and base directories.
#include <gtest/gtest.h>

#include <map>

#include "path_ops.hpp"

namespace paths = deskview::paths;

// normalize collapses slashes, drops "." and folds ".." lexically, keeps one trailing slash and
// turns empty into "."; ".." stops at "/" but piles up in relative paths. dirname works on the raw
// text ("a//b/./c/" gives "a//b/."). extname starts at the last dot unless the name begins with a
// dot and has no other one.
TEST(PathOps, LexicalOperations) {
  struct Case {
    const char* path;
    const char* normalized;
    const char* dirname;
    const char* basename;
    const char* extname;
  } cases[] = {
      {"", ".", ".", "", ""},
      {"/", "/", "/", "", ""},
      {"//", "/", "/", "", ""},
      {".", ".", ".", ".", ""},
      {"..", "..", ".", "..", ""},
      {"a", "a", ".", "a", ""},
      {"a/", "a/", ".", "a", ""},
      {"/a", "/a", "/", "a", ""},
      {"/a/b.txt", "/a/b.txt", "/a", "b.txt", ".txt"},
      {"a//b/./c/", "a/b/c/", "a//b/.", "c", ""},
      {"a/b/../../..", "..", "a/b/../..", "..", ""},
      {"/../a/..", "/", "/../a", "..", ""},
      {"./a/../b.tar.gz", "b.tar.gz", "./a/..", "b.tar.gz", ".gz"},
      {"/x/.profile", "/x/.profile", "/x", ".profile", ""},
      {"/x/..a.b", "/x/..a.b", "/x", "..a.b", ".b"},
      {"file.", "file.", ".", "file.", "."},
      {"a/b//", "a/b/", "a", "b", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paths::normalize(c.path), c.normalized) << c.path;
    EXPECT_EQ(paths::dirname(c.path), c.dirname) << c.path;
    EXPECT_EQ(paths::basename(c.path), c.basename) << c.path;
    EXPECT_EQ(paths::extname(c.path), c.extname) << c.path;
  }
  // The suffix is removed only when it is shorter than the name; a suffix equal to or longer than
  // the name leaves it alone.
  EXPECT_EQ(paths::basename("/a/b.txt", ".txt"), "b");
  EXPECT_EQ(paths::basename("/a/.txt", ".txt"), ".txt");  // the suffix is the whole name
  EXPECT_EQ(paths::basename("/a/b.txt", "b.txt.md"), "b.txt");
  EXPECT_TRUE(paths::is_absolute("/a"));
  EXPECT_FALSE(paths::is_absolute("a/b"));
  EXPECT_FALSE(paths::is_absolute(""));
}

// join skips empty parts and keeps a trailing slash. resolve works from the right until a part is
// absolute, uses "/home/u" when none is, skips empty parts, drops the trailing slash, and never
// climbs above "/".
TEST(PathOps, JoinAndResolve) {
  EXPECT_EQ(paths::join({}), ".");
  EXPECT_EQ(paths::join({"", ""}), ".");
  EXPECT_EQ(paths::join({"/a", "b", "../c/"}), "/a/c/");
  EXPECT_EQ(paths::join({"a", "/b"}), "a/b");  // a later absolute part does not restart the path
  EXPECT_EQ(paths::join({"a", "..", ".."}), "..");

  EXPECT_EQ(paths::resolve({}, "/home/u"), "/home/u");
  EXPECT_EQ(paths::resolve({"a", "b/"}, "/home/u"), "/home/u/a/b");
  EXPECT_EQ(paths::resolve({"a", "/etc", "x"}, "/home/u"), "/etc/x");
  EXPECT_EQ(paths::resolve({"/a", "", ".."}, "/home/u"), "/");
  EXPECT_EQ(paths::resolve({"../../../.."}, "/home/u"), "/");
}

TEST(PathOps, BaseDirectoriesFollowTheSession) {
  // A relative XDG value is ignored in favour of the home-based default, and the trailing slash of
  // XDG_CONFIG_HOME is dropped, so the user-dirs file is read from "/cfg/user-dirs.dirs".
  std::map<std::string, std::string, std::less<>> vars = {{"HOME", "/home/u"},
                                                          {"XDG_CONFIG_HOME", "/cfg/"},
                                                          {"XDG_CACHE_HOME", "relative/ignored"},
                                                          {"XDG_RUNTIME_DIR", "/run/user/1"}};
  // The comment line is skipped; "$HOME/..." is expanded and an absolute value is kept, while the
  // relative "videos" makes the video directory unknown.
  std::string user_dirs =
      "# written by the desktop\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
      "XDG_MUSIC_DIR=\"/media/music\"\n"
      "XDG_VIDEOS_DIR=\"videos\"\n";
  paths::DirectoryEnv env;
  env.getenv = [&](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  env.read_file = [&](const std::string& path) -> std::optional<std::string> {
    if (path == "/cfg/user-dirs.dirs") return user_dirs;
    return std::nullopt;
  };
  env.identifier = "app.test.desktop";
  env.resource_dir = "/opt/app/bin";

  struct Case {
    const char* name;
    const char* path;  // nullptr: the directory is not known
  } cases[] = {
      {"home", "/home/u"},
      {"config", "/cfg"},
      {"app_config", "/cfg/app.test.desktop"},
      {"data", "/home/u/.local/share"},
      {"app_data", "/home/u/.local/share/app.test.desktop"},
      {"app_local_data", "/home/u/.local/share/app.test.desktop"},
      {"app_log", "/home/u/.local/share/app.test.desktop/logs"},
      {"cache", "/home/u/.cache"},  // a relative XDG value is ignored
      {"app_cache", "/home/u/.cache/app.test.desktop"},
      {"font", "/home/u/.local/share/fonts"},
      {"executable", "/home/u/.local/bin"},
      {"runtime", "/run/user/1"},
      {"temp", "/tmp"},
      {"resource", "/opt/app/bin"},
      {"download", "/home/u/Downloads"},
      {"audio", "/media/music"},
      {"video", nullptr},  // only "$HOME/..." or absolute paths count
      {"desktop", "/home/u/Desktop"},
      {"document", nullptr},
      {"attic", nullptr},
  };
  // Each streamed message is built only when its expectation fails, so error() is read only on
  // failure and *dir only on success.
  for (const Case& c : cases) {
    auto dir = paths::base_directory(c.name, env);
    if (c.path) {
      ASSERT_TRUE(dir.ok()) << c.name << ": " << dir.error().message;
      EXPECT_EQ(*dir, c.path) << c.name;
    } else {
      EXPECT_FALSE(dir.ok()) << c.name << " -> " << *dir;
    }
  }
  EXPECT_EQ(paths::base_directory("document", env).error().message, "the document directory is not known");
  EXPECT_EQ(paths::base_directory("attic", env).error().message, "unknown base directory: attic");

  // getenv holds vars by reference, so clearing it takes effect at once: directories under home
  // now fail, while temp does not depend on HOME.
  vars.clear();
  EXPECT_EQ(paths::base_directory("config", env).error().message,
            "the home directory is not known: HOME is not set to an absolute path");
  EXPECT_EQ(*paths::base_directory("temp", env), "/tmp");
}
