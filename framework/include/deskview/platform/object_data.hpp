// C++ objects handed to GLib to own (Linux platform layer): data a GObject keeps under a typed
// key, and the notify that deletes a C++ object GLib holds as a callback's data. Of the same
// family as the owners of glib.hpp: each object is deleted exactly once, by whoever owns it last.
#pragma once

#include <glib-object.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace deskview::platform {

// The GLib notify that deletes a T handed over as a gpointer (g_idle_add_full and the like).
template <class T>
void delete_as(gpointer data) noexcept {
  delete static_cast<T*>(data);
}
// The same for the data of a signal connection (g_signal_connect_data).
template <class T>
void delete_closure_data_as(gpointer data, GClosure*) noexcept {
  delete static_cast<T*>(data);
}

// A key under which a GObject keeps one T of its own: the object deletes it when it is
// finalised, or when other data replaces it under the same key. The key carries the data's type,
// so what is stored and what is read under one key cannot differ:
//
//   constexpr ObjectDataKey<FindBar> kFindBar{"deskview-find-bar"};
//   kFindBar.attach(view, std::make_unique<FindBar>(...));
//   if (FindBar* bar = kFindBar.get(view)) ...
//
// A name belongs to one key; two keys of one name would read each other's data as their own type.
template <class T>
class ObjectDataKey {
 public:
  explicit constexpr ObjectDataKey(const char* name) noexcept : name_(name) {}
  constexpr const char* name() const noexcept { return name_; }

  // Hands `data` to `object`, deleting what it kept under this key before. Returns the data,
  // which lives as long as the object keeps it.
  T& attach(gpointer object, std::unique_ptr<T> data) const {
    T& kept = *data;
    g_object_set_data_full(G_OBJECT(object), name_, data.release(), delete_as<T>);
    return kept;
  }
  // The same with a T made in place: a plain record (an aggregate) from its members' values in
  // order, anything else by its constructor.
  template <class... Args>
  T& emplace(gpointer object, Args&&... args) const {
    if constexpr (std::is_aggregate_v<T>)
      return attach(object, std::unique_ptr<T>(new T{std::forward<Args>(args)...}));
    else
      return attach(object, std::make_unique<T>(std::forward<Args>(args)...));
  }

  // What `object` keeps under this key, or null.
  T* get(gpointer object) const noexcept { return static_cast<T*>(g_object_get_data(G_OBJECT(object), name_)); }

  // Takes the data back from `object`, which no longer deletes it.
  std::unique_ptr<T> take(gpointer object) const {
    return std::unique_ptr<T>(static_cast<T*>(g_object_steal_data(G_OBJECT(object), name_)));
  }

 private:
  const char* name_;
};

}  // namespace deskview::platform
