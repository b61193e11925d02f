// The carrier script: the lock stylesheet stored in a page global for the lock script.
//
// The stylesheet travels as a script, not as a stylesheet of its own, because the window injects
// scripts only, and it must be in place before the lock script runs. It lands in
// window.__KVX_CSS (the shell's page globals are all window.__KVX_ + an upper-case word, which no
// site script uses), from where the lock script adds it to the document as the style element
// "kv-lock-css" when the document has loaded (lock.js, injectCss).
#pragma once

#include <string>
#include <string_view>

namespace quillon {

// "window.__KVX_CSS = " + the stylesheet as a JSON string + ";", on one line. When the text
// cannot be written as JSON the global gets the empty string instead.
std::string compose_carrier_script(std::string_view stylesheet);

}  // namespace quillon
