// Quillon's configuration and opener on the framework, with one document-start script in the
// main window: reveal_probe.js, which calls the reveal function from the built-in start page
// (the only document the reveal command is granted to) and reports each outcome.
#include <memory>
#include <string>

#include "build_settings.hpp"
#include "config.hpp"
#include "deskview/app.hpp"
#include "opener/opener.hpp"
#include "reveal_probe_js.hpp"

int main(int argc, char** argv) {
  // The window opens the address given, the site otherwise: a page of the site may not send it
  // to the start page.
  const std::string start = argc > 1 ? argv[1] : std::string(quillon::settings::kSiteUrl) + "/";
  deskview::Builder builder;
  builder.plugin(quillon::opener::make_plugin());
  builder.setup([start](deskview::App& app) -> deskview::Result<void> {
    deskview::WindowSpec spec;
    spec.label = quillon::kMainWindowLabel;
    spec.url = start;
    spec.title = quillon::kProductName;
    spec.init_scripts.push_back({std::string(opener_probe::reveal_probe_js), true});
    auto window = app.build_window(std::move(spec));
    if (!window) return window.error();
    return {};
  });
  auto config = quillon::build_config();
  if (!config) deskview::App::fatal("reveal probe: configuration", config.error().message);
  auto app = builder.build(std::move(config).value(), deskview::make_default_backend());
  if (!app) deskview::App::fatal("reveal probe: build", app.error().message);
  (*app)->run([](deskview::App&, deskview::RunEvent&) {});
}
