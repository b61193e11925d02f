/*
 * Returns an empty list: no built-in commands are defined here.
 */
#include "builtin_modules.hpp"

namespace deskview {

std::vector<std::pair<std::string, CommandSpec>> builtin_commands() { return {}; }

}  // namespace deskview
