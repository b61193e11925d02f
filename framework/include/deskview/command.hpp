// Native commands that page code calls through the page bridge, and the permission model.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deskview/json.hpp"
#include "deskview/result.hpp"
#include "deskview/url.hpp"

namespace deskview {

class App;

// Who is calling: the window and view the document lives in, and the document itself as the
// isolated relay saw it (page code cannot change what the relay reads).
struct CallContext {
  std::string window_label;
  std::string webview_label;
  std::string document_url;      // the document's address; informative only, never judged
  bool local = false;            // its origin is that of the framework's local content handler
  std::optional<Origin> origin;  // origin of a remote document; none when opaque
};

enum class ArgType { String, OptionalString, StringList, Number, Bool, Object, Any };

struct ArgSpec {
  std::string name;
  ArgType type;
};

// A module's scope: what its operations may reach. A module defines its own type deriving from
// this one; the application builds it once, with the grants, and every call of the
// module's operations reads that same value.
class ModuleScope {
 public:
  virtual ~ModuleScope() = default;
};

// The arguments a command receives after the framework checked them against its ArgSpecs.
struct CommandCall {
  CallContext context;
  json::Value args;                          // always an object
  std::shared_ptr<const ModuleScope> scope;  // the command's module scope; none when the module has none

  // The module scope as the module's own type; null when there is none or it has another type.
  template <class T>
  const T* scope_as() const {
    return dynamic_cast<const T*>(scope.get());
  }
};

// The value of an ArgType::OptionalString argument: none when the call left it out or passed
// null, the text otherwise. The framework has checked the declared types before a command runs.
std::optional<std::string> optional_string_arg(const CommandCall& call, std::string_view key);

using CommandResult = Result<json::Value>;

struct CommandSpec {
  std::string name;  // operation name, snake_case, e.g. "open_url"
  std::vector<ArgSpec> args;
  bool async = false;  // async commands run on a worker thread, never the main thread
  std::function<CommandResult(App&, const CommandCall&)> run;
};

// One grant: the operations that the documents it fits may call.
struct Grant {
  enum class Origin { Local, Remote };
  std::vector<std::string> windows;   // window-label patterns
  std::vector<std::string> webviews;  // web-view label patterns
  Origin origin = Origin::Local;
  deskview::Origin remote_origin;     // for Origin::Remote
  std::vector<std::string> commands;  // full names, "module.operation"
};

// What the page bridge lets which document call: the grants, and the modules' scopes.
struct Grants {
  std::vector<Grant> list;
  // Scopes belong to modules, by module name, and are handed to every operation of the module.
  std::map<std::string, std::shared_ptr<const ModuleScope>, std::less<>> scopes;
};

// A call is checked in four steps: (1) the calling document is classified by its origin; (2) the
// grants that list the command are found; (3) of those, the ones whose origin fits the
// document's are kept; (4) one of them must name the calling web view or window.

// Classifies the calling document (step 1 of the check) by its origin as the engine sees it,
// never by its address: a sandboxed document of the site has the site's address but an opaque
// origin, and a srcdoc, about:blank or blob: document has no address of the site but inherits
// its origin. Local when the origin has the scheme of the framework's local content handler,
// otherwise remote and known by its origin (none for an opaque origin or one that does not
// parse).
CallContext classify_caller(std::string window_label, std::string webview_label, std::string_view origin,
                            std::string document_url, std::string_view local_scheme);

// The permission check (steps 2 to 4): true when some grant lists the command, fits the
// document's origin and matches the calling web view's or window's label. A remote grant never
// fits an opaque origin.
bool permits(const Grants& grants, std::string_view command, const CallContext& context);

// Every operation of the framework's own modules ("module.operation"), in the order of the page
// API: what an application may grant besides its plug-ins' commands.
const std::vector<std::string>& builtin_operations();

// The refusal text for a command, whichever step refused it.
std::string not_allowed_text(std::string_view command);

}  // namespace deskview
