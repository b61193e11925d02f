/*
 * Turns one page message into one answer. parse_bridge_request reads the command name and
 * arguments. dispatch_bridge_message then looks the command up, checks the caller's grant and the
 * declared argument types, picks the module's scope and runs the command. bridge_reply writes the
 * {"ok": ...} text that `reply` receives. Each failure along the way is also answered through
 * `reply`, so each path answers once. Synchronous commands answer on the calling thread,
 * asynchronous ones on a new detached thread.
 */
#include "bridge_dispatch.hpp"

#include <memory>
#include <thread>

#include "deskview/app.hpp"

namespace deskview {

Result<BridgeRequest> parse_bridge_request(std::string_view payload) {
  // The size is checked first, so an oversized message is never parsed.
  if (payload.size() > App::kMaxBridgeMessage)
    return Error{"invalid bridge call: message of " + std::to_string(payload.size()) +
                 " bytes exceeds the limit of " + std::to_string(App::kMaxBridgeMessage) + " bytes"};
  auto parsed = json::parse(payload);
  if (!parsed) return Error{"invalid bridge call: " + parsed.error().message};
  const json::Value& msg = *parsed;
  if (!msg.is_object()) return Error{"invalid bridge call: the message is not an object"};
  const json::Value* cmd = msg.find("cmd");
  if (!cmd || !cmd->is_string() || cmd->as_string().empty())
    return Error{"invalid bridge call: missing command name"};
  const json::Value* args = msg.find("args");
  // Missing or null args become an empty object; any other non-object, such as an array, is
  // refused.
  if (args && !args->is_object() && !args->is_null())
    return Error{"invalid bridge call: arguments of " + cmd->as_string() + " must be an object"};
  return BridgeRequest{cmd->as_string(), args && args->is_object() ? *args : json::Value(json::Object{})};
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

bool fits(ArgType t, const json::Value* v) {
  switch (t) {
    case ArgType::String: return v && v->is_string();
    // Both a missing member and null fit, so an optional string is never reported missing.
    case ArgType::OptionalString: return !v || v->is_null() || v->is_string();
    case ArgType::StringList:
      if (!v || !v->is_array()) return false;
      for (const auto& item : v->as_array())
        if (!item.is_string()) return false;
      return true;
    case ArgType::Number: return v && v->is_number();
    case ArgType::Bool: return v && v->is_bool();
    case ArgType::Object: return v && v->is_object();
    // Null fits Any; only a missing member does not.
    case ArgType::Any: return v != nullptr;
  }
  return false;
}

}  // namespace

// Only declared arguments are checked; extra members of `args` pass unchecked.
Result<void> validate_args(const CommandSpec& spec, const json::Value& args) {
  for (const auto& arg : spec.args) {
    const json::Value* v = args.find(arg.name);
    if (!fits(arg.type, v)) {
      // A missing member gets the "missing required key" text; a present one of the wrong kind
      // gets the type text, e.g. {"path": 3} against String gives "path must be a string".
      if (!v) return Error{"invalid args for command " + spec.name + ": missing required key " + arg.name};
      return Error{"invalid args for command " + spec.name + ": " + arg.name + " must be " +
                   type_name(arg.type)};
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

void dispatch_bridge_message(App& app, const std::map<std::string, CommandSpec, std::less<>>& commands,
                             const CallContext& context, std::string_view payload,
                             std::function<void(std::string)> reply) {
  auto request = parse_bridge_request(payload);
  if (!request) {
    reply(bridge_reply(request.error()));
    return;
  }
  const std::string& name = request->command;
  auto it = commands.find(name);
  // Unknown operations get the same refusal as forbidden ones.
  if (it == commands.end() || !permits(app.config().permissions, name, context)) {
    reply(bridge_reply(Error{not_allowed_text(name)}));
    return;
  }
  const CommandSpec& spec = it->second;
  if (auto valid = validate_args(spec, request->args); !valid) {
    reply(bridge_reply(valid.error()));
    return;
  }
  // The module is the text before the first dot: "fs.read" gives "fs". A name without a dot gives
  // the whole name, since find returns npos and substr then takes everything.
  const std::string module = name.substr(0, name.find('.'));
  json::Value scope;
  if (auto s = app.config().permissions.scopes.find(module); s != app.config().permissions.scopes.end())
    scope = s->second;
  // Shared so that an asynchronous run keeps the call alive after this function returns.
  auto call = std::make_shared<CommandCall>(CommandCall{context, std::move(request->args), std::move(scope)});
  if (!spec.async) {
    reply(bridge_reply(spec.run(app, *call)));
    return;
  }
  // The thread holds its own copy of `run`, a share of `call` and the moved `reply`; `app` is
  // captured by reference.
  std::thread([&app, run = spec.run, call, reply = std::move(reply)] {
    reply(bridge_reply(run(app, *call)));
  }).detach();
}

}  // namespace deskview
