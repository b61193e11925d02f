// A stand-in for the opener's platform file, for tests of the plug-in without a display.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "opener/opener_platform.hpp"

namespace quillon::opener {

struct FakePlatform {
  static FakePlatform& get();
  void reset() { *this = FakePlatform{}; }

  std::vector<std::string> opened;                 // shell_open_url calls
  std::vector<std::vector<FolderGroup>> revealed;  // reveal_in_folders calls
  std::optional<std::string> failure;              // when set, both calls fail with it
};

}  // namespace quillon::opener
