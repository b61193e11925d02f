// Owner of one COM reference.
#pragma once

#include <unknwn.h>

#include <utility>

namespace deskview::win32 {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference the caller already holds (an out-parameter or a creation result).
  static ComPtr adopt(T* p) {
    ComPtr r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own (for a borrowed pointer, such as an event's sender).
  static ComPtr ref(T* p) {
    if (p) p->AddRef();
    return adopt(p);
  }

  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& o) noexcept {
    if (this != &o) reset(std::exchange(o.p_, nullptr));
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { reset(); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // For an out-parameter: drops the current reference and hands out the slot.
  T** put() {
    reset();
    return &p_;
  }
  // Drops the current reference and takes over `p`'s.
  void reset(T* p = nullptr) {
    if (T* old = std::exchange(p_, p)) old->Release();
  }
  // Gives the reference up to the caller.
  T* release() { return std::exchange(p_, nullptr); }

  // The same object through another of its interfaces; empty when it has none.
  template <class U>
  ComPtr<U> as() const {
    ComPtr<U> out;
    if (p_) p_->QueryInterface(__uuidof(U), reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace deskview::win32
