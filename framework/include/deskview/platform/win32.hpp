// The platform layer for Windows: owning wrappers for Win32 handles and COM state (each releases
// its object exactly once), text at the Win32 edge (UTF-8 inside the framework, UTF-16 for the
// system, and the system's own messages for error codes), and the shell's default handler.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace deskview::platform {

namespace detail {
struct CloseHandleDeleter {
  void operator()(HANDLE h) const noexcept {
    if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};
struct DestroyWindowDeleter {
  void operator()(HWND h) const noexcept { ::DestroyWindow(h); }
};
struct DestroyIconDeleter {
  void operator()(HICON h) const noexcept { ::DestroyIcon(h); }
};
struct DeleteObjectDeleter {
  void operator()(HGDIOBJ h) const noexcept { ::DeleteObject(h); }
};
struct ReleaseScreenDcDeleter {
  void operator()(HDC h) const noexcept { ::ReleaseDC(nullptr, h); }
};
struct FreeLibraryDeleter {
  void operator()(HMODULE h) const noexcept { ::FreeLibrary(h); }
};
struct CoTaskMemFreeDeleter {
  void operator()(void* p) const noexcept { ::CoTaskMemFree(p); }
};
}  // namespace detail

template <class H, class D>
using UniqueOf = std::unique_ptr<std::remove_pointer_t<H>, D>;

using UniqueHandle = UniqueOf<HANDLE, detail::CloseHandleDeleter>;
using UniqueWindow = UniqueOf<HWND, detail::DestroyWindowDeleter>;
using UniqueIcon = UniqueOf<HICON, detail::DestroyIconDeleter>;
using UniqueBitmap = UniqueOf<HBITMAP, detail::DeleteObjectDeleter>;
using UniqueScreenDc = UniqueOf<HDC, detail::ReleaseScreenDcDeleter>;
using UniqueLibrary = UniqueOf<HMODULE, detail::FreeLibraryDeleter>;
// Memory the shell or COM allocated for us: strings, item identifier lists.
template <class T>
using CoTaskMem = std::unique_ptr<T, detail::CoTaskMemFreeDeleter>;
using UniqueItemIdList = CoTaskMem<ITEMIDLIST>;

// A registered window class, unregistered when dropped.
class WindowClass {
 public:
  WindowClass() = default;
  WindowClass(ATOM atom, HINSTANCE instance) : atom_(atom), instance_(instance) {}
  WindowClass(WindowClass&& other) noexcept : atom_(other.atom_), instance_(other.instance_) { other.atom_ = 0; }
  WindowClass& operator=(WindowClass&& other) noexcept {
    if (this != &other) {
      reset();
      atom_ = other.atom_;
      instance_ = other.instance_;
      other.atom_ = 0;
    }
    return *this;
  }
  WindowClass(const WindowClass&) = delete;
  WindowClass& operator=(const WindowClass&) = delete;
  ~WindowClass() { reset(); }

  explicit operator bool() const { return atom_ != 0; }
  ATOM atom() const { return atom_; }
  LPCWSTR name() const { return MAKEINTATOM(atom_); }

 private:
  void reset() {
    if (atom_) ::UnregisterClassW(MAKEINTATOM(atom_), instance_);
    atom_ = 0;
  }
  ATOM atom_ = 0;
  HINSTANCE instance_ = nullptr;
};

// COM on the calling thread for the lifetime of the object (CoInitialize). A thread on which COM
// already runs in another mode still works with the shell; only a successful call is undone.
class ComApartment {
 public:
  ComApartment() : hr_(::CoInitialize(nullptr)) {}
  ~ComApartment() {
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

// UTF-8 to UTF-16; invalid UTF-8 sequences become U+FFFD.
std::wstring widen(std::string_view utf8);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view utf16);

// The system's message for an error code, trimmed, followed by " (os error N)".
std::string os_error_text(DWORD code);

// Hands an address or a file to the shell's default handler, shown normally. Returns the
// system error code on failure, 0 on success.
DWORD shell_open(const std::wstring& target, const wchar_t* verb = nullptr);

}  // namespace deskview::platform
