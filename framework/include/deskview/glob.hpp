// Glob matching: case-sensitive, anchored at both ends. '*' matches any run of characters
// ('/' included), '?' one character, "[set]" one character of the set, "[!set]" one not in it.
// Sets may hold ranges ("a-z"); a ']' first in a set is literal. Characters are bytes.
#pragma once

#include <string_view>

namespace deskview {

bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace deskview
