// The platform layer for Windows: owners for Win32 handles, window classes, COM interfaces and COM
// memory (one family, owner.hpp; each releases its object exactly once), COM on a thread, text
// at the Win32 edge (UTF-8 inside the framework, UTF-16 for the system, and the system's own
// messages for error codes), and the shell's default handler.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <string>
#include <string_view>
#include <utility>

#include "deskview/platform/owner.hpp"

namespace deskview::platform {

template <class H, void (*Close)(H)>
struct Win32Traits : PointerHandle<H> {
  static void release(H h) noexcept { Close(h); }
};
namespace detail {
inline void close_handle(HANDLE h) noexcept {
  if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
}
inline void destroy_window(HWND h) noexcept { ::DestroyWindow(h); }
inline void destroy_icon(HICON h) noexcept { ::DestroyIcon(h); }
inline void delete_bitmap(HBITMAP h) noexcept { ::DeleteObject(h); }
inline void delete_font(HFONT h) noexcept { ::DeleteObject(h); }
inline void release_screen_dc(HDC h) noexcept { ::ReleaseDC(nullptr, h); }
inline void free_library(HMODULE h) noexcept { ::FreeLibrary(h); }
}  // namespace detail

using UniqueHandle = Owner<Win32Traits<HANDLE, detail::close_handle>>;
using UniqueWindow = Owner<Win32Traits<HWND, detail::destroy_window>>;
using UniqueIcon = Owner<Win32Traits<HICON, detail::destroy_icon>>;
using UniqueBitmap = Owner<Win32Traits<HBITMAP, detail::delete_bitmap>>;
using UniqueFont = Owner<Win32Traits<HFONT, detail::delete_font>>;
using UniqueScreenDc = Owner<Win32Traits<HDC, detail::release_screen_dc>>;
using UniqueLibrary = Owner<Win32Traits<HMODULE, detail::free_library>>;

// Memory the shell or COM allocated for us: strings, item identifier lists.
template <class T>
struct CoTaskMemTraits : PointerHandle<T*> {
  static void release(T* p) noexcept { ::CoTaskMemFree(p); }
};
template <class T>
using CoTaskMem = Owner<CoTaskMemTraits<T>>;
using UniqueItemIdList = CoTaskMem<ITEMIDLIST>;

// A registered window class, unregistered when dropped.
struct RegisteredClass {
  ATOM atom;
  HINSTANCE instance;
};
struct WindowClassTraits {
  using handle = RegisteredClass;
  static constexpr RegisteredClass null() noexcept { return {0, nullptr}; }
  static constexpr bool valid(RegisteredClass c) noexcept { return c.atom != 0; }
  static void release(RegisteredClass c) noexcept { ::UnregisterClassW(MAKEINTATOM(c.atom), c.instance); }
};
class WindowClass : public Owner<WindowClassTraits> {
 public:
  WindowClass() = default;
  WindowClass(ATOM atom, HINSTANCE instance) : Owner(RegisteredClass{atom, instance}) {}

  ATOM atom() const { return get().atom; }
  LPCWSTR name() const { return MAKEINTATOM(get().atom); }
};

// One reference to a COM interface. Move-only: a second reference is taken on purpose, with
// ref(). adopt() takes over a reference the caller holds; put() receives one from an
// out-parameter.
template <class T>
struct ComTraits : PointerHandle<T*> {
  static void release(T* p) noexcept { p->Release(); }
  static T* add_ref(T* p) noexcept {
    p->AddRef();
    return p;
  }
};
template <class T>
class ComPtr : public Owner<ComTraits<T>> {
  using Base = Owner<ComTraits<T>>;

 public:
  ComPtr() noexcept = default;
  ComPtr(Base&& owner) noexcept : Base(std::move(owner)) {}
  static ComPtr adopt(T* p) noexcept { return Base::adopt(p); }
  static ComPtr ref(T* p) noexcept { return Base::ref(p); }

  // put() for an out-parameter typed void** (QueryInterface and the calls shaped like it).
  void** put_void() noexcept { return reinterpret_cast<void**>(this->put()); }

  // Asks the object for another of its interfaces through QueryInterface: on success `out`
  // owns it, otherwise nothing. The interface identifier defaults to the one declared for U.
  template <class U>
  HRESULT query_interface(ComPtr<U>& out, REFIID iid = __uuidof(U)) const noexcept {
    out.reset();
    if (!this->get()) return E_POINTER;
    const HRESULT hr = this->get()->QueryInterface(iid, out.put_void());
    if (FAILED(hr)) out.release();  // a failed call leaves nothing to release
    return hr;
  }
  // The same, for when only whether the object has the interface matters: null when it has not.
  template <class U>
  ComPtr<U> as(REFIID iid = __uuidof(U)) const noexcept {
    ComPtr<U> out;
    query_interface(out, iid);
    return out;
  }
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
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD (utf8_from_utf16 of utf.hpp).
std::string narrow(std::wstring_view utf16);

// The system's message for an error code, trimmed, followed by " (os error N)".
std::string os_error_text(DWORD code);

// Hands an address or a file to the shell's default handler, shown normally. Returns the
// system error code on failure, 0 on success.
DWORD shell_open(const std::wstring& target, const wchar_t* verb = nullptr);

}  // namespace deskview::platform
