// A first instance for the two-process tests: runs the single-instance guard under the given
// identifier and prints every forwarded launch, in hex, one line per field:
//   ready
//   launch <n>          then "cwd <hex>" and one "arg <hex>" per argument
// A forwarded argument "--stop-host" ends it with exit status 0.
#include <cstdio>

#include "single_instance/single_instance.hpp"
#include "test_support.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: si_host <identifier>\n");
    return 2;
  }
  int launches = 0;
  std::vector<std::unique_ptr<deskview::Plugin>> plugins;
  plugins.push_back(quillon::make_single_instance(
      [&launches](deskview::App& app, std::vector<std::string> args, std::string cwd, std::string) {
        std::printf("launch %d\ncwd %s\n", ++launches, wintest::hex(cwd).c_str());
        bool stop = false;
        for (const auto& a : args) {
          std::printf("arg %s\n", wintest::hex(a).c_str());
          stop = stop || a == "--stop-host";
        }
        std::fflush(stdout);
        if (stop) app.request_exit(0);
      }));
  deskview::Config config;
  config.identifier = argv[1];
  auto app = wintest::build_app(std::move(config), std::move(plugins));
  if (!app) {
    std::fprintf(stderr, "si_host: %s\n", app.error().message.c_str());
    return 3;
  }
  (*app)->run([](deskview::App&, deskview::RunEvent& event) {
    if (event.kind == deskview::RunEvent::Kind::Ready) {
      std::printf("ready\n");
      std::fflush(stdout);
    }
  });
}
