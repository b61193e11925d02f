/*
 * Builds the bridge commands of the app, event, path, webview and window modules. It also adds a
 * refusing command for every generated operation flagged unsupported. Each module function
 * registers closures into a Table, which names them "module.operation" and hands the list out once
 * through take(). Every closure expects its arguments already checked against its ArgSpec list,
 * and it reads them without further type checks. The app and event modules each keep their own
 * EventHub, shared only by the closures of that one module.
 */
#include "builtin_modules.hpp"

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "bridge_operations.hpp"
#include "deskview/app.hpp"
#include "deskview/version.hpp"
#include "event_hub.hpp"
#include "path_ops.hpp"

namespace deskview {
namespace {

using Run = std::function<CommandResult(App&, const CommandCall&)>;

class Table {
 public:
  // Commands run on the main thread unless they are marked asynchronous; every built-in one
  // does, since windows and views may only be touched there.
  void add(const std::string& module, std::string op, std::vector<ArgSpec> args, Run run) {
    // The spec stores the bare operation as its name while the list pairs it with the full name.
    // validate_args reports the full name when the caller passes it.
    std::string full = module + "." + op;
    out_.emplace_back(std::move(full), CommandSpec{std::move(op), std::move(args), false, std::move(run)});
  }
  // An operation this framework does not offer: every call fails with a plain text.
  void unsupported(const std::string& module, const std::string& op) {
    std::string text = module + "." + op + " is not supported";
    // Takes no arguments, so any call reaches the closure and gets the fixed text as its error.
    add(module, op, {}, [text](App&, const CommandCall&) -> CommandResult { return Error{text}; });
  }
  // Moves the list out, so it is meant to be called once after every module has been added.
  std::vector<std::pair<std::string, CommandSpec>> take() { return std::move(out_); }

