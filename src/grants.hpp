// Quillon's bridge grants: which bridge operations which documents may call.
#pragma once

#include <string>
#include <vector>

#include "deskview/command.hpp"
#include "deskview/url.hpp"

namespace quillon {

// The operations of the main-window grant, "module.operation": the built-in start page in the
// main window may call every one of them, the framework's own (deskview::builtin_operations())
// and the opener's open_url and reveal_item_in_dir.
const std::vector<std::string>& main_window_operations();

// The grants and module scopes:
//  - the main-window grant: window "main", local documents, main_window_operations();
//  - the site grant: window "main", documents of `site_origin`, "opener.open_url" only, so that
//    the site's off-site links and pop-ups can be handed to the system browser;
//  - the opener scope: mail, telephone, http and https addresses.
deskview::Grants build_grants(const deskview::Origin& site_origin);

}  // namespace quillon
