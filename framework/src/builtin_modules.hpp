// The framework's own modules reachable through the page bridge.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "deskview/command.hpp"

namespace deskview {

// Every built-in command, by its full name "module.operation".
std::vector<std::pair<std::string, CommandSpec>> builtin_commands();

}  // namespace deskview