 private:
  // A vector keeps duplicate names in order. When fed in order to Dispatcher::add, which uses
  // insert_or_assign, a later entry replaces an earlier one.
  std::vector<std::pair<std::string, CommandSpec>> out_;
};

const std::string& string_arg(const CommandCall& call, std::string_view key) {
  // Precondition: the call passed validate_args with this key declared as a string. The found
  // pointer is dereferenced unchecked.
  return call.args.find(key)->as_string();
}

std::vector<std::string> string_list_arg(const CommandCall& call, std::string_view key) {
  std::vector<std::string> out;
  // Relies on the StringList check having confirmed that the key is an array of strings.
  for (const json::Value& v : call.args.find(key)->as_array()) out.push_back(v.as_string());
  return out;
}

Result<std::uint64_t> id_arg(const CommandCall& call, std::string_view key) {
  const double d = call.args.find(key)->as_number();
  // The negated range test also rejects NaN, because every comparison with NaN is false. The upper
  // bound is the largest integer a double holds exactly. Example: 3 becomes id 3, while 0, -1 and
  // 2.5 are refused.
  if (!(d >= 1 && d <= 9007199254740991.0) || std::floor(d) != d)
    return Error{"invalid args: " + std::string(key) + " must be a listener id (a positive whole number)"};
  return static_cast<std::uint64_t>(d);
}

json::Value position_json(PhysicalPosition p) { return json::Object{{"x", p.x}, {"y", p.y}}; }
json::Value size_json(PhysicalSize s) { return json::Object{{"width", s.width}, {"height", s.height}}; }
json::Value monitor_json(const Monitor& m) {
  // An empty monitor name is sent as null rather than "".
  return json::Object{{"name", m.name.empty() ? json::Value() : json::Value(m.name)},
                      {"position", position_json(m.position)},
                      {"size", size_json(m.size)},
                      {"scale_factor", m.scale_factor}};
}
json::Value monitor_json(const std::optional<Monitor>& m) { return m ? monitor_json(*m) : json::Value(); }

// The window a call is about: the one named by its `label` argument, or the caller's own.
Result<NativeWindow*> target_window(App& app, const CommandCall& call) {
  // A missing, null or non-string label falls back to the caller's window, because
  // optional_string_arg gives nullopt for all three.
  const std::string label = optional_string_arg(call, "label").value_or(call.context.window_label);
  NativeWindow* window = app.get_window(label);
  if (!window) return Error{"window not found: " + label};
  return window;
}

Run window_query(std::function<json::Value(const NativeWindow&)> query) {
  // Wraps a read-only window query so that each one resolves its target window and reports an
  // unknown label the same way.
  return [query = std::move(query)](App& app, const CommandCall& call) -> CommandResult {
    auto window = target_window(app, call);
    if (!window) return window.error();
    return query(**window);
  };
}

Result<std::string> event_name_arg(const CommandCall& call) {
  const std::string& name = string_arg(call, "event");
  if (!valid_event_name(name))
    return Error{"invalid event name '" + name + "': use letters, digits, '-', '/', ':' and '_'"};
  return name;
}

void add_app_module(Table& t) {
  const std::string m = "app";
  t.add(m, "name", {},
        [](App& app, const CommandCall&) -> CommandResult { return json::Value(app.package_info().name); });
  t.add(m, "version", {}, [](App& app, const CommandCall&) -> CommandResult {
    return json::Value(app.package_info().version.to_string());
  });
  t.add(m, "identifier", {},
        [](App& app, const CommandCall&) -> CommandResult { return json::Value(app.config().identifier); });
  t.add(m, "framework_version", {},
        [](App&, const CommandCall&) -> CommandResult { return json::Value(kFrameworkVersion); });
  // The framework does not know how the program was packaged.
  t.add(m, "bundle_type", {}, [](App&, const CommandCall&) -> CommandResult { return json::Value(); });
  t.add(m, "supports_multiple_windows", {},
        [](App&, const CommandCall&) -> CommandResult { return json::Value(true); });

  // Listeners of application-level events. The desktop backends raise none of their own, so a
  // listener waits for nothing; registering and removing still behave as on other platforms.
  auto listeners = std::make_shared<EventHub>();
  t.add(m, "register_listener", {{"event", ArgType::String}},
        [listeners](App&, const CommandCall& call) -> CommandResult {
          auto name = event_name_arg(call);
          if (!name) return name.error();
          // Ids go back as JSON numbers. id_arg accepts them back only up to 2^53−1.
          return json::Value(static_cast<double>(listeners->listen(call.context.window_label, *name)));
        });
  t.add(m, "remove_listener", {{"event", ArgType::String}, {"id", ArgType::Number}},
        [listeners](App&, const CommandCall& call) -> CommandResult {
          auto id = id_arg(call, "id");
          if (!id) return id.error();
          const std::string& name = string_arg(call, "event");
          if (!listeners->unlisten(name, *id))
            return Error{"no listener " + std::to_string(*id) + " of application event " + name};
          return json::Value();
        });
}

// Hands an event to every listening window (or to `target` alone).
CommandResult emit_event(App& app, EventHub& hub, const std::string& name, const json::Value& payload,
                         const std::string* target) {
  // Deliveries are grouped per window, and each carries every listener id of that window for this
  // event, so a page gets one message per emit.
  for (const auto& delivery : hub.listeners(name, target)) {
    NativeWindow* window = app.get_window(delivery.window);
    if (!window) {
      // A listening window that has since closed is dropped from the hub so later emits skip it.
      hub.forget_window(delivery.window);
      continue;
    }
    json::Array ids;
    for (auto id : delivery.ids) ids.emplace_back(static_cast<double>(id));
    auto text = json::write(json::Object{{"event", name}, {"ids", std::move(ids)}, {"payload", payload}});
    // Returning here leaves windows earlier in the loop already holding the event.
    if (!text) return Error{"the event payload cannot be sent: " + text.error().message};
    window->deliver_event(*text);
  }
  return json::Value();
}

void add_event_module(Table& t) {
  const std::string m = "event";
  auto hub = std::make_shared<EventHub>();
  // "payload" is not in any arg spec, so any JSON value passes, and a missing one is sent as null.
  auto payload_of = [](const CommandCall& call) {
    const json::Value* p = call.args.find("payload");
    return p ? *p : json::Value();
  };
  t.add(m, "emit", {{"event", ArgType::String}}, [hub, payload_of](App& app, const CommandCall& call) -> CommandResult {
    auto name = event_name_arg(call);
    if (!name) return name.error();
    return emit_event(app, *hub, *name, payload_of(call), nullptr);
  });
  t.add(m, "emit_to", {{"target", ArgType::String}, {"event", ArgType::String}},
        [hub, payload_of](App& app, const CommandCall& call) -> CommandResult {
          auto name = event_name_arg(call);
          if (!name) return name.error();
          const std::string& target = string_arg(call, "target");
          // Checked up front so that an unknown target is an error rather than an emit that
          // quietly reaches nobody.
          if (!app.get_window(target)) return Error{"window not found: " + target};
          return emit_event(app, *hub, *name, payload_of(call), &target);
        });
  t.add(m, "listen", {{"event", ArgType::String}}, [hub](App&, const CommandCall& call) -> CommandResult {
    auto name = event_name_arg(call);
    if (!name) return name.error();
    return json::Value(static_cast<double>(hub->listen(call.context.window_label, *name)));
  });
  t.add(m, "unlisten", {{"event", ArgType::String}, {"id", ArgType::Number}},
        [hub](App&, const CommandCall& call) -> CommandResult {
          auto id = id_arg(call, "id");
          if (!id) return id.error();
          const std::string& name = string_arg(call, "event");
          if (!hub->unlisten(name, *id)) return Error{"no listener " + std::to_string(*id) + " of event " + name};
          return json::Value();
        });
}

void add_path_module(Table& t) {
  const std::string m = "path";
#ifdef _WIN32
  // These operations follow POSIX rules ("/"-separated paths, HOME, /tmp, the desktop's base
  // directories), which Windows paths do not: a call is refused rather than answered with a path
  // that does not exist there.
  for (const char* op :
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}) {
    std::string text = m + "." + op + " is not available on Windows: the path module follows POSIX path rules";
    t.add(m, op, {}, [text](App&, const CommandCall&) -> CommandResult { return Error{text}; });
  }
  // Ends registration here, so on Windows only the refusing commands exist.
  return;
#endif
  t.add(m, "resolve_directory", {{"directory", ArgType::String}, {"path", ArgType::OptionalString}},
        [](App& app, const CommandCall& call) -> CommandResult {
          // The named base directory is resolved with the environment for this app's identifier.
          // The optional path is then joined onto it.
          auto base = paths::base_directory(string_arg(call, "directory"),
                                            paths::process_directory_env(app.config().identifier));
          if (!base) return base.error();
          auto tail = optional_string_arg(call, "path");
          return json::Value(tail ? paths::join({*base, *tail}) : *base);
        });
  t.add(m, "resolve", {{"paths", ArgType::StringList}}, [](App&, const CommandCall& call) -> CommandResult {
    std::error_code ec;
    // Relative entries in "paths" are resolved against the process's current directory, which is
    // read once per call.
    const std::string cwd = std::filesystem::current_path(ec).string();
    if (ec) return Error{"the current directory is not known: " + ec.message()};
    return json::Value(paths::resolve(string_list_arg(call, "paths"), cwd));
  });
  t.add(m, "normalize", {{"path", ArgType::String}}, [](App&, const CommandCall& call) -> CommandResult {
    return json::Value(paths::normalize(string_arg(call, "path")));
  });
  t.add(m, "join", {{"paths", ArgType::StringList}}, [](App&, const CommandCall& call) -> CommandResult {
    return json::Value(paths::join(string_list_arg(call, "paths")));
  });
  t.add(m, "dirname", {{"path", ArgType::String}}, [](App&, const CommandCall& call) -> CommandResult {
    return json::Value(paths::dirname(string_arg(call, "path")));
  });
  t.add(m, "extname", {{"path", ArgType::String}}, [](App&, const CommandCall& call) -> CommandResult {
    return json::Value(paths::extname(string_arg(call, "path")));
  });
  t.add(m, "basename", {{"path", ArgType::String}, {"ext", ArgType::OptionalString}},
        [](App&, const CommandCall& call) -> CommandResult {
          // An absent ext becomes "", passed on as the suffix argument.
          return json::Value(paths::basename(string_arg(call, "path"), optional_string_arg(call, "ext").value_or("")));
        });
  t.add(m, "is_absolute", {{"path", ArgType::String}}, [](App&, const CommandCall& call) -> CommandResult {
    return json::Value(paths::is_absolute(string_arg(call, "path")));
  });
}

void add_window_module(Table& t) {
  const std::string m = "window";
  // Every query and most window commands take this optional label, which target_window falls back
  // from.
  const std::vector<ArgSpec> label = {{"label", ArgType::OptionalString}};
  t.add(m, "get_all", {}, [](App& app, const CommandCall&) -> CommandResult {
    json::Array labels;
    for (NativeWindow* w : app.windows()) labels.emplace_back(w->label());
    return json::Value(std::move(labels));
  });

  using Query = std::function<json::Value(const NativeWindow&)>;
  const std::pair<const char*, Query> queries[] = {
      {"scale_factor", [](const NativeWindow& w) { return json::Value(w.scale_factor()); }},
      {"inner_position", [](const NativeWindow& w) { return position_json(w.inner_position()); }},
      {"outer_position", [](const NativeWindow& w) { return position_json(w.outer_position()); }},
      {"inner_size", [](const NativeWindow& w) { return size_json(w.inner_size()); }},
      {"outer_size", [](const NativeWindow& w) { return size_json(w.outer_size()); }},
      {"is_fullscreen", [](const NativeWindow& w) { return json::Value(w.is_fullscreen()); }},
      {"is_minimized", [](const NativeWindow& w) { return json::Value(w.is_minimized()); }},
      {"is_maximized", [](const NativeWindow& w) { return json::Value(w.is_maximized()); }},
      {"is_focused", [](const NativeWindow& w) { return json::Value(w.is_focused()); }},
      {"is_decorated", [](const NativeWindow& w) { return json::Value(w.is_decorated()); }},
      {"is_resizable", [](const NativeWindow& w) { return json::Value(w.is_resizable()); }},
      // A window of this framework can be maximized exactly when it can be resized; none is
      // ever made unminimizable, unclosable or disabled.
      {"is_maximizable", [](const NativeWindow& w) { return json::Value(w.is_resizable()); }},
      {"is_minimizable", [](const NativeWindow&) { return json::Value(true); }},
      {"is_closable", [](const NativeWindow&) { return json::Value(true); }},
      {"is_enabled", [](const NativeWindow&) { return json::Value(true); }},
      {"is_visible", [](const NativeWindow& w) { return json::Value(w.is_visible()); }},
      {"is_always_on_top", [](const NativeWindow& w) { return json::Value(w.is_always_on_top()); }},
      {"title", [](const NativeWindow& w) { return json::Value(w.title()); }},
      {"theme", [](const NativeWindow& w) { return json::Value(w.theme()); }},
      {"current_monitor", [](const NativeWindow& w) { return monitor_json(w.current_monitor()); }},
      {"primary_monitor", [](const NativeWindow& w) { return monitor_json(w.primary_monitor()); }},
      {"available_monitors",
       [](const NativeWindow& w) {
         json::Array all;
         for (const Monitor& mon : w.available_monitors()) all.push_back(monitor_json(mon));
         return json::Value(std::move(all));
       }},
  };
  // Registers each query as "window.<name>" with the shared label argument.
  for (const auto& [op, query] : queries) t.add(m, op, label, window_query(query));

  t.add(m, "monitor_from_point", {{"x", ArgType::Number}, {"y", ArgType::Number}, {"label", ArgType::OptionalString}},
        [](App& app, const CommandCall& call) -> CommandResult {
          auto window = target_window(app, call);
          if (!window) return window.error();
          const double x = call.args.find("x")->as_number();
          const double y = call.args.find("y")->as_number();
          for (const Monitor& mon : (*window)->available_monitors()) {
            // Bounds are half-open and the first listed monitor that contains the point wins.
            // Example: a monitor at x 1920 with width 1280 holds x 1920 but not x 3200. When no
            // monitor matches, null is returned.
            if (x >= mon.position.x && x < static_cast<double>(mon.position.x) + mon.size.width &&
                y >= mon.position.y && y < static_cast<double>(mon.position.y) + mon.size.height)
              return monitor_json(mon);
          }
          return json::Value();
        });
  t.add(m, "cursor_position", label, [](App& app, const CommandCall& call) -> CommandResult {
    auto window = target_window(app, call);
    if (!window) return window.error();
    auto position = (*window)->cursor_position();
    // A backend may report no position, which is turned into an error rather than null.
    if (!position) return Error{"the cursor position is not available"};
    return position_json(*position);
  });
  // Activities and scenes belong to mobile systems.
  for (const char* op : {"activity_name", "scene_identifier"}) {
    std::string text = "window." + std::string(op) + " is not supported on this platform";
    t.add(m, op, label, [text](App&, const CommandCall&) -> CommandResult { return Error{text}; });
  }
  t.add(m, "toggle_maximize", label, [](App& app, const CommandCall& call) -> CommandResult {
    auto window = target_window(app, call);
    if (!window) return window.error();
    // Success is reported as null, and a backend failure passes through as the call's error.
    if (auto r = (*window)->toggle_maximize(); !r) return r.error();
    return json::Value();
  });
}

// Each window holds one web view, labelled like the window.
void add_webview_module(Table& t) {
  const std::string m = "webview";
  const std::vector<ArgSpec> label = {{"label", ArgType::OptionalString}};
  t.add(m, "get_all", {}, [](App& app, const CommandCall&) -> CommandResult {
    json::Array views;
    for (NativeWindow* w : app.windows())
      views.emplace_back(json::Object{{"label", w->label()}, {"window_label", w->label()}});
    return json::Value(std::move(views));
  });
  t.add(m, "position", label, window_query([](const NativeWindow& w) { return position_json(w.view_position()); }));
  t.add(m, "size", label, window_query([](const NativeWindow& w) { return size_json(w.view_size()); }));
  // Developer tools are never enabled in this framework's views, so there is nothing to toggle.
  t.add(m, "toggle_devtools", label, window_query([](const NativeWindow&) { return json::Value(); }));
}

}  // namespace

std::vector<std::pair<std::string, CommandSpec>> builtin_commands() {
  // The event and app hubs are created here, so each call gets fresh, empty listener tables.
  Table t;
  add_app_module(t);
  add_event_module(t);
  add_path_module(t);
  add_webview_module(t);
  add_window_module(t);
  for (const auto& op : generated::kBridgeOperations) {
    // Refusing commands are appended after the module commands, so a name flagged unsupported
    // replaces any module entry when the list is added to a Dispatcher in order.
    if (op.unsupported) t.unsupported(std::string(op.module), std::string(op.operation));
  }
  return t.take();
}

const std::vector<std::string>& builtin_operations() {
  // Built on first use and kept for the process. It lists every generated operation, including
  // those flagged unsupported.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& op : generated::kBridgeOperations)
      out.push_back(std::string(op.module) + "." + std::string(op.operation));
    return out;
  }();
  return names;
}

}  // namespace deskview
