// The contract between the executable and the GTK backend module (deskview-gtk.so): the module's
// file name and its one entry point, which makes a new backend owned by the caller.
#pragma once

namespace deskview {
class Backend;
}

namespace deskview::gtk {

inline constexpr char kBackendModuleFile[] = "deskview-gtk.so";
inline constexpr char kBackendEntryPoint[] = "deskview_gtk_create_backend";
using CreateBackendFn = Backend* (*)();

}  // namespace deskview::gtk
