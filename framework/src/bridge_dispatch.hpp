// Parsing, validation, permission check and dispatch of page-bridge messages.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "deskview/command.hpp"
#include "deskview/json.hpp"

namespace deskview {

class App;

struct BridgeRequest {
  std::string command;  // "module.operation"
  json::Value args;     // an object
};

// Parses the page's message text: {"cmd": "module.operation", "args": {...}}.
Result<BridgeRequest> parse_bridge_request(std::string_view payload);

// Checks a request's arguments against a command's declared arguments.
Result<void> validate_args(const CommandSpec& spec, const json::Value& args);

// The JSON text answering a call.
std::string bridge_reply(const Result<json::Value>& result);

void dispatch_bridge_message(App& app, const std::map<std::string, CommandSpec, std::less<>>& commands,
                             const CallContext& context, std::string_view payload,
                             std::function<void(std::string)> reply);

}  // namespace deskview
