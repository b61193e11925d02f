#include "private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "deskview/platform/posix.hpp"

namespace deskview::engine {
namespace {

std::string describe(int err) { return std::strerror(err); }

// Creates `path` and its missing parents with mode 0700.
int make_folders(const std::string& path) {
  for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string part = path.substr(0, at);
    if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    if (at == std::string::npos) return 0;
  }
}

}  // namespace

Result<void> make_private_folder(const std::string& path) {
  if (const int err = make_folders(path)) return Error{"cannot create the data folder " + path + ": " + describe(err)};
  // The folder itself is opened, and checked and changed through that handle, so that what is
  // checked is what is changed.
  const platform::UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) {
    const int err = errno;
    return Error{"cannot create the data folder " + path + ": " + describe(err)};
  }
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0) {
    const int err = errno;
    return Error{"cannot use the data folder " + path + ": " + describe(err)};
  }
  if (st.st_uid != ::geteuid()) {
    return Error{"cannot use the data folder " + path + ": it belongs to another user (uid " +
                 std::to_string(st.st_uid) + ")"};
  }
  if ((st.st_mode & 077) != 0 && ::fchmod(folder.get(), st.st_mode & 0700) != 0) {
    const int err = errno;
    return Error{"cannot make the data folder " + path + " private: " + describe(err)};
  }
  return {};
}

}  // namespace deskview::engine
