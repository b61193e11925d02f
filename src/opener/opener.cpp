// The opener plug-in: its commands, page API and link script.
#include <system_error>
#include <thread>
#include <utility>

#include "opener.hpp"
#include "opener_api_js.hpp"
#include "opener_links_js.hpp"
#include "opener_platform.hpp"

namespace quillon::opener {
namespace {

namespace json = deskview::json;
using deskview::ArgType;
using deskview::CommandCall;
using deskview::CommandResult;
using deskview::CommandSpec;

CommandResult open_url(deskview::App& app, HandoffLimiter& limiter, const CommandCall& call) {
  const std::string& url = call.args.find("url")->as_string();
  const std::optional<std::string> with = deskview::optional_string_arg(call, "with");
  // No scope allows nothing.
  static const Scope kNone;
  const Scope* scope = call.scope_as<Scope>();
  if (call.scope && !scope) return deskview::Error{"invalid opener scope: the module's scope is not the opener's"};
  if (auto allowed = check_url(scope ? *scope : kNone, url, with); !allowed) return allowed.error();
  if (auto clean = check_handoff_text(url); !clean) return clean.error();
  // Only a scope entry with an application rule lets a `with` through; the platform interface
  // opens URLs with the default handler alone.
  if (with)
    return deskview::Error{"Cannot open url " + url + " with " + *with +
                           ": opening with a chosen program is not supported"};
  // Every hand-off counts, whichever script asked for it: the lock script's link hand-off and
  // pop-up stand-in, the link script and the page's own calls.
  if (!limiter.try_book(HandoffLimiter::Clock::now(), app.user_inputs()))
    return deskview::Error{too_many_handoffs_text(url)};
  if (auto opened = shell_open_url(app, url); !opened) return opened.error();
  return json::Value();
}

// No grant covers this command and it has no path scope: it refuses every call that reaches it.
CommandResult open_path(deskview::App&, const CommandCall& call) {
  std::string text = "Not allowed to open path " + call.args.find("path")->as_string();
  if (auto with = deskview::optional_string_arg(call, "with")) text += " with " + *with;
  return deskview::Error{std::move(text)};
}

CommandResult reveal_item_in_dir(deskview::App& app, const CommandCall& call) {
  std::vector<std::string> paths;
  for (const json::Value& p : call.args.find("paths")->as_array()) paths.push_back(p.as_string());
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) {
    // Only relative paths need the current directory.
    for (const std::string& p : paths) {
      if (!path_from_utf8(p).is_absolute())
        return deskview::Error{ec.message() + " (os error " + std::to_string(ec.value()) + ")"};
    }
    cwd.clear();
  }
  auto groups = group_by_folder(paths, cwd);
  if (!groups) return groups.error();
  if (groups->empty()) return json::Value();
  if (auto shown = reveal_in_folders(app, *groups); !shown) return shown.error();
  return json::Value();
}

class OpenerPlugin final : public deskview::Plugin {
 public:
  std::string name() const override { return kPluginName; }

  // The commands read everything they need from each call; the only state, the count of recent
  // hand-offs, needs no preparing.
  deskview::Result<void> setup(deskview::App&) override { return {}; }

  std::vector<CommandSpec> commands() override {
    auto open = [this](deskview::App& app, const CommandCall& call) { return open_url(app, limiter_, call); };
    return {
        CommandSpec{"open_url", {{"url", ArgType::String}, {"with", ArgType::OptionalString}}, true, open},
        CommandSpec{"open_path", {{"path", ArgType::String}, {"with", ArgType::OptionalString}}, false, open_path},
        CommandSpec{"reveal_item_in_dir", {{"paths", ArgType::StringList}}, true, reveal_item_in_dir},
    };
  }

  std::string page_api_script() const override { return std::string(embedded::opener_api_js); }

  std::optional<deskview::InitScript> init_script() const override {
    return deskview::InitScript{std::string(embedded::opener_links_js), true};
  }

 private:
  HandoffLimiter limiter_;
};

}  // namespace

void reveal_file(deskview::App& app, const std::string& path) {
  // The file manager is asked over a blocking call; the caller is the main thread.
  std::thread([&app, path] {
    auto groups = group_by_folder({path}, std::filesystem::path());
    if (groups && !groups->empty()) (void)reveal_in_folders(app, *groups);
  }).detach();
}

std::unique_ptr<deskview::Plugin> make_plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace quillon::opener
