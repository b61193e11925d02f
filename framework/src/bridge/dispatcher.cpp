/*
 * Carries a page's bridge message from raw JSON to a reply. It checks the size, parses cmd and
 * args, admits the call, validates args against the command's spec, and runs it inline or on the
 * shared worker pool. admit can run first with only a command name and size, before the message is
 * read, and dispatch repeats it on the parsed name. Every path ends in one Replier call. A Replier
 * dropped without a result still answers once, with an error.
 */
#include "dispatcher.hpp"

#include <exception>
#include <memory>

#include "worker_pool.hpp"

namespace deskview {

namespace {
// Sizes the process-wide pool in bridge_workers. submit refuses new tasks once this many are
// queued.
constexpr std::size_t kWorkerThreads = 4;
constexpr std::size_t kMaxQueuedCalls = 256;

Error too_large(std::size_t size) {
  return Error{"invalid bridge call: message of " + std::to_string(size) + " bytes exceeds the limit of " +
               std::to_string(kMaxBridgeMessage) + " bytes"};
}

// The length of UTF-8 text in UTF-16 units, as a page counts it.
std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Counts every byte that is not a UTF-8 continuation byte. A 4-byte lead counts 2 because the
    // page stores such characters as a surrogate pair. Example: a 2-byte letter counts 1 and a
    // 4-byte character counts 2.
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}
}  // namespace

Result<BridgeRequest> parse_bridge_request(std::string_view payload) {
  // Checked before parsing so an oversized message is never parsed.
  if (payload.size() > kMaxBridgeMessage) return too_large(payload.size());
  auto parsed = json::parse(payload);
  if (!parsed) return Error{"invalid bridge call: " + parsed.error().message};
  const json::Value& msg = *parsed;
  if (!msg.is_object()) return Error{"invalid bridge call: the message is not an object"};
  const json::Value* cmd = msg.find("cmd");
  if (!cmd || !cmd->is_string() || cmd->as_string().empty()) return Error{"invalid bridge call: missing command name"};
  const json::Value* args = msg.find("args");
  if (args && !args->is_object() && !args->is_null())
    return Error{"invalid bridge call: arguments of " + cmd->as_string() + " must be an object"};
  // A missing or null args becomes an empty object, so commands can always look keys up in an
  // object.
  return BridgeRequest{cmd->as_string(), args && args->is_object() ? *args : json::Value(json::Object{})};
}

