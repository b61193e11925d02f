// The opener on Linux: URLs go to the default handler of their scheme through the platform
// layer's shell open (GIO, with the display's launch context); files are shown through the
// desktop's FileManager1 D-Bus service.
//
// Errors: GLib reports failures as a GError whose code belongs to its own error domain, not to
// the operating system, so the rejection text is the GError's message alone, without the
// " (os error N)" suffix that a numeric system code would get.
#include <gio/gio.h>

#include <utility>

#include "deskview/platform/glib.hpp"
#include "opener_platform.hpp"

namespace quillon::opener {
namespace {

using deskview::platform::GCharPtr;
using deskview::platform::GErrorSlot;
using deskview::platform::GObjectPtr;

constexpr char kFileManagerName[] = "org.freedesktop.FileManager1";
constexpr char kFileManagerPath[] = "/org/freedesktop/FileManager1";
constexpr char kFileManagerInterface[] = "org.freedesktop.FileManager1";

deskview::Result<std::string> file_uri(const std::filesystem::path& path) {
  GErrorSlot error;
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, error.out()));
  if (!uri) return deskview::Error{"Failed to convert path '" + path.string() + "' to a file URI: " + error.message()};
  return std::string(uri.get());
}

// One FileManager1.ShowItems call for the group's items. Fails when no file manager serves the
// interface or it answers with an error.
bool show_items(GDBusConnection* bus, const std::vector<std::string>& uris) {
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  for (const std::string& uri : uris) g_variant_builder_add(&items, "s", uri.c_str());
  GErrorSlot error;
  auto reply = deskview::platform::GVariantPtr::adopt(g_dbus_connection_call_sync(
      bus, kFileManagerName, kFileManagerPath, kFileManagerInterface, "ShowItems", g_variant_new("(ass)", &items, ""),
      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  return static_cast<bool>(reply);
}

}  // namespace

deskview::Result<void> shell_open_url(deskview::App& app, const std::string& url) {
  return deskview::platform::shell_open(app, url);
}

deskview::Result<void> reveal_in_folders(deskview::App& app, const std::vector<FolderGroup>& groups) {
  // Without a session bus every group falls back to opening its folder.
  GErrorSlot bus_error;
  auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, bus_error.out()));
  for (const FolderGroup& group : groups) {
    std::vector<std::string> uris;
    for (const auto& item : group.items) {
      auto uri = file_uri(item);
      if (!uri) return uri.error();
      uris.push_back(std::move(uri).value());
    }
    if (bus && show_items(bus.get(), uris)) continue;
    auto folder = file_uri(group.folder);
    if (!folder) return folder.error();
    if (auto opened = deskview::platform::shell_open(app, std::move(folder).value()); !opened) return opened.error();
  }
  return {};
}

}  // namespace quillon::opener
