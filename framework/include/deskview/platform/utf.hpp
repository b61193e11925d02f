// Text conversion between UTF-8, UTF-16 and code points: the one place the framework and the
// application encode, check or repair Unicode text. Portable: no system headers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace deskview::platform {

// Appends one Unicode scalar value (at most U+10FFFF, not a surrogate) as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

// Length of the well-formed UTF-8 sequence that starts at text[i], or 0 when none does there
// (overlongs, surrogates and values past U+10FFFF are ill-formed). i < text.size().
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);

// True when text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD, as the WHATWG Encoding standard's
// UTF-8 decoder does: a sequence ends before the first byte that cannot continue it, and that
// byte starts the next one. Valid text comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8_from_utf16(std::u16string_view units);

}  // namespace deskview::platform
