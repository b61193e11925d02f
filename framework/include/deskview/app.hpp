// The application: builder with plug-ins, the runtime handle, the window registry and exit.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deskview/command.hpp"
#include "deskview/config.hpp"
#include "deskview/resources.hpp"
#include "deskview/result.hpp"
#include "deskview/window.hpp"

namespace deskview {

class App;
class Dispatcher;

// Run events delivered to the run-event handler and to plug-ins.
struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit };
  Kind kind;
  std::optional<int> exit_code;  // ExitRequested: the code asked for, if any; Exit: the code
  // ExitRequested only: call to keep the application running.
  std::function<void()> prevent_exit;
};

using RunEventHandler = std::function<void(App&, RunEvent&)>;
using SetupStep = std::function<Result<void>(App&)>;

class Plugin {
 public:
  virtual ~Plugin() = default;
  // Also the module name that addresses the plug-in's commands through the page bridge.
  virtual std::string name() const = 0;
  // Runs while the application is built, in registration order, before the backend starts (so
  // no toolkit call belongs here). An error stops the build.
  virtual Result<void> setup(App& app) = 0;
  virtual std::vector<CommandSpec> commands() { return {}; }
  // Runs right after the framework's page API, when page bridge injection is on.
  virtual std::string page_api_script() const { return {}; }
  // The plug-in's own document-start script.
  virtual std::optional<InitScript> init_script() const { return std::nullopt; }
  virtual void on_event(App& app, const RunEvent& event) {
    (void)app;
    (void)event;
  }
};

// What the framework needs from a platform: an event loop on the main thread and windows.
class Backend {
 public:
  virtual ~Backend() = default;
  // Creates the event loop and runtime state. Called once by Builder::build.
  virtual Result<void> init(App& app) = 0;
  // Runs the loop on the calling thread; on_start runs once when the loop starts.
  // Returns the exit code once quit() stopped the loop.
  virtual int run(std::function<void()> on_start) = 0;
  virtual void quit(int code) = 0;
  // Queues a task for the main thread. Safe from any thread.
  virtual void post(std::function<void()> task) = 0;
  // Synchronously builds a window and its view. `scripts` are all document-start scripts in
  // order: the framework's own first, then the window's.
  virtual Result<std::unique_ptr<NativeWindow>> create_window(const WindowSpec& spec,
                                                              const std::vector<InitScript>& scripts) = 0;
  // Destroys a window and its view. The backend reports the destruction through
  // App::window_destroyed.
  virtual void destroy_window(NativeWindow& window) = 0;
};

class App {
 public:
  App(Config config, std::unique_ptr<Backend> backend, std::vector<std::unique_ptr<Plugin>> plugins, SetupStep setup);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The configuration the application was built from; its grants have gone to the
  // application's dispatcher.
  const Config& config() const { return config_; }
  const PackageInfo& package_info() const { return package_; }
  ResourceTable& resources() { return resources_; }
  Backend& backend() { return *backend_; }

  // Window registry.
  NativeWindow* get_window(std::string_view label) const;
  std::vector<NativeWindow*> windows() const;
  // Builds a window synchronously and registers it under its label.
  Result<NativeWindow*> build_window(WindowSpec spec);

  // Runs the loop; never returns. The process ends with the loop's exit code.
  [[noreturn]] void run(RunEventHandler handler);
  // Asks the loop to stop; the run-event handler may veto a request without a code.
  void request_exit(std::optional<int> code = std::nullopt);
  // Delivers the exit event to the plug-ins and releases the resource table. Runs once.
  void cleanup_before_exit();
  // Ends the process at once with a fatal report on standard error: "<message>: <description>".
  [[noreturn]] static void fatal(std::string_view message, std::string_view description);

  void post(std::function<void()> task) { backend_->post(std::move(task)); }

  // All framework and plug-in document-start scripts, in order, ahead of any window's own.
  std::vector<InitScript> framework_scripts() const;

  // How many clicks and key presses the user has made in the application's windows so far;
  // synthetic events of page scripts never count.
  std::uint64_t user_inputs() const { return user_inputs_.load(std::memory_order_relaxed); }

  // --- for backends ---
  void window_destroyed(std::string_view label);
  // A click or key press of the user in a window.
  void note_user_input() { user_inputs_.fetch_add(1, std::memory_order_relaxed); }
  // Handles one page-bridge message (the page's JSON text). `reply` gets the JSON text of the
  // answer and may be called from any thread; the backend delivers it on the main thread.
  // `admitted_command`, when given, is the command admit_bridge_call passed for this call.
  void handle_bridge_message(const CallContext& context, std::string_view payload,
                             std::function<void(std::string)> reply, std::string_view admitted_command = {});
  // The checks made before a call's message is read: its size, the calls of the calling
  // document that still wait for their answer (`in_flight`), the command name's length and the
  // caller's grant for the command the relay found in it. `read_message` gives the message's
  // text, read only to word the refusal of a call in which the relay found no command. The
  // error is the call's answer.
  Result<void> admit_bridge_call(const CallContext& context, std::string_view command, std::size_t size,
                                 std::size_t in_flight = 0,
                                 const std::function<std::string()>& read_message = {}) const;

 private:
  friend class Builder;
  Result<void> build();
  void emit(RunEvent& event);

  Config config_;
  PackageInfo package_;
  std::unique_ptr<Backend> backend_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupStep setup_;
  RunEventHandler handler_;
  ResourceTable resources_;
  std::vector<std::unique_ptr<NativeWindow>> windows_;
  std::unique_ptr<Dispatcher> dispatcher_;  // the page's calls: commands, grants and scopes
  bool cleaned_up_ = false;
  std::atomic<std::uint64_t> user_inputs_{0};
};

class Builder {
 public:
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  // Replaces the default setup step, which does nothing.
  Builder& setup(SetupStep step);
  // Creates the runtime, registers commands and sets the plug-ins up in registration order.
  Result<std::unique_ptr<App>> build(Config config, std::unique_ptr<Backend> backend);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupStep setup_ = [](App&) -> Result<void> { return {}; };
};

}  // namespace deskview

namespace deskview {
// The backend of the platform the framework was built for.
std::unique_ptr<Backend> make_default_backend();
}  // namespace deskview
