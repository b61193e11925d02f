/*
 * Checks a command call against the access-control grants: the first grant that lists the command,
 * fits the caller's origin and glob-matches its webview or window label allows it; with no such
 * grant, the call is refused.
 */
#include <algorithm>

#include "deskview/command.hpp"
#include "deskview/glob.hpp"

namespace deskview {

bool permits(const Permissions& permissions, std::string_view command, const CallContext& context) {
  auto matches_any = [](const std::vector<std::string>& patterns, const std::string& label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return glob_match(p, label); });
  };
  for (const Grant& grant : permissions.grants) {
    if (std::find(grant.commands.begin(), grant.commands.end(), command) == grant.commands.end())
      continue;
    // Local grants serve only local callers; remote ones serve only a remote caller with exactly
    // this origin.
    const bool origin_fits = grant.origin == Grant::Origin::Local
                                 ? context.local
                                 : (!context.local && context.origin == grant.remote_origin);
    if (!origin_fits) continue;
    if (matches_any(grant.webviews, context.webview_label) || matches_any(grant.windows, context.window_label))
      return true;
  }
  return false;
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace deskview
