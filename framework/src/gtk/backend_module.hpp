// The contract between the executable and the GTK backend module (deskview-gtk.so): the module's
// file name and its entry points: one makes a new backend owned by the caller, the other a new
// launch context of the default display (owned by the caller; null without a display).
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

namespace deskview {
class Backend;
}

namespace deskview::gtk {

// The GTK backend itself (gtk_backend.cpp), which the module's entry point hands out. The
// executable's make_default_backend() is the loader instead (backend_loader.cpp).
std::unique_ptr<Backend> make_gtk_backend();

// The folder that holds the framework's message catalogs (<lang>/LC_MESSAGES/deskview.mo): the
// build tree's for an executable that runs from inside it, the installed tree's otherwise. Defined
// by the executable (backend_loader.cpp).
std::string locale_folder();

inline constexpr char kBackendModuleFile[] = "deskview-gtk.so";
inline constexpr char kBackendEntryPoint[] = "deskview_gtk_create_backend";
using CreateBackendFn = Backend* (*)();
inline constexpr char kLaunchContextEntryPoint[] = "deskview_gtk_new_app_launch_context";
using NewLaunchContextFn = GAppLaunchContext* (*)();

}  // namespace deskview::gtk
