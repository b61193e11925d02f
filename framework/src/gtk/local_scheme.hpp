// The framework's local content: a URI scheme of the web context whose handler serves the
// application's asset table, and nothing else (it has no side effects).
#pragma once

#include <webkit2/webkit2.h>

#include "deskview/app.hpp"

namespace deskview::gtk {

inline constexpr char kLocalScheme[] = "deskview";

// Registers the scheme on the context, secure and local: the engine refuses every load of it
// that a document of another scheme starts.
void register_local_scheme(App& app, WebKitWebContext* context);

}  // namespace deskview::gtk