std::optional<std::string> optional_string_arg(const CommandCall& call, std::string_view key) {
  const json::Value* v = call.args.find(key);
  // A non-string value is treated like a missing one. An OptionalString spec rejects it earlier in
  // validate_args.
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

namespace {

const char* type_name(ArgType t) {
  switch (t) {
    case ArgType::String: return "a string";
    case ArgType::OptionalString: return "a string or null";
    case ArgType::StringList: return "a list of strings";
    case ArgType::Number: return "a number";
    case ArgType::Bool: return "a boolean";
    case ArgType::Object: return "an object";
    case ArgType::Any: return "a value";
  }
  return "a value";
}

}  // namespace

bool argument_fits(ArgType t, const json::Value* v) {
  switch (t) {
    case ArgType::String: return v && v->is_string();
    // A missing key fits, as does null. Any only demands presence, so an explicit null passes.
    case ArgType::OptionalString: return !v || v->is_null() || v->is_string();
    case ArgType::StringList:
      // An empty array passes, but every element must be a string.
      if (!v || !v->is_array()) return false;
      for (const auto& item : v->as_array())
        if (!item.is_string()) return false;
      return true;
    case ArgType::Number: return v && v->is_number();
    case ArgType::Bool: return v && v->is_bool();
    case ArgType::Object: return v && v->is_object();
    case ArgType::Any: return v != nullptr;
  }
  return false;
}

namespace {

// Runs a command; an exception that escapes it becomes its error instead of ending the process.
CommandResult run_command(const std::string& name, const std::function<CommandResult(App&, const CommandCall&)>& run,
                          App& app, const CommandCall& call) {
  try {
    return run(app, call);
  } catch (const std::exception& e) {
    return Error{"command " + name + " failed: " + e.what()};
  } catch (...) {
    return Error{"command " + name + " failed"};
  }
}

}  // namespace

Result<void> validate_args(const CommandSpec& spec, const json::Value& args, std::string_view command) {
  const std::string name = command.empty() ? spec.name : std::string(command);
  // Checks run in spec order and stop at the first mismatch. Keys not in the spec are ignored.
  for (const auto& arg : spec.args) {
    const json::Value* v = args.find(arg.name);
    if (!argument_fits(arg.type, v)) {
      // A missing key and a mistyped key get different texts. An Any argument given as null counts
      // as present.
      if (!v) return Error{"invalid args for command " + name + ": missing required key " + arg.name};
      return Error{"invalid args for command " + name + ": " + arg.name + " must be " + type_name(arg.type)};
    }
  }
  return {};
}

std::string bridge_reply(const Result<json::Value>& result) {
  json::Object reply;
  if (result) {
    reply.emplace_back("ok", true);
    reply.emplace_back("value", *result);
  } else {
    reply.emplace_back("ok", false);
    reply.emplace_back("error", result.error().message);
  }
  auto text = json::write(json::Value(std::move(reply)));
  if (text) return std::move(text).value();
  // Only a value that cannot be written (invalid UTF-8 in a result) gets here.
  return R"({"ok":false,"error":"the command's result cannot be written as JSON"})";
}

Replier::~Replier() {
  // exchange makes this and operator() race-free, so a page gets exactly one reply. A call whose
  // task is discarded without running still gets an answer here.
  if (!done_.exchange(true)) send_(bridge_reply(Error{"the call was dropped before it finished"}));
}

void Replier::operator()(const Result<json::Value>& result) {
  if (done_.exchange(true)) return;
  send_(bridge_reply(result));
}

WorkerPool& bridge_workers() {
  // A function-local static, so it is built on first use and shared by every Dispatcher that is
  // handed it.
  static WorkerPool pool(kWorkerThreads, kMaxQueuedCalls);
  return pool;
}

Dispatcher::Dispatcher(App& app, Grants grants, WorkerPool& workers)
    : app_(app), grants_(std::move(grants)), workers_(workers) {}

void Dispatcher::add(std::string name, CommandSpec spec) {
  commands_.insert_or_assign(std::move(name), std::move(spec));
}

Result<void> Dispatcher::admit(const CallContext& context, std::string_view command, std::size_t size,
                               std::size_t in_flight, const std::function<std::string()>& read_message) const {
  if (size > kMaxBridgeMessage) return too_large(size);
  // in_flight is the document's count of unanswered calls. Reaching the limit refuses the new
  // call.
  if (in_flight >= kMaxCallsInFlight)
    return Error{"invalid bridge call: too many calls in flight from this document (at most " +
                 std::to_string(kMaxCallsInFlight) + ")"};
  if (command.empty()) {
    // The message says why: it is no JSON, no object, or gives no command. A message that does
    // name one (a name the relay could not send) still names none it could be admitted for.
    if (read_message)
      if (auto request = parse_bridge_request(read_message()); !request) return request.error();
    return Error{"invalid bridge call: missing command name"};
  }
  if (utf16_length(command) > kMaxCommandName)
    return Error{"invalid bridge call: the command name is longer than " + std::to_string(kMaxCommandName) +
                 " characters"};
  // Unknown operations get the same refusal as forbidden ones.
  if (commands_.find(command) == commands_.end() || !permits(grants_, command, context))
    return Error{not_allowed_text(command)};
  return {};
}

void Dispatcher::dispatch(const CallContext& context, std::string_view payload, std::function<void(std::string)> reply,
                          std::string_view admitted_command) const {
  auto replier = std::make_shared<Replier>(std::move(reply));
  auto request = parse_bridge_request(payload);
  if (!request) {
    (*replier)(request.error());
    return;
  }
  const std::string& name = request->command;
  // When a relay admitted the call under a name, the parsed message must name the same command.
  if (!admitted_command.empty() && name != admitted_command) {
    (*replier)(Error{"invalid bridge call: the message names " + name + ", not the command " +
                     std::string(admitted_command) + " it was admitted for"});
    return;
  }
  if (auto admitted = admit(context, name, payload.size()); !admitted) {
    (*replier)(admitted.error());
    return;
  }
  // admit has just confirmed that the name exists, so the iterator is never end().
  auto it = commands_.find(name);
  const CommandSpec& spec = it->second;
  if (auto valid = validate_args(spec, request->args, name); !valid) {
    (*replier)(valid.error());
    return;
  }
  std::shared_ptr<const ModuleScope> scope;
  // The scope is chosen by the module prefix before the first "."; for example "path.join" looks
  // up "path". A name without "." uses the whole name.
  if (auto s = grants_.scopes.find(std::string_view(name).substr(0, name.find('.'))); s != grants_.scopes.end())
    scope = s->second;
  // Held in a shared_ptr so an asynchronous task can keep the arguments alive after dispatch
  // returns.
  auto call = std::make_shared<CommandCall>(CommandCall{context, std::move(request->args), std::move(scope)});
  if (!spec.async) {
    (*replier)(run_command(name, spec.run, app_, *call));
    return;
  }
  // The task copies name, run, call and replier, and holds only app by reference.
  std::function<void()> task = [&app = app_, name, run = spec.run, call, replier] {
    (*replier)(run_command(name, run, app, *call));
  };
  if (!workers_.submit(task))
    (*replier)(Error{"command " + name + " was not run: too many calls are waiting for a worker"});
}

std::string event_delivery_script(std::string_view json_text) {
  // write_string turns the JSON text into a quoted string literal for embedding in the script.
  auto literal = json::write_string(json_text);
  // The message was written by json::write, so it is valid UTF-8; anything else is dropped.
  if (!literal) return {};
  // The guard skips delivery when the page has not defined the receiver.
  return "window.__deskviewDeliver && window.__deskviewDeliver(" + *literal + ");";
}

}  // namespace deskview
