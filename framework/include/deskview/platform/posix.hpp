// The platform layer's owner of a POSIX file descriptor (Linux), of the same family as the
// GLib and Win32 owners (owner.hpp).
#pragma once

#include <unistd.h>

#include "deskview/platform/owner.hpp"

namespace deskview::platform {

struct FdTraits {
  using handle = int;
  static constexpr int null() noexcept { return -1; }
  static constexpr bool valid(int fd) noexcept { return fd >= 0; }
  static void release(int fd) noexcept { ::close(fd); }
};

// One open file descriptor, closed once.
using UniqueFd = Owner<FdTraits>;

}  // namespace deskview::platform
