// The platform layer for Linux: owners for GObject, GVariant, GBytes, GKeyFile and settings
// schema references, other reference-counted objects with ref and unref functions of their own,
// weak references, GError, GLib allocations, lists and iterators, and main-loop sources (one
// family, owner.hpp), and the launch context for starting other programs.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>

#include <memory>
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
struct GKeyFileTraits : PointerHandle<GKeyFile*> {
  static void release(GKeyFile* k) noexcept { g_key_file_unref(k); }
  static GKeyFile* add_ref(GKeyFile* k) noexcept { return g_key_file_ref(k); }
  static constexpr bool copyable = true;
};
struct GSettingsSchemaTraits : PointerHandle<GSettingsSchema*> {
  static void release(GSettingsSchema* s) noexcept { g_settings_schema_unref(s); }
  static GSettingsSchema* add_ref(GSettingsSchema* s) noexcept { return g_settings_schema_ref(s); }
  static constexpr bool copyable = true;
};
// A list GLib made for the caller, whose items the list does not own (g_list_free).
struct GListTraits : PointerHandle<GList*> {
  static void release(GList* l) noexcept { g_list_free(l); }
};
struct GVariantIterTraits : PointerHandle<GVariantIter*> {
  static void release(GVariantIter* i) noexcept { g_variant_iter_free(i); }
};
// A reference-counted object with a ref and an unref function of its own, as GLib's boxed types
// have (the libraries above GLib have more: a user script of the web view, a text attribute list).
template <class T, T* (*Ref)(T*), void (*Unref)(T*)>
struct RefCountedTraits : PointerHandle<T*> {
  static void release(T* p) noexcept { Unref(p); }
  static T* add_ref(T* p) noexcept { return Ref(p); }
  static constexpr bool copyable = true;
};
// A weak reference to a T, on the heap: GLib keeps the reference's address, so it must stay put
// while it lives, and it can travel as the data of an asynchronous call.
template <class T>
struct GWeakRefTraits : PointerHandle<GWeakRef*> {
  static void release(GWeakRef* w) noexcept {
    g_weak_ref_clear(w);
    delete w;
  }
};
// An attached source: releasing it detaches it from its context, so its callback never runs
// again, and drops the reference.
struct GSourceTraits : PointerHandle<GSource*> {
  static void release(GSource* s) noexcept {
    g_source_destroy(s);
    g_source_unref(s);
  }
};
// A source attached to the default main context, known by its id (g_timeout_add,
// g_idle_add, ...): releasing it removes the source. Clear the owner with release() from the
// source's own callback when that returns G_SOURCE_REMOVE, since GLib removes it then.
struct GSourceIdTraits {
  using handle = guint;
  static constexpr guint null() noexcept { return 0; }
  static constexpr bool valid(guint id) noexcept { return id != 0; }
  static void release(guint id) noexcept { g_source_remove(id); }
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
using GKeyFilePtr = Owner<GKeyFileTraits>;
using GSettingsSchemaPtr = Owner<GSettingsSchemaTraits>;
// A list GLib made for the caller (gtk_container_get_children() and the like).
using GListPtr = Owner<GListTraits>;
// An iterator GLib made for the caller (g_variant_get() with "a..." and the like).
using GVariantIterPtr = Owner<GVariantIterTraits>;
// One attached GSource (take it with adopt() from g_*_source_new() once attached).
using GSourcePtr = Owner<GSourceTraits>;
// One source of the default main context, by id.
using SourceId = Owner<GSourceIdTraits>;

// A weak reference to a GObject of type T: it does not keep the object alive, and tells whether
// it still lives. Pass it as a callback's data with release(), and take it back in the callback
// with the constructor.
template <class T>
class WeakRef : public Owner<GWeakRefTraits<T>> {
 public:
  using Owner<GWeakRefTraits<T>>::Owner;
  // A new weak reference to `object`.
  static WeakRef to(T* object) {
    auto weak = std::make_unique<GWeakRef>();
    g_weak_ref_init(weak.get(), object);
    return WeakRef(weak.release());
  }
  // The object while it lives, with a strong reference of the caller's own; null once it is gone.
  GObjectPtr<T> lock() const {
    if (!*this) return {};
    return GObjectPtr<T>::adopt(static_cast<T*>(g_weak_ref_get(this->get())));
  }
};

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
