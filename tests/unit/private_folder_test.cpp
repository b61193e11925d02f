#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "private_folder.hpp"

namespace {

namespace fs = std::filesystem;
using deskview::engine::make_private_folder;

class PrivateFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "private-folder-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  static unsigned mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }

  fs::path root_;
};

// A new folder and its new parents are made private; an existing folder that others may read or
// enter is closed to them before anything is kept there, keeping what it holds.
TEST_F(PrivateFolder, NewAndOpenFoldersEndUpTheUsersAlone) {
  const fs::path fresh = root_ / "a" / "b" / "app.test.desktop";
  ASSERT_TRUE(make_private_folder(fresh.string()).ok());
  EXPECT_EQ(mode(fresh), 0700u);
  EXPECT_EQ(mode(root_ / "a"), 0700u);

  struct Case {
    unsigned before;
    unsigned after;
  };
  for (const Case c :
       {Case{0755, 0700}, Case{0777, 0700}, Case{0750, 0700}, Case{0701, 0700}, Case{0700, 0700}, Case{02775, 0700}}) {
    const fs::path open = root_ / ("open-" + std::to_string(c.before));
    fs::create_directory(open);
    std::ofstream(open / "cookies.sqlite") << "kept";
    ASSERT_EQ(::chmod(open.c_str(), c.before), 0);
    auto made = make_private_folder(open.string());
    ASSERT_TRUE(made.ok()) << made.error().message;
    EXPECT_EQ(mode(open), c.after) << std::oct << c.before;
    EXPECT_TRUE(fs::exists(open / "cookies.sqlite"));
  }
}

TEST_F(PrivateFolder, AFileInTheWayIsACreationFailureNamingTheFolder) {
  std::ofstream(root_ / "file") << "in the way";
  for (const fs::path& p : {root_ / "file", root_ / "file" / "app.test.desktop"}) {
    auto made = make_private_folder(p.string());
    ASSERT_FALSE(made.ok()) << p;
    EXPECT_EQ(made.error().message.rfind("cannot create the data folder " + p.string() + ": Not a directory", 0), 0u)
        << made.error().message;
  }
}

// Someone else's folder is neither used nor changed. Running as root, the test hands a folder to
// another user; otherwise the file system's root is such a folder.
TEST_F(PrivateFolder, AnotherUsersFolderIsRefusedAndLeftAsItIs) {
  fs::path foreign = "/";
  if (::geteuid() == 0) {
    foreign = root_ / "foreign";
    fs::create_directory(foreign);
    ASSERT_EQ(::chmod(foreign.c_str(), 0755), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  }
  const unsigned before = mode(foreign);
  auto made = make_private_folder(foreign.string());
  ASSERT_FALSE(made.ok());
  EXPECT_NE(
      made.error().message.find("cannot use the data folder " + foreign.string() + ": it belongs to another user"),
      std::string::npos)
      << made.error().message;
  EXPECT_EQ(mode(foreign), before);
}

}  // namespace
