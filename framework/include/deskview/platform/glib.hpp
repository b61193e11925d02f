// The platform layer for Linux: owners for GObject, GVariant and GBytes references, GError and
// GLib allocations (one family, owner.hpp), and the launch context for starting other programs.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>

#include <string>

#include "deskview/app.hpp"
#include "deskview/platform/owner.hpp"
#include "deskview/result.hpp"

namespace deskview::platform {

template <class T>
struct GObjectTraits : PointerHandle<T*> {
  static void release(T* p) noexcept { g_object_unref(p); }
  static T* add_ref(T* p) noexcept { return static_cast<T*>(g_object_ref(p)); }
  static constexpr bool copyable = true;
};
struct GVariantTraits : PointerHandle<GVariant*> {
  static void release(GVariant* v) noexcept { g_variant_unref(v); }
  static GVariant* add_ref(GVariant* v) noexcept { return g_variant_ref(v); }
  static constexpr bool copyable = true;
};
struct GBytesTraits : PointerHandle<GBytes*> {
  static void release(GBytes* b) noexcept { g_bytes_unref(b); }
  static GBytes* add_ref(GBytes* b) noexcept { return g_bytes_ref(b); }
  static constexpr bool copyable = true;
};
struct GErrorTraits : PointerHandle<GError*> {
  static void release(GError* e) noexcept { g_error_free(e); }
};
template <class T>
struct GFreeTraits : PointerHandle<T*> {
  static void release(T* p) noexcept { g_free(p); }
};

// One strong reference to a GObject; a copy takes a reference of its own.
template <class T>
using GObjectPtr = Owner<GObjectTraits<T>>;
// One reference to a GVariant. adopt() takes values the caller owns and that are not floating
// (what GLib calls return as "transfer full").
using GVariantPtr = Owner<GVariantTraits>;
// One reference to a GBytes.
using GBytesPtr = Owner<GBytesTraits>;
// An error GLib reported to the caller.
using GErrorPtr = Owner<GErrorTraits>;
// Memory GLib allocated for the caller (g_free).
using GCharPtr = Owner<GFreeTraits<char>>;

// Collects a GError out-parameter: `call(..., err.out())`.
class GErrorSlot : public GErrorPtr {
 public:
  GError** out() noexcept { return put(); }
  std::string message() const { return get() ? get()->message : std::string(); }
};

// A new launch context of the default display: it carries the display, the screen and the
// start-up notification that let the window manager hand the new program the focus. GDK makes
// it, and only the GTK backend module links GDK, so the context comes from there. Null before
// the backend has been started, or when it has no display. Main thread only.
GObjectPtr<GAppLaunchContext> new_app_launch_context();

// Hands a URI, unchanged, to the default handler of its scheme with the display's launch
// context, without waiting for the launched program. Called on a worker thread (the launch
// itself runs on the main thread): returns once GIO has said whether the handler started, with
// GIO's message on failure, or at once when the application is closing.
Result<void> shell_open(App& app, std::string uri);

}  // namespace deskview::platform
