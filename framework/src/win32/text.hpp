// Text at the Win32 edge: UTF-8 inside the framework, UTF-16 for the system, and the system's
// own messages for error codes.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace deskview::win32 {

// UTF-8 to UTF-16; invalid UTF-8 sequences become U+FFFD.
std::wstring widen(std::string_view utf8);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view utf16);

// The system's message for an error code, trimmed, followed by " (os error N)".
std::string os_error_text(DWORD code);

}  // namespace deskview::win32
