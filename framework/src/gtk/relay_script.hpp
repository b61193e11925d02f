// The bridge relay script, embedded at build time, with the bridge's limits written in.
#pragma once

#include <string>
#include <string_view>

#include "../bridge/dispatcher.hpp"
#include "relay_js.hpp"

namespace deskview::gtk {

inline std::string relay_script() {
  std::string text(embedded::relay_js);
  auto fill = [&](std::string_view name, std::size_t value) {
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at))
      text.replace(at, name.size(), std::to_string(value));
  };
  fill("@DESKVIEW_MAX_BRIDGE_MESSAGE@", kMaxBridgeMessage);
  fill("@DESKVIEW_MAX_CALLS_IN_FLIGHT@", kMaxCallsInFlight);
  fill("@DESKVIEW_MAX_COMMAND_NAME@", kMaxCommandName);
  fill("@DESKVIEW_MAX_CALLER_ADDRESS@", kMaxCallerAddress);
  return text;
}

}  // namespace deskview::gtk
