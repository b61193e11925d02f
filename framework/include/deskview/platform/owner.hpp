// The one owner template behind the platform layer's owners (glib.hpp, win32.hpp): it holds one
// handle of a system object and releases it exactly once. What a handle is and how it is
// released comes from a traits class:
//
//   struct Traits {
//     using handle = ...;                      // a pointer, a HANDLE, or a small struct
//     static handle null() noexcept;           // the value that owns nothing
//     static bool valid(handle) noexcept;      // whether a value owns something
//     static void release(handle) noexcept;    // drops what a valid value owns
//     // Reference-counted objects only:
//     static handle add_ref(handle) noexcept;  // takes one more reference, returns the handle
//     static constexpr bool copyable = ...;    // whether a copy takes a reference of its own
//   };
//
// An owner of a reference-counted object is made with adopt() (takes over a reference the caller
// holds: a "transfer full" return value, an out-parameter) or ref() (takes a reference of its
// own: a borrowed value), so that every construction says which it is. Other owners take their
// handle in the constructor.
#pragma once

#include <type_traits>
#include <utility>

namespace deskview::platform {

template <class Traits>
class Owner {
 public:
  using handle = typename Traits::handle;
  static constexpr bool counted = requires(handle h) { Traits::add_ref(h); };
  static constexpr bool copyable = requires { requires Traits::copyable; };

  Owner() noexcept = default;
  explicit Owner(handle h) noexcept requires(!counted) : h_(h) {}

  static Owner adopt(handle h) noexcept {
    Owner o;
    o.h_ = h;
    return o;
  }
  static Owner ref(handle h) noexcept requires counted {
    Owner o;
    if (Traits::valid(h)) o.h_ = Traits::add_ref(h);
    return o;
  }

  Owner(const Owner& other) noexcept requires copyable : h_(ref(other.h_).release()) {}
  Owner& operator=(const Owner& other) noexcept requires copyable {
    if (this != &other) reset(ref(other.h_).release());
    return *this;
  }
  Owner(Owner&& other) noexcept : h_(other.release()) {}
  Owner& operator=(Owner&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~Owner() { reset(); }

  handle get() const noexcept { return h_; }
  handle operator->() const noexcept requires std::is_pointer_v<handle> { return h_; }
  explicit operator bool() const noexcept { return Traits::valid(h_); }

  // Gives up the handle without releasing it.
  handle release() noexcept { return std::exchange(h_, Traits::null()); }
  // Releases what is owned and takes over `h` (nothing by default).
  void reset(handle h = Traits::null()) noexcept {
    const handle old = std::exchange(h_, h);
    if (Traits::valid(old)) Traits::release(old);
  }
  // For an out-parameter: releases what is owned and returns the address to write the new
  // handle to, which is then owned.
  handle* put() noexcept {
    reset();
    return &h_;
  }

 private:
  handle h_ = Traits::null();
};

// Traits base for handles that are pointers, with null as "nothing".
template <class P>
struct PointerHandle {
  using handle = P;
  static constexpr P null() noexcept { return nullptr; }
  static constexpr bool valid(P h) noexcept { return h != nullptr; }
};

}  // namespace deskview::platform
