// Fuzz target: page-bridge messages, which any page script can send. Each input is handed to a
// real application (built with a backend that opens nothing) as one message from a document
// whose window, origin and locality the input also picks. The application has a probe plug-in
// whose commands cover every argument type; they check what they receive themselves.
//
// Checked for every message: exactly one answer, and it is JSON of the documented shape; native
// code runs exactly when the grants allow the call and the arguments fit, and then sees the
// arguments it declared; refusals carry the documented texts. The message text also goes through
// the JSON parser and writer, which must round-trip it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/dispatcher.hpp"
#include "deskview/app.hpp"
#include "deskview/json.hpp"

namespace json = deskview::json;
using deskview::ArgType;

namespace {

// Aborting makes the fuzzer record the input as a crash, with the broken invariant named on
// stderr.
void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "bridge invariant failed: %s\n", what);
    std::abort();
  }
}

// substr clamps to the string's length, so a string shorter than the prefix simply compares
// unequal.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The only remote origin any grant names, and it is granted only probe.echo.
constexpr char kSite[] = "https://site.example";
constexpr char kFailText[] = "the probe refused this call";

// The last member of that name, as the framework documents for duplicate keys.
const json::Value* member(const json::Value& object, std::string_view name) {
  // Scanning every member and keeping the last match gives, for {"v":1,"v":2}, the 2; the result
  // is null when the name is absent.
  const json::Value* found = nullptr;
  for (const auto& [key, value] : object.as_object())
    if (key == name) found = &value;
  return found;
}

// One table drives the plug-in's specs, the local grant's list and the checker's expectations, so
// all three agree on names and argument types.
struct ProbeCommand {
  std::string name;
  std::vector<deskview::ArgSpec> args;
};

const std::vector<ProbeCommand>& probe_commands() {
  static const std::vector<ProbeCommand> commands{
      {"texts", {{"s", ArgType::String}, {"o", ArgType::OptionalString}, {"l", ArgType::StringList}}},
      {"scalars", {{"n", ArgType::Number}, {"b", ArgType::Bool}, {"obj", ArgType::Object}}},
      {"echo", {{"v", ArgType::Any}}},
      {"none", {}},
      {"fail", {}},
  };
  return commands;
}

const ProbeCommand* find_probe(std::string_view full_name) {
  // "probe." is six characters, hence substr(6) below.
  if (!starts_with(full_name, "probe.")) return nullptr;
  for (const auto& c : probe_commands())
    if (full_name.substr(6) == c.name) return &c;
  return nullptr;
}

// Set by the probe commands: which one ran last, and with what.
struct Ran {
  std::string command;
  deskview::CallContext context;
};
// Global so the checker can see what a command ran with; check_message resets it before each
// message, and it stays empty when nothing runs.
std::optional<Ran> g_ran;

class Probe final : public deskview::Plugin {
 public:
  std::string name() const override { return "probe"; }
  deskview::Result<void> setup(deskview::App&) override { return {}; }
  std::vector<deskview::CommandSpec> commands() override {
    std::vector<deskview::CommandSpec> specs;
    for (const auto& c : probe_commands()) {
      // Each command captures its table entry by value and checks its arguments itself, apart from
      // the dispatcher's own admission.
      auto run = [c](deskview::App&, const deskview::CommandCall& call) -> deskview::CommandResult {
        require(call.args.is_object(), "a command gets an argument object");
        for (const auto& arg : c.args)
          require(deskview::argument_fits(arg.type, member(call.args, arg.name)),
                  "a command gets the argument types it declared");
        // A second run within one message would find g_ran already set.
        require(!g_ran, "one command per message");
        g_ran = Ran{"probe." + c.name, call.context};
        if (c.name == "fail") return deskview::Error{kFailText};
        // The echoed value is compared with the request's "v" once the answer comes back.
        if (c.name == "echo") return *member(call.args, "v");
        return json::Value(nullptr);
      };
      // Synchronous commands let the single answer be required before handle_bridge_message
      // returns.
      specs.push_back(deskview::CommandSpec{.name = c.name, .args = c.args, .async = false, .run = run});
    }
    return specs;
  }
};

// A backend whose run returns at once and whose window creation fails, so the application is built
// without opening anything.
class NoDisplay final : public deskview::Backend {
 public:
  deskview::Result<void> init(deskview::App&) override { return {}; }
  int run(std::function<void()>) override { return 0; }
  void quit(int) override {}
  void post(std::function<void()>) override {}
  deskview::Result<std::unique_ptr<deskview::NativeWindow>> create_window(
      const deskview::WindowSpec&, const std::vector<deskview::InitScript>&) override {
    return deskview::Error{"no display"};
  }
  void destroy_window(deskview::NativeWindow&) override {}
};

