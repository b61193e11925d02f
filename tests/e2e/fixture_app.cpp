// A small application on the framework alone, for tests of the framework's own behaviour:
//   fixture_app order URL        a plug-in with a page API script and an init script, and a
//                                window with two scripts; each script appends to window.__order
//   fixture_app fail-plugin URL  a plug-in whose setup fails
//   fixture_app fail-setup URL   a setup step that fails
//   fixture_app bare URL         no plug-in and no window scripts: the page as the engine alone
//                                shows it, with the framework's view settings
//   fixture_app media URL        like bare, with URL's origin as the site and the engine's
//                                stand-in cameras and microphones
#include <cstdio>
#include <memory>
#include <string>

#include "deskview/app.hpp"
#include "deskview/url.hpp"
#include "order_plugin_api_js.hpp"
#include "order_plugin_init_js.hpp"
#include "order_window_1_js.hpp"
#include "order_window_2_js.hpp"

namespace {

class FixturePlugin final : public deskview::Plugin {
 public:
  explicit FixturePlugin(bool fail) : fail_(fail) {}
  std::string name() const override { return "fixture"; }
  deskview::Result<void> setup(deskview::App&) override {
    if (fail_) return deskview::Error{"the fixture plug-in refuses to start"};
    return {};
  }
  std::string page_api_script() const override { return std::string(fixture::order_plugin_api_js); }
  std::optional<deskview::InitScript> init_script() const override {
    return deskview::InitScript{std::string(fixture::order_plugin_init_js), true};
  }

 private:
  bool fail_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fixture_app order|fail-plugin|fail-setup|bare|media URL\n");
    return 2;
  }
  const std::string mode = argv[1];
  const std::string url = argv[2];

  deskview::Builder builder;
  const bool plain = mode == "bare" || mode == "media";
  if (!plain) builder.plugin(std::make_unique<FixturePlugin>(mode == "fail-plugin"));
  builder.setup([mode, url, plain](deskview::App& app) -> deskview::Result<void> {
    if (mode == "fail-setup") return deskview::Error{"the fixture setup step fails"};
    deskview::WindowSpec spec;
    spec.label = "main";
    spec.url = url;
    spec.title = "Fixture";
    if (!plain) {
      spec.init_scripts = {{std::string(fixture::order_window_1_js), true},
                           {std::string(fixture::order_window_2_js), true}};
    }
    auto window = app.build_window(std::move(spec));
    if (!window) return window.error();
    return {};
  });

  deskview::Config config;
  config.product_name = "Fixture";
  config.version = "1.0.0";
  config.identifier = "test.fixture.desktop";
  if (mode == "media") {
    auto parsed = deskview::parse_url(url);
    if (parsed) config.site_origin = parsed->tuple_origin();
    config.mock_capture_devices = true;
  }
  auto app = builder.build(std::move(config), deskview::make_default_backend());
  if (!app) deskview::App::fatal("Quillon桌面客户端启动失败", app.error().message);
  (*app)->run([](deskview::App&, deskview::RunEvent&) {});
}
