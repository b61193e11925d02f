// A stand-in for the desktop's notification service on a test's private session bus. It owns
// org.freedesktop.Notifications and writes one line per call to standard output:
//   Notify <id> <app name> <icon> <summary> <body> <actions...>
//   Close <id>
// fields separated by tabs. A line "click <id>" on standard input emits ActionInvoked(id,
// "default"), as a click on the notification does. It prints "ready" once it owns the name.
// With the argument "--body-markup" it says that it reads markup in a notification's body, as
// most desktops' services do.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "deskview/platform/glib.hpp"

namespace {

using deskview::platform::GErrorSlot;

constexpr char kIntrospection[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "</interface></node>";

// Stays null until the bus-acquired handler in main stores the connection, so on_stdin ignores any
// "click" line that arrives before that.
GDBusConnection* g_bus = nullptr;
bool g_body_markup = false;
// Counter for fresh ids, starting at 1; a Notify that names a nonzero id to replace reuses that id
// and leaves the counter alone.
guint32 g_next_id = 1;

// Flushing after every line matters because standard output to a test's pipe is block-buffered,
// and a test waiting for "ready" or a Notify line would otherwise stall.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void on_call(GDBusConnection* bus, const char*, const char*, const char*, const char* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
  const std::string name = method;
  if (name == "Notify") {
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    gint32 timeout = 0;
    // The &s strings borrow from params and stay valid only while params lives; the as and @a{sv}
    // parts come back as a new iterator and a new reference, which is why both are freed below.
    // The timeout is read but not used.
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
    // Example: with replaces 0 and g_next_id 1 the id is 1 and the counter moves to 2; with
    // replaces 7 the id is 7 and the counter stays put.
    const guint32 id = replaces ? replaces : g_next_id++;
    std::string line = "Notify\t" + std::to_string(id) + "\t" + app + "\t" + icon + "\t" + summary + "\t" + body;
    const char* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) line += std::string("\t") + action;
    g_variant_iter_free(actions);
    g_variant_unref(hints);
    say(line);
    // The id goes back to the caller, which is the number a later "click <id>" or
    // CloseNotification refers to.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (name == "CloseNotification") {
    guint32 id = 0;
    g_variant_get(params, "(u)", &id);
    say("Close\t" + std::to_string(id));
    g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  "NotificationClosed", g_variant_new("(uu)", id, 3u), nullptr);
    // CloseNotification has no out arguments, so the reply carries no value.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "GetCapabilities") {
    // Without markup the nullptr in the third slot ends the array early, so only "actions" and
    // "body" are sent.
    const char* caps[] = {"actions", "body", g_body_markup ? "body-markup" : nullptr, nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else {
    // GDBus only dispatches methods declared in kIntrospection, so this branch answers
    // GetServerInformation.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "stub", "test", "1", "1.2"));
  }
}

// Only method calls are handled; the interface declares no properties to get or set.
const GDBusInterfaceVTable kVTable = {on_call, nullptr, nullptr, {}};

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  // End of input or a read error ends the process with status 0, so a test stops the server by
  // closing its end of standard input; the G_IO_HUP in the watch makes a hang-up reach this line
  // too.
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) std::exit(0);
  unsigned id = 0;
  if (line && std::sscanf(line, "click %u", &id) == 1 && g_bus) {
    g_dbus_connection_emit_signal(g_bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  "ActionInvoked", g_variant_new("(us)", id, "default"), nullptr);
    // The signal is flushed before "clicked" is printed, so a test that waits for that line knows
    // the signal has already been sent.
    g_dbus_connection_flush_sync(g_bus, nullptr, nullptr);
    say("clicked\t" + std::to_string(id));
  }
  g_free(line);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  g_body_markup = argc > 1 && std::string(argv[1]) == "--body-markup";
  GErrorSlot error;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, error.out());
  if (!node) {
    std::fprintf(stderr, "notification_server: %s\n", error.message().c_str());
    return 1;
  }
  // DO_NOT_QUEUE makes a name already held elsewhere fail at once through the name-lost handler
  // instead of waiting in line.
  g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection* bus, const char*, gpointer data) {
        auto* info = static_cast<GDBusNodeInfo*>(data);
        g_bus = bus;
        GErrorSlot err;
        // The object is registered when the bus is acquired, before the name is, so it already
        // answers calls by the time "ready" appears.
        if (!g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &kVTable,
                                               nullptr, nullptr, err.out())) {
          std::fprintf(stderr, "notification_server: %s\n", err.message().c_str());
          std::exit(1);
        }
      },
      [](GDBusConnection*, const char*, gpointer) { say("ready"); },
      [](GDBusConnection*, const char*, gpointer) {
        std::fprintf(stderr, "notification_server: lost or could not own the name\n");
        std::exit(1);
      },
      node, reinterpret_cast<GDestroyNotify>(g_dbus_node_info_unref));
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_stdin, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