deskview::App& app() {
  // Built once per process and reused for every input; only g_ran is reset between messages.
  static std::unique_ptr<deskview::App> instance = [] {
    deskview::Config config;
    config.product_name = "Probe";
    config.version = "1.0.0";
    config.identifier = "app.probe.desktop";
    // Local documents in "main" may call every probe command; remote documents of kSite in "main"
    // may call only probe.echo.
    deskview::Grant local;
    local.windows = {"main"};
    local.origin = deskview::Grant::Origin::Local;
    for (const auto& c : probe_commands()) local.commands.push_back("probe." + c.name);
    deskview::Grant site;
    site.windows = {"main"};
    site.origin = deskview::Grant::Origin::Remote;
    site.remote_origin = deskview::parse_origin(kSite).value();
    site.commands = {"probe.echo"};
    config.grants.list = {local, site};
    deskview::Builder builder;
    builder.plugin(std::make_unique<Probe>());
    auto built = builder.build(std::move(config), std::make_unique<NoDisplay>());
    require(built.ok(), "the probe application builds");
    return std::move(built).value();
  }();
  return *instance;
}

bool granted(std::string_view command, const deskview::CallContext& context) {
  if (!find_probe(command) || context.window_label != "main") return false;
  if (context.local) return true;
  return command == "probe.echo" && context.origin && context.origin->serialize() == kSite;
}

void check_json_round_trip(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) {
    // Even a failed parse is checked, for the shape of its message.
    require(starts_with(parsed.error().message, "invalid JSON at offset "), "parse errors name the offset");
    return;
  }
  auto written = json::write(*parsed);
  require(written.ok(), "every parsed value can be written");
  auto reparsed = json::parse(*written);
  // A value written and parsed again must equal the first parse, and writing that second value
  // must give the same bytes.
  require(reparsed.ok() && *reparsed == *parsed, "parse(write(v)) == v");
  auto rewritten = json::write(*reparsed);
  require(rewritten.ok() && *rewritten == *written, "writing is canonical");
}

void check_write_string(std::string_view bytes) {
  auto literal = json::write_string(bytes);
  // write_string must fail on exactly the invalid UTF-8 inputs; any literal it does produce must
  // parse back to the same bytes.
  require(literal.ok() == json::is_valid_utf8(bytes), "write_string fails exactly on invalid UTF-8");
  if (!literal) return;
  auto back = json::parse(*literal);
  require(back.ok() && back->is_string() && back->as_string() == bytes, "string literals round-trip");
}

// The documented limit on one message, written here apart from the code under test.
constexpr std::size_t kMessageLimit = 4 * 1024 * 1024;

// Why a message is malformed, worked out from the documented message shape without the
// dispatcher's own checks: the refusal text, or nothing for a well-formed call.
std::optional<std::string> expected_refusal(std::string_view payload) {
  // The checks run in the order a refusal is expected, and the first that fails gives the text:
  // size, then JSON, then shape, then the command name, then the arguments.
  const std::string prefix = "invalid bridge call: ";
  // For a 4194305-byte payload the text reads "message of 4194305 bytes exceeds the limit of
  // 4194304 bytes".
  if (payload.size() > kMessageLimit)
    return prefix + "message of " + std::to_string(payload.size()) + " bytes exceeds the limit of " +
           std::to_string(kMessageLimit) + " bytes";
  auto parsed = json::parse(payload);
  if (!parsed) return prefix + parsed.error().message;
  if (!parsed->is_object()) return prefix + "the message is not an object";
  const json::Value* cmd = member(*parsed, "cmd");
  // An empty command string counts as missing.
  if (!cmd || !cmd->is_string() || cmd->as_string().empty()) return prefix + "missing command name";
  const json::Value* args = member(*parsed, "args");
  // Absent or null arguments are accepted here; the request must still present them as an object.
  if (args && !args->is_object() && !args->is_null())
    return prefix + "arguments of " + cmd->as_string() + " must be an object";
  return std::nullopt;
}

