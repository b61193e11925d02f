/*
 * Text and shell helpers at the Win32 edge: UTF-8 to UTF-16 and back, the system's error messages
 * as UTF-8, and opening a target through the shell. widen sizes the output with one conversion
 * call and fills it with a second; narrow hands the UTF-16 units to utf8_from_utf16.
 */
#include "deskview/platform/win32.hpp"
#include "deskview/platform/utf.hpp"

#include <shellapi.h>

namespace deskview::platform {

std::wstring widen(std::string_view utf8) {
  // Returns early so the conversion is never called with a length of zero.
  if (utf8.empty()) return {};
  // MultiByteToWideChar without MB_ERR_INVALID_CHARS replaces invalid input with U+FFFD.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide strings are UTF-16");
  // Since wchar_t and char16_t have the same size, the wide buffer is read as UTF-16 in place.
  return utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size()));
}

std::string os_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message;
  if (n && buffer) message.assign(buffer, n);
  if (buffer) ::LocalFree(buffer);
  // System messages end with CR LF and sometimes spaces; these are trimmed before the code is
  // appended.
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
    message.pop_back();
  std::string text = message.empty() ? std::string("Unknown error") : narrow(message);
  // Example: code 5 gives "Access is denied. (os error 5)"; a code without a message gives
  // "Unknown error (os error N)".
  return text + " (os error " + std::to_string(code) + ")";
}

DWORD shell_open(const std::wstring& target, const wchar_t* verb) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = 0;
  info.hwnd = nullptr;
  info.lpVerb = verb;
  info.lpFile = target.c_str();
  info.lpParameters = nullptr;
  info.lpDirectory = nullptr;
  info.nShow = SW_SHOWNORMAL;
  if (::ShellExecuteExW(&info)) return 0;
  const DWORD code = ::GetLastError();
  // A failure that sets no error code is reported as ERROR_GEN_FAILURE, so a return of 0 means
  // only success.
  return code ? code : ERROR_GEN_FAILURE;
}

}  // namespace deskview::platform
