/*
 * Carries out the file-system steps of saving a download on POSIX systems: it moves a finished
 * temporary file to the first free numbered name without ever overwriting one, deletes leftover
 * temporaries in a folder, and keeps folders locked with flock. FolderHolds keeps each held
 * folder's descriptor open together with its device and inode, so the lock lasts as long as the
 * entry does. A shared lock marks a folder as in use, and only a caller that first gets the
 * exclusive lock removes temporaries before downgrading to shared.
 */
#include "download_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "downloads.hpp"
#include "path_ops.hpp"

namespace deskview::downloads {
namespace {

platform::UniqueFd open_folder(const std::string& folder) {
  return platform::UniqueFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

std::optional<std::string> claim_final_name(const std::string& temporary, const std::string& folder,
                                            const std::string& name, int& error) {
  // Tries the name itself, then "name (1)", "name (2)" and so on. Only EEXIST moves on to the next
  // candidate; any other failure ends the search with its errno stored in error.
  for (unsigned n = 0; n < kMaxAlternatives; ++n) {
    const std::string target = paths::join({folder, numbered_name(name, n)});
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
      // A file system without no-replace renames: a hard link is just as exclusive.
      if (link(temporary.c_str(), target.c_str()) == 0) {
        // Both names now refer to the data, so removing the temporary one leaves only the final
        // name.
        unlink(temporary.c_str());
        return target;
      }
      err = errno;
    }
    if (err != EEXIST) {
      error = err;
      return std::nullopt;
    }
  }
  error = EEXIST;
  return std::nullopt;
}

namespace {
// An open directory stream, closed once.
struct DirTraits : platform::PointerHandle<DIR*> {
  static void release(DIR* d) noexcept { closedir(d); }
};
using DirPtr = platform::Owner<DirTraits>;
}  // namespace

void remove_stale_temporaries(const std::string& folder, const std::string& identifier) {
  const DirPtr dir(opendir(folder.c_str()));
  if (!dir) return;
  while (const dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // A name that ends in kEngineSuffix is judged without that ending, so a temporary with or
    // without it is recognised.
    if (name.size() > kEngineSuffix.size() && name.substr(name.size() - kEngineSuffix.size()) == kEngineSuffix)
      name.remove_suffix(kEngineSuffix.size());
    if (!is_temporary_name(name, identifier)) continue;
    const std::string path = paths::join({folder, entry->d_name});
    struct stat st {};
    // lstat does not follow links, so only regular files themselves are unlinked; links, folders
    // and entries that vanished meanwhile are skipped.
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
  }
}

FolderHolds::Cleaned FolderHolds::clean_and_hold(const std::string& folder, const std::string& identifier) {
  platform::UniqueFd fd = open_folder(folder);
  if (!fd) return Cleaned::NoFolder;  // no folder, no temporaries
  // The exclusive lock is granted only while no other descriptor holds any lock on the folder, so
  // temporaries are cleaned only when no other run is using it.
  if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
    remove_stale_temporaries(folder, identifier);
    // flock converts the lock to shared in place. If that fails, fd is closed on return and the
    // folder is not held, although it was cleaned.
    if (flock(fd.get(), LOCK_SH) == 0) keep(std::move(fd));
    return Cleaned::Yes;
  }
  // HeldByAnother is returned whether or not this shared lock is obtained.
  if (flock(fd.get(), LOCK_SH | LOCK_NB) == 0) keep(std::move(fd));
  return Cleaned::HeldByAnother;
}

int FolderHolds::hold(const std::string& folder) {
  platform::UniqueFd fd = open_folder(folder);
  if (!fd) return 0;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return 0;
  // A folder already held, compared by device and inode whatever path reached it, is not locked a
  // second time.
  for (const Held& h : held_)
    if (h.dev == st.st_dev && h.ino == st.st_ino) return 0;
  int rc;
  while ((rc = flock(fd.get(), LOCK_SH)) != 0 && errno == EINTR) {
  }
  if (rc != 0) return errno;
  keep(std::move(fd));
  return 0;
}

void FolderHolds::keep(platform::UniqueFd fd) {
  struct stat st {};
  // Without a device and inode the hold cannot be matched later, so the descriptor is dropped and
  // its lock is released.
  if (fstat(fd.get(), &st) != 0) return;
  held_.push_back({std::move(fd), st.st_dev, st.st_ino});
}

}  // namespace deskview::downloads
