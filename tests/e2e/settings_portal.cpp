// A stand-in for the desktop's settings portal on a test's private session bus. It answers the
// org.freedesktop.appearance values given on the command line and nothing else:
//   settings_portal color-scheme=1 [contrast=1]
// It prints "ready" once it owns the portal's bus name, and runs until it is killed.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

constexpr char kIntrospection[] = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

// Filled from the command line: "color-scheme=1" stores 1 under "color-scheme". Only the key is
// stored; the namespace is checked separately in on_call.
std::map<std::string, guint32> g_values;

void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
  const char* ns = nullptr;
  const char* key = nullptr;
  // Read and ReadOne share the same (ss) input, so one unpack serves both.
  g_variant_get(params, "(&s&s)", &ns, &key);
  auto it = g_values.find(key);
  // Example: run with only color-scheme=1, ReadOne("org.freedesktop.appearance", "contrast") gets
  // the NotFound error.
  if (std::string(ns) != "org.freedesktop.appearance" || it == g_values.end()) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                               "Requested setting not found");
    return;
  }
  GVariant* value = g_variant_new_uint32(it->second);
  // Read wraps the value in one more variant than ReadOne.
  if (std::string(method) == "Read") value = g_variant_new_variant(value);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

// Serves every property read, and version is the only property declared.
GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char*, GError**, gpointer) {
  return g_variant_new_uint32(2);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto eq = arg.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "usage: settings_portal KEY=UINT...\n");
      return 2;
    }
    // A later duplicate key overwrites an earlier one, and a value that is not a decimal number is
    // stored as 0.
    g_values[arg.substr(0, eq)] = static_cast<guint32>(std::strtoul(arg.c_str() + eq + 1, nullptr, 10));
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "settings_portal: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
  // Registered before the name is requested, so any client that sees the portal's name already
  // finds the object at this path.
  g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
  g_bus_own_name_on_connection(
      bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const char*, gpointer) { std::exit(1); }, nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
