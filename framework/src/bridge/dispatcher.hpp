// Parsing, validation, permission check and dispatch of page-bridge messages: the dispatcher,
// which owns the commands, the grants and the module scopes, and the pieces it is made of.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "deskview/command.hpp"
#include "deskview/json.hpp"

namespace deskview {

class App;
class WorkerPool;

// Size limit of one bridge message, in bytes.
inline constexpr std::size_t kMaxBridgeMessage = 4 * 1024 * 1024;
// Calls that one document may have waiting for an answer at once.
inline constexpr std::size_t kMaxCallsInFlight = 16;
// The longest command name a call may give, in UTF-16 units as the page counts a string's length.
// The relays send a longer name cut to one unit more, which still tells that it is too long.
inline constexpr std::size_t kMaxCommandName = 256;
// The longest origin and address that a relay sends with a call: a longer origin is sent as
// "null", a longer address cut. The address travels for information only; a data: address can be
// megabytes long.
inline constexpr std::size_t kMaxCallerAddress = 2048;

struct BridgeRequest {
  std::string command;  // "module.operation"
  json::Value args;     // an object
};

// Parses the page's message text: {"cmd": "module.operation", "args": {...}}. Other members
// are ignored: nothing in the message says who sent it.
Result<BridgeRequest> parse_bridge_request(std::string_view payload);

// Whether an argument's value (nullptr: the member is missing) is of the declared type.
bool argument_fits(ArgType type, const json::Value* value);

// Checks a request's arguments against a command's declared arguments. Messages name the
// command as `command` when given, else by its operation name.
Result<void> validate_args(const CommandSpec& spec, const json::Value& args, std::string_view command = {});

// The JSON text answering a call.
std::string bridge_reply(const Result<json::Value>& result);

// Answers one call exactly once. When the last owner goes away without an answer (its task was
// dropped), the call is answered with an error, so that no page promise waits for ever.
class Replier {
 public:
  explicit Replier(std::function<void(std::string)> send) : send_(std::move(send)) {}
  ~Replier();
  Replier(const Replier&) = delete;
  Replier& operator=(const Replier&) = delete;
  void operator()(const Result<json::Value>& result);

 private:
  std::function<void(std::string)> send_;
  std::atomic<bool> done_{false};
};

// The worker pool of asynchronous commands (created on first use, ends with the process).
WorkerPool& bridge_workers();

// Runs the page's calls of one application: it holds the commands by full name, the grants
// that say who may call which, and each module's scope, ready for use. Asynchronous commands go
// to `workers`.
class Dispatcher {
 public:
  Dispatcher(App& app, Grants grants, WorkerPool& workers);
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Registers a command under its full name, "module.operation", in place of one of that name.
  void add(std::string name, CommandSpec spec);

  // The checks that come before a call's message is read at all: its size in bytes, the calls
  // the calling document already has in flight (`in_flight`, counted by the backend, which knows
  // the document), the length of the command name that the relay found in it, and the caller's
  // grant for that command. Unknown commands are refused like forbidden ones. A call in which the
  // relay found no command name is refused with the reason its message gives, which
  // `read_message` (when given) reads only then, once the size has passed. The error is the
  // call's answer; every backend answers with these same texts.
  Result<void> admit(const CallContext& context, std::string_view command, std::size_t size, std::size_t in_flight = 0,
                     const std::function<std::string()>& read_message = {}) const;

  // Parses, checks and runs one call; `reply` gets the answer's JSON text exactly once, from any
  // thread. `admitted_command`, when given, is the command that admit() passed: a message naming
  // any other is refused.
  void dispatch(const CallContext& context, std::string_view payload, std::function<void(std::string)> reply,
                std::string_view admitted_command = {}) const;

 private:
  App& app_;
  Grants grants_;
  WorkerPool& workers_;
  std::map<std::string, CommandSpec, std::less<>> commands_;
};

// The script that hands an event message (JSON text) to the relay in the bridge's script world;
// the relay passes it on to the page API. The text travels as a string literal.
std::string event_delivery_script(std::string_view json_text);

}  // namespace deskview
