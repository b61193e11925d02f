// A stand-in for the desktop's file manager on a test's private session bus. It owns
// org.freedesktop.FileManager1 and answers ShowItems, ShowFolders and ShowItemProperties,
// appending one line per call to the log file named on the command line: the method name, then
// each URI, separated by tabs. It prints "ready" once it owns the name, and runs until killed.
#include <gio/gio.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "deskview/platform/glib.hpp"

namespace {

using deskview::platform::GErrorSlot;

constexpr char kIntrospection[] =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowFolders'><arg type='as' name='URIs' direction='in'/>"
    "<arg type='s' name='StartupId' direction='in'/></method>"
    "<method name='ShowItems'><arg type='as' name='URIs' direction='in'/>"
    "<arg type='s' name='StartupId' direction='in'/></method>"
    "<method name='ShowItemProperties'><arg type='as' name='URIs' direction='in'/>"
    "<arg type='s' name='StartupId' direction='in'/></method>"
    "</interface></node>";

std::string g_log_path;

void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
  GVariantIter* uris = nullptr;
  const char* startup_id = nullptr;
  g_variant_get(params, "(as&s)", &uris, &startup_id);
  std::string line = method;
  const char* uri = nullptr;
  while (g_variant_iter_next(uris, "&s", &uri)) line += std::string("\t") + uri;
  g_variant_iter_free(uris);
  std::ofstream(g_log_path, std::ios::app) << line << "\n";
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kVTable = {on_call, nullptr, nullptr, {}};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: file_manager_stub LOG\n");
    return 2;
  }
  g_log_path = argv[1];
  GErrorSlot error;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, error.out());
  if (!node) {
    std::fprintf(stderr, "file_manager_stub: %s\n", error.message().c_str());
    return 1;
  }
  g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection* bus, const char*, gpointer data) {
        auto* info = static_cast<GDBusNodeInfo*>(data);
        GErrorSlot err;
        if (!g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &kVTable,
                                               nullptr, nullptr, err.out())) {
          std::fprintf(stderr, "file_manager_stub: %s\n", err.message().c_str());
          std::exit(1);
        }
      },
      [](GDBusConnection*, const char*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const char*, gpointer) {
        std::fprintf(stderr, "file_manager_stub: lost or could not own the name\n");
        std::exit(1);
      },
      node, reinterpret_cast<GDestroyNotify>(g_dbus_node_info_unref));
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
