// The bridge relay script, embedded at build time.
#pragma once

#include "relay_js.hpp"

namespace deskview::gtk {
using embedded::relay_js;
inline constexpr std::string_view relay_script = relay_js;
}  // namespace deskview::gtk
