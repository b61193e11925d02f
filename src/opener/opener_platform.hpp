// What the opener needs from the platform: two operations, implemented once per target
// (opener_linux.cpp, opener_win32.cpp). Both are called on a worker thread, never on the main
// thread, and may block it until the system has answered.
#pragma once

#include <string>
#include <vector>

#include "deskview/app.hpp"
#include "deskview/result.hpp"
#include "opener.hpp"

namespace quillon::opener {

// Hands an allowed URL, unchanged, to the system's default handler for its scheme, without
// waiting for the launched program. A failure carries the system's message; where the system
// gives a numeric error code it is "<message> (os error <code>)".
deskview::Result<void> shell_open_url(deskview::App& app, const std::string& url);

// Shows each group's items selected in a file-manager window of the group's folder, one window
// per group; where that fails, opens the folder itself. Paths are absolute and exist.
deskview::Result<void> reveal_in_folders(deskview::App& app, const std::vector<FolderGroup>& groups);

}  // namespace quillon::opener
