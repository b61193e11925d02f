// The framework's own modules reachable through the page bridge: app, event, image, menu, path,
// resources, tray, webview and window.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "deskview/command.hpp"

namespace deskview {

// Every built-in command, by its full name "module.operation": exactly the operations of
// operations.txt (deskview::builtin_operations()). Each call makes a fresh set whose event
// commands share one listener table.
std::vector<std::pair<std::string, CommandSpec>> builtin_commands();

}  // namespace deskview
