// Quillon's entry point: the start-up sequence, the setup step that opens the main window, and
// the second-launch callback.
#include <string>
#include <utility>
#include <vector>

#include "carrier.hpp"
#include "config.hpp"
#include "build_settings.hpp"
#include "deskview/app.hpp"
#include "deskview/thread.hpp"
#include "deskview/timeline.hpp"
#include "deskview/url.hpp"
#include "lock_css.hpp"
#include "lock_js.hpp"
#include "single_instance/single_instance.hpp"
#include "opener/opener.hpp"

namespace {

constexpr char kBuildFailed[] = "Quillon桌面客户端启动失败";
constexpr char kBadSiteUrl[] = "SITE_URL 非法";
constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;

// Opens the main window on the site origin with the carrier and lock scripts.
deskview::Result<void> open_main_window(deskview::App& app, std::string carrier) {
  // The window opens the configured address itself, path and all; the site's origin, which
  // the grants and rules compare against, is the configuration record's.
  auto url = deskview::parse_url(quillon::settings::kSiteUrl);
  if (!url) deskview::App::fatal(kBadSiteUrl, url.error().message);

  deskview::WindowSpec spec;
  spec.label = quillon::kMainWindowLabel;
  spec.url = url->href();
  spec.title = quillon::kProductName;
  spec.inner_size = {1280, 820};
  spec.min_inner_size = deskview::LogicalSize{960, 600};
  spec.resizable = true;
  spec.center = true;
  spec.init_scripts.push_back({carrier, true});
  spec.init_scripts.push_back({std::string(quillon::embedded::lock_js), true});
  auto window = app.build_window(std::move(spec));
  if (!window) return deskview::Error{"failed to create the main window: " + window.error().message};
  return {};
}

// A later launch was handed to this instance: bring the main window to the front, under the
// later launch's startup id when it had one, so that the desktop ends that launch's startup
// notification and lets the window take the focus. The forwarded arguments and working
// directory are not used.
void on_second_launch(deskview::App& app, std::vector<std::string>, std::string, std::string startup_id) {
  deskview::NativeWindow* window = app.get_window(quillon::kMainWindowLabel);
  if (!window) return;
  if (!startup_id.empty()) (void)window->take_startup_id(startup_id);
  // Restore first: the focus request does nothing to a minimised window. Both results are
  // ignored.
  (void)window->unminimize();
  (void)window->set_focus();
}

}  // namespace

// Start-up, in this order: the carrier script; the builder with its plug-ins in registration
// order and the setup step; the configuration record on a thread of its own; the application,
// whose build sets the plug-ins up (a later launch hands itself over and ends there); the event
// loop. Any failure before the loop ends the process with status 101.
int main() {
  deskview::timeline::mark("main reached");
  // The carrier script: the lock stylesheet as a page global, for the lock script to add.
  std::string carrier = quillon::compose_carrier_script(quillon::embedded::lock_css);

  deskview::Builder builder;
  // The single-instance guard, before anything else: a later launch ends in its setup.
  builder.plugin(quillon::make_single_instance(on_second_launch));
  // The system-browser opener, registered right after the single-instance guard.
  builder.plugin(quillon::opener::make_plugin());
  builder.setup([carrier = std::move(carrier)](deskview::App& app) mutable -> deskview::Result<void> {
    return open_main_window(app, std::move(carrier));
  });

  // The configuration record, built on a worker thread with an 8 MiB stack.
  auto config = deskview::run_on_thread<deskview::Result<deskview::Config>>("config-builder", kConfigThreadStack,
                                                                            [] { return quillon::build_config(); });
  if (!config) deskview::App::fatal("unable to create thread with 8MiB stack", config.error().message);
  if (!config->ok()) {
    deskview::App::fatal(config->error().message,
                         "error while running the generated application context: failed during creation");
  }

  deskview::timeline::mark("configuration built");

  // The framework's download bar shows saved files the way the opener reveals them.
  config->value().reveal_file = quillon::opener::reveal_file;

  // Build the application: plug-ins are set up here, in registration order.
  auto app = builder.build(std::move(*config).value(), deskview::make_default_backend());
  if (!app) deskview::App::fatal(kBuildFailed, app.error().message);

  // Run; the handler ignores every event, so nothing vetoes the exit.
  (*app)->run([](deskview::App&, deskview::RunEvent&) {});
}
