// Saving downloads on the file system: final names that never replace a file, and the clean-up
// of temporaries that a killed run left behind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "download_files.hpp"
#include "downloads.hpp"

namespace {

namespace fs = std::filesystem;
namespace downloads = deskview::downloads;

class DownloadFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing six X characters in place, so the pattern's own buffer is
    // passed writable and afterwards holds the created path. A null return means no directory was
    // made, and the test stops before using root_.
    std::string pattern = (fs::temp_directory_path() / "download-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  // remove_all deletes the directory with everything the test left in it, including files moved
  // there under their final names.
  void TearDown() override { fs::remove_all(root_); }

  static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path root_;
};

// report.pdf and report (1).pdf are both taken, so the numbering goes on to (2). The temporary is
// moved there, it no longer exists, and the two older files keep their contents.
TEST_F(DownloadFiles, AFinishedDownloadTakesTheFirstFreeNameAndReplacesNothing) {
  write(root_ / "report.pdf", "older");
  write(root_ / "report (1).pdf", "oldest");
  const fs::path temporary = root_ / "temp";
  write(temporary, "new");
  int error = 0;
  auto saved = downloads::claim_final_name(temporary.string(), root_.string(), "report.pdf", error);
  ASSERT_TRUE(saved) << error;
  EXPECT_EQ(fs::path(*saved), root_ / "report (2).pdf");
  EXPECT_EQ(read(*saved), "new");
  EXPECT_EQ(read(root_ / "report.pdf"), "older");
  EXPECT_EQ(read(root_ / "report (1).pdf"), "oldest");
  EXPECT_FALSE(fs::exists(temporary));

  // A folder that is gone: the cause is told, nothing is saved.
  write(temporary, "again");
  // The target folder does not exist, so the claim fails with ENOENT written to error, and the
  // temporary stays where it was for a later attempt.
  EXPECT_FALSE(downloads::claim_final_name(temporary.string(), (root_ / "gone").string(), "a.txt", error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_TRUE(fs::exists(temporary));
}

TEST_F(DownloadFiles, CleanUpRemovesOnlyThisApplicationsTemporaryFiles) {
  const std::string id = "app.test.desktop";
  const std::string own = downloads::temporary_name(id, "abcdefghijkl");
  const std::string others = downloads::temporary_name("app.other.desktop", "abcdefghijkl");
  write(root_ / own, "x");
  // A name with the engine suffix is the engine's own file beside one of ours; it is removed along
  // with ours.
  const std::string engines = downloads::temporary_name(id, "zyxwvutsrqpo") + std::string(downloads::kEngineSuffix);
  write(root_ / engines, "x");
  write(root_ / others, "keep");
  write(root_ / "report.pdf", "keep");
  // A directory whose name matches the application's pattern is kept, so the clean-up removes only
  // regular files.
  fs::create_directory(root_ / downloads::temporary_name(id, "mnopqrstuvwx"));  // not a file
  downloads::remove_stale_temporaries(root_.string(), id);
  EXPECT_FALSE(fs::exists(root_ / own));
  EXPECT_FALSE(fs::exists(root_ / engines)) << "the engine's own file beside ours";
  EXPECT_TRUE(fs::exists(root_ / others));
  EXPECT_TRUE(fs::exists(root_ / "report.pdf"));
  EXPECT_TRUE(fs::exists(root_ / downloads::temporary_name(id, "mnopqrstuvwx")));
}

}  // namespace
