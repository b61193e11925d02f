#include <algorithm>

#include "deskview/command.hpp"
#include "deskview/glob.hpp"
#include "deskview/url.hpp"

namespace deskview {

CallContext classify_caller(std::string window_label, std::string webview_label, std::string_view origin,
                            std::string document_url, std::string_view local_scheme) {
  CallContext ctx;
  ctx.window_label = std::move(window_label);
  ctx.webview_label = std::move(webview_label);
  // A serialised origin is scheme://host[:port], nothing more; "null" (opaque) does not parse.
  if (auto url = parse_origin_url(origin)) {
    ctx.local = url->scheme == local_scheme;
    if (!ctx.local) ctx.origin = url->tuple_origin();
  }
  ctx.document_url = std::move(document_url);
  return ctx;
}

bool permits(const Grants& grants, std::string_view command, const CallContext& context) {
  auto matches_any = [](const std::vector<std::string>& patterns, const std::string& label) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return glob_match(p, label); });
  };
  // 2. The grants that list the operation.
  std::vector<const Grant*> listing;
  for (const Grant& grant : grants.list) {
    if (std::find(grant.commands.begin(), grant.commands.end(), command) != grant.commands.end())
      listing.push_back(&grant);
  }
  if (listing.empty()) return false;
  // 3. Those whose origin fits the document.
  std::erase_if(listing, [&](const Grant* grant) {
    if (grant->origin == Grant::Origin::Local) return !context.local;
    return context.local || !context.origin || *context.origin != grant->remote_origin;
  });
  // 4. A kept grant whose web-view or window labels match the caller's.
  return std::any_of(listing.begin(), listing.end(), [&](const Grant* grant) {
    return matches_any(grant->webviews, context.webview_label) || matches_any(grant->windows, context.window_label);
  });
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace deskview
