// A folder that only its user may enter: where the engine keeps cookies and storage.
#pragma once

#include <string>

#include "deskview/result.hpp"

namespace deskview::engine {

// Makes `path` a folder of this user's alone before anything is written into it. A missing
// folder is created with its missing parents, each with mode 0700. An existing one must be a
// folder owned by this user; every right of others is taken from it (at most mode 0700), whatever an older
// install or a restored backup left. A folder of another user is refused, and so is one whose
// rights cannot be changed. The error names the folder and the cause.
Result<void> make_private_folder(const std::string& path);

}  // namespace deskview::engine