void check_message(const deskview::CallContext& context, std::string_view payload) {
  const std::optional<std::string> refusal = expected_refusal(payload);
  auto request = deskview::parse_bridge_request(payload);
  // The dispatcher's parse must agree with the independent expectation, both in whether a message
  // is refused and in its text.
  require(request.ok() == !refusal, "the dispatcher refuses exactly the malformed messages");
  if (!request) {
    require(request.error().message == *refusal, "a malformed message is refused with the documented text");
  } else {
    require(!request->command.empty(), "a request names its command");
    require(request->args.is_object(), "a request's arguments are an object");
  }

  g_ran.reset();
  int answers = 0;
  std::string answer;
  // Each call of the reply callback counts, so a second answer or none at all fails the next
  // check.
  app().handle_bridge_message(context, payload, [&](std::string text) {
    ++answers;
    answer = std::move(text);
  });
  require(answers == 1, "every message gets exactly one answer, at once for synchronous commands");

  auto reply = json::parse(answer);
  require(reply.ok() && reply->is_object(), "the answer is a JSON object");
  const json::Value* ok = member(*reply, "ok");
  require(ok && ok->is_bool(), "the answer says ok true or false");
  const json::Value* error = member(*reply, "error");
  // An error text is required only when ok is false; a successful answer may omit it.
  if (!ok->as_bool()) require(error && error->is_string() && !error->as_string().empty(), "a refusal carries a text");

  if (!request) {
    require(!g_ran && !ok->as_bool(), "a malformed message runs nothing");
    // error is non-null here, since the answer is not ok and the check above required a text.
    require(error->as_string() == *refusal, "a malformed message's refusal reaches the page");
    return;
  }
  // granted() returns false for any name find_probe does not know, so probe is non-null past that
  // branch.
  const ProbeCommand* probe = find_probe(request->command);
  if (!granted(request->command, context)) {
    require(!g_ran && !ok->as_bool(), "a call no grant allows runs nothing");
    // The ACL refusal names the command exactly as the request spelt it.
    require(error->as_string() == "Command " + request->command + " not allowed by ACL",
            "the refusal text names the command");
    return;
  }
  const deskview::ArgSpec* unfit = nullptr;
  // Arguments are tried in declared order, and the refusal must name the first one that does not
  // fit, after the ": ".
  for (const auto& arg : probe->args) {
    if (!deskview::argument_fits(arg.type, member(request->args, arg.name))) {
      unfit = &arg;
      break;
    }
  }
  if (unfit) {
    require(!g_ran && !ok->as_bool(), "a call with unfit arguments runs nothing");
    const std::string& text = error->as_string();
    const std::size_t detail = text.find(": ");
    require(starts_with(text, "invalid args for command ") && detail != std::string::npos &&
                text.find(unfit->name, detail) != std::string::npos,
            "an argument refusal names the first argument that does not fit");
    return;
  }
  require(g_ran && g_ran->command == request->command, "an allowed call runs its command");
  // The command must see the caller's window, locality and origin exactly as the relay handed them
  // in.
  require(g_ran->context.window_label == context.window_label && g_ran->context.local == context.local &&
              g_ran->context.origin == context.origin,
          "the command sees the caller as the relay stamped it");
  if (probe->name == "fail") {
    require(!ok->as_bool() && error->as_string() == kFailText, "a command's own refusal reaches the page");
  } else if (probe->name == "echo") {
    const json::Value* value = member(*reply, "value");
    require(ok->as_bool() && value && *value == *member(request->args, "v"), "a result reaches the page unchanged");
  } else {
    require(ok->as_bool(), "a successful command resolves");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // Only "main" is granted; "", "mai*" and "other" must all be refused like any unknown window.
  static constexpr const char* kWindows[] = {"main", "other", "", "mai*"};
  static constexpr const char* kOrigins[] = {kSite, "https://other.example", "null", ""};
  const std::uint8_t who = in.ConsumeIntegral<std::uint8_t>();
  deskview::CallContext context;
  context.local = who & 1;
  context.window_label = kWindows[(who >> 1) & 3];
  context.webview_label = context.window_label;
  // Local documents carry no origin; only remote ones take one from the table.
  const std::string origin = context.local ? "" : kOrigins[(who >> 3) & 3];
  // "null" and "" are opaque: no origin.
  if (auto parsed = deskview::parse_origin(origin)) context.origin = *parsed;
  context.document_url = context.local ? "deskview://localhost/" : origin + "/page";
  const std::string payload = in.ConsumeRemainingBytesAsString();

  // The same bytes go through the JSON checks and then through the dispatcher as the message.
  check_json_round_trip(payload);
  check_write_string(payload);
  check_message(context, payload);
  return 0;
}
