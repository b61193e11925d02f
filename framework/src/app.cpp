/*
 * Builds and runs an application from a configuration, a backend and plug-ins. Builder::build
 * makes the App and calls App::build, which checks the version and identifier, creates the
 * dispatcher, registers built-in and plug-in commands, sets up plug-ins and only then initialises
 * the backend. App::run gives the backend a start callback that creates the declared windows, runs
 * the setup step and emits Ready. When the backend's loop returns, run emits Exit, releases
 * resources and ends the process. Windows live in windows_ and are found by label; bridge calls go
 * straight to the dispatcher, so they need a successful build.
 */
#include "deskview/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "bridge/builtin_modules.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/page_api.hpp"
#include "deskview/timeline.hpp"

namespace deskview {

App::App(Config config, std::unique_ptr<Backend> backend, std::vector<std::unique_ptr<Plugin>> plugins, SetupStep setup)
    : config_(std::move(config)),
      backend_(std::move(backend)),
      plugins_(std::move(plugins)),
      setup_(std::move(setup)) {}

App::~App() = default;

Result<void> App::build() {
  auto version = parse_semver(config_.version);
  if (!version) return Error{"invalid version in configuration: " + version.error().message};
  package_ = PackageInfo{config_.product_name, std::move(version).value()};
  if (auto id = check_identifier(config_.identifier); !id)
    return Error{"invalid application identifier in configuration: " + id.error().message};

  dispatcher_ = std::make_unique<Dispatcher>(*this, std::move(config_.grants), bridge_workers());
  // Leaves the moved-from grants in a known empty state instead of an unspecified one.
  config_.grants = {};
  for (auto& spec : builtin_commands()) dispatcher_->add(std::move(spec.first), std::move(spec.second));
  for (auto& plugin : plugins_) {
    for (auto& spec : plugin->commands()) {
      // A plug-in's commands are namespaced by its name: plug-in "fs" with command "read"
      // registers "fs.read".
      std::string full = plugin->name() + "." + spec.name;
      dispatcher_->add(std::move(full), std::move(spec));
    }
  }

  // Plug-ins are set up before the backend starts: one may end the process during its setup
  // (a later launch handing itself to the running instance), which then costs no toolkit or
  // display start-up.
  for (auto& plugin : plugins_) {
    if (auto r = plugin->setup(*this); !r)
      return Error{"plugin " + plugin->name() + " failed to initialize: " + r.error().message};
  }
  timeline::mark("plug-ins set up");

  // The backend's own success or error becomes the result of build.
  return backend_->init(*this);
}

NativeWindow* App::get_window(std::string_view label) const {
  for (const auto& w : windows_) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

std::vector<NativeWindow*> App::windows() const {
  std::vector<NativeWindow*> out;
  out.reserve(windows_.size());
  for (const auto& w : windows_) out.push_back(w.get());
  return out;
}

// Order matters: the page API script, then each plug-in's page API script (both only with the
// global bridge), then every plug-in's init script. build_window appends the window's own scripts
// after these.
std::vector<InitScript> App::framework_scripts() const {
  std::vector<InitScript> scripts;
  if (config_.with_global_bridge) {
    scripts.push_back(InitScript{std::string(page_api_script()), false});
    for (const auto& plugin : plugins_) {
      if (auto s = plugin->page_api_script(); !s.empty()) scripts.push_back(InitScript{std::move(s), false});
    }
  }
  for (const auto& plugin : plugins_) {
    if (auto s = plugin->init_script()) scripts.push_back(std::move(*s));
  }
  return scripts;
}

Result<NativeWindow*> App::build_window(WindowSpec spec) {
  if (spec.label.empty()) return Error{"a window needs a label"};
  // Labels are unique; the lookup is a linear scan of windows_.
  if (get_window(spec.label)) return Error{"a window labelled '" + spec.label + "' already exists"};
  std::vector<InitScript> scripts = framework_scripts();
  for (auto& s : spec.init_scripts) scripts.push_back(s);
  auto window = backend_->create_window(spec, scripts);
  if (!window) return window.error();
  windows_.push_back(std::move(window).value());
  return windows_.back().get();
}

void App::emit(RunEvent& event) {
  if (handler_) handler_(*this, event);
  for (auto& plugin : plugins_) plugin->on_event(*this, event);
}

void App::window_destroyed(std::string_view label) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if ((*it)->label() == label) {
      // The native side is gone; drop our handle after the current event finishes.
      auto dead = std::shared_ptr<NativeWindow>(std::move(*it));
      windows_.erase(it);
      backend_->post([dead] {});
      break;
    }
  }
  // Closing the last window asks to exit without a code, so a handler may still veto it.
  if (windows_.empty()) request_exit();
}

void App::request_exit(std::optional<int> code) {
  bool vetoed = false;
  // Any handler or plug-in may call the event's callback to veto; the flag is read after all have
  // seen the event.
  RunEvent event{RunEvent::Kind::ExitRequested, code, [&vetoed] { vetoed = true; }};
  emit(event);
  // Only a request without a code can be vetoed.
  if (vetoed && !code) return;
  backend_->quit(code.value_or(0));
}

void App::cleanup_before_exit() {
  // Makes repeated calls harmless: resources are released at most once.
  if (cleaned_up_) return;
  cleaned_up_ = true;
  resources_.clear();
}

void App::run(RunEventHandler handler) {
  handler_ = std::move(handler);
  // Blocks until the backend quits; the callback runs once the loop has started.
  const int code = backend_->run([this] {
    for (const auto& spec : config_.windows) {
      if (auto r = build_window(spec); !r) fatal("failed to create a declared window", r.error().message);
    }
    if (auto r = setup_(*this); !r) fatal("failed to set up the application", r.error().message);
    RunEvent ready{RunEvent::Kind::Ready, std::nullopt, {}};
    emit(ready);
  });
  RunEvent exit_event{RunEvent::Kind::Exit, code, {}};
  emit(exit_event);
  cleanup_before_exit();
  windows_.clear();
  // std::exit never returns, so run never returns to its caller.
  std::fflush(nullptr);
  std::exit(code);
}

void App::fatal(std::string_view message, std::string_view description) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(message.size()), message.data(),
               static_cast<int>(description.size()), description.data());
  std::fflush(nullptr);
  // _Exit skips atexit handlers and static destructors, which is why output is flushed first.
  std::_Exit(101);
}

void App::handle_bridge_message(const CallContext& context, std::string_view payload,
                                std::function<void(std::string)> reply, std::string_view admitted_command) {
  dispatcher_->dispatch(context, payload, std::move(reply), admitted_command);
}

Result<void> App::admit_bridge_call(const CallContext& context, std::string_view command, std::size_t size,
                                    std::size_t in_flight, const std::function<std::string()>& read_message) const {
  return dispatcher_->admit(context, command, size, in_flight, read_message);
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

// Moves the builder's plug-ins and setup step into the App, leaving the builder empty.
Result<std::unique_ptr<App>> Builder::build(Config config, std::unique_ptr<Backend> backend) {
  auto app = std::make_unique<App>(std::move(config), std::move(backend), std::move(plugins_), std::move(setup_));
  if (auto r = app->build(); !r) return r.error();
  return app;
}

}  // namespace deskview
