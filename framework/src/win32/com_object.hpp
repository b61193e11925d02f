// The COM plumbing of the engine binding: texts handed out through COM out-parameters, reference
// counting and QueryInterface for the binding's own COM classes, and completion or event
// handlers made from a function. __uuidof must know each interface where these are used.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <utility>

#include "deskview/platform/utf.hpp"
#include "deskview/platform/win32.hpp"

namespace deskview::win32 {

// A text for COM out-parameters, allocated with CoTaskMemAlloc as the caller frees it.
inline HRESULT co_string(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  if (!*out) return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

inline std::string take_co_string(LPWSTR raw) {
  platform::CoTaskMem<wchar_t> owned(raw);
  return owned ? platform::narrow(owned.get()) : std::string();
}

// Reference counting and QueryInterface for a COM class that implements the interfaces Is.
template <class... Is>
class ComObject : public Is... {
 public:
  virtual ~ComObject() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown) {
      *out = static_cast<std::tuple_element_t<0, std::tuple<Is...>>*>(this);
    } else {
      ((iid == __uuidof(Is) ? (*out = static_cast<Is*>(this), true) : false) || ...);
    }
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// A completion or event handler whose Invoke calls a function.
template <class I, class Sig>
class Handler;
template <class I, class... Args>
class Handler<I, HRESULT(Args...)> final : public ComObject<I> {
 public:
  explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  std::function<HRESULT(Args...)> fn_;
};

template <class T>
struct InvokeOf;
template <class C, class... Args>
struct InvokeOf<HRESULT (C::*)(Args...)> {
  using type = HRESULT(Args...);
};

// handler<ICoreWebView2...Handler>([](...) { ... }): a new handler holding one reference.
template <class I, class F>
platform::ComPtr<I> handler(F fn) {
  using Sig = typename InvokeOf<decltype(&I::Invoke)>::type;
  return platform::ComPtr<I>::adopt(new Handler<I, Sig>(std::move(fn)));
}

}  // namespace deskview::win32
