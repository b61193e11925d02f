// The platform layer for Linux: RAII owners for GObject references, GError and GLib
// allocations, and the launch context for starting other programs.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace deskview::platform {

// Owns one strong reference to a GObject.
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes ownership of a reference the caller already holds (a "transfer full" return value).
  static GObjectPtr adopt(T* p) { GObjectPtr r; r.p_ = p; return r; }
  // Adds a reference of its own (for "transfer none" values).
  static GObjectPtr ref(T* p) { GObjectPtr r; r.p_ = p ? static_cast<T*>(g_object_ref(p)) : nullptr; return r; }

  GObjectPtr(const GObjectPtr& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
  GObjectPtr(GObjectPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr o) noexcept { std::swap(p_, o.p_); return *this; }
  ~GObjectPtr() { if (p_) g_object_unref(p_); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* release() { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// Collects a GError out-parameter: `call(..., err.out())`.
class GErrorSlot {
 public:
  GError** out() { return &raw_; }
  ~GErrorSlot() { if (raw_) g_error_free(raw_); }
  explicit operator bool() const { return raw_ != nullptr; }
  std::string message() const { return raw_ ? raw_->message : std::string(); }
  const GError* get() const { return raw_; }

 private:
  GError* raw_ = nullptr;
};

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

// A new launch context of the default display: it carries the display, the screen and the
// start-up notification that let the window manager hand the new program the focus. GDK makes
// it, and only the GTK backend module links GDK, so the context comes from there. Null before
// the backend has been started, or when it has no display. Main thread only.
GObjectPtr<GAppLaunchContext> new_app_launch_context();

}  // namespace deskview::platform
