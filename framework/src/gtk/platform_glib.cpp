// The Linux platform layer's shell open (deskview/platform/glib.hpp): the default handler of a
// URI's scheme, started through GIO with the display's launch context.
#include <gio/gio.h>

#include <chrono>
#include <future>
#include <memory>
#include <utility>

#include "deskview/platform/glib.hpp"

namespace deskview::platform {
namespace {

using LaunchOutcome = std::promise<Result<void>>;

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<LaunchOutcome>> outcome(static_cast<std::shared_ptr<LaunchOutcome>*>(data));
  GErrorSlot error;
  if (g_app_info_launch_default_for_uri_finish(result, error.out()))
    (*outcome)->set_value({});
  else
    (*outcome)->set_value(Error{error.message()});
}

}  // namespace

Result<void> shell_open(App& app, std::string uri) {
  auto outcome = std::make_shared<LaunchOutcome>();
  std::future<Result<void>> done = outcome->get_future();
  app.post([uri = std::move(uri), outcome] {
    GObjectPtr<GAppLaunchContext> context = new_app_launch_context();
    auto pending = std::make_unique<std::shared_ptr<LaunchOutcome>>(outcome);
    g_app_info_launch_default_for_uri_async(uri.c_str(), context.get(), nullptr, on_launched, pending.release());
  });
  // Only the main loop finishes the launch. Once it has stopped (the application is closing)
  // nothing will, and waiting on would hold this worker, and with it the process's exit, forever.
  // While the loop runs, the main thread owns the default context; when this thread can take it,
  // the loop is gone.
  while (done.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
    GMainContext* main_context = g_main_context_default();
    if (g_main_context_acquire(main_context)) {
      g_main_context_release(main_context);
      return Error{"the application is closing"};
    }
  }
  return done.get();
}

}  // namespace deskview::platform
