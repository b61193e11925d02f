// Native commands that page code calls through the page bridge, and the permission model.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "deskview/json.hpp"
#include "deskview/result.hpp"

namespace deskview {

class App;

// Who is calling: the window and view the document lives in, and the document itself as the
// isolated relay saw it (page code cannot change what the relay reads).
struct CallContext {
  std::string window_label;
  std::string webview_label;
  std::string document_url;  // the document's address; informative only, never judged
  bool local = false;   // its origin is that of the framework's local content handler
  std::string origin;   // serialised origin of a remote document ("null" when opaque)
};

enum class ArgType { String, OptionalString, StringList, Number, Bool, Object, Any };

struct ArgSpec {
  std::string name;
  ArgType type;
};

// The arguments a command receives after the framework checked them against its ArgSpecs.
struct CommandCall {
  CallContext context;
  json::Value args;   // always an object
  json::Value scope;  // the command's module scope (null when the module has none)
};

using CommandResult = Result<json::Value>;

struct CommandSpec {
  std::string name;            // operation name, snake_case, e.g. "open_url"
  std::vector<ArgSpec> args;
  bool async = false;          // async commands run on a worker thread, never the main thread
  std::function<CommandResult(App&, const CommandCall&)> run;
};

// A grant of the page permissions.
struct Grant {
  enum class Origin { Local, Remote };
  std::vector<std::string> windows;   // window-label patterns
  std::vector<std::string> webviews;  // web-view label patterns
  Origin origin = Origin::Local;
  std::string remote_origin;          // for Origin::Remote: scheme://host[:port]
  std::vector<std::string> commands;  // full names, "module.operation"
};

struct Permissions {
  std::vector<Grant> grants;
  // Scopes belong to modules and are handed to every operation of the module.
  std::map<std::string, json::Value> scopes;
};

// Classifies the calling document (step 1 of the check) by its origin as the engine sees it,
// never by its address: a sandboxed document of the site has the site's address but an opaque
// origin, and a srcdoc, about:blank or blob: document has no address of the site but inherits
// its origin. Local when the origin has the scheme of the framework's local content handler,
// otherwise remote and known by its origin ("null" for an opaque origin or one that does not
// parse).
CallContext classify_caller(std::string window_label, std::string webview_label, std::string_view origin,
                            std::string document_url, std::string_view local_scheme);

// The permission check (steps 2 to 4): true when some grant lists the command, fits the
// document's origin and matches the calling web view's or window's label. A remote grant never
// fits an opaque origin.
bool permits(const Permissions& permissions, std::string_view command, const CallContext& context);

// The refusal text for a command, whichever step refused it.
std::string not_allowed_text(std::string_view command);

}  // namespace deskview
