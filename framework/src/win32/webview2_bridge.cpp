// The page bridge on the Windows view: the relay's calls (relay_message.hpp), judged by the origin
// the relay read and admitted before their text is converted or parsed, their answers to the
// frame that sent them, and the events native code hands to the top document.
#include <windows.h>

#include <memory>
#include <string>

#include "../bridge/dispatcher.hpp"
#include "deskview/platform/win32.hpp"
#include "deskview/url.hpp"
#include "relay_message.hpp"
#include "webview2_view.hpp"

namespace deskview::win32 {

using platform::CoTaskMem;
using platform::narrow;
using platform::widen;

namespace {

// Who sent a page-bridge call: the origin that the relay read in the document before any of the
// document's own scripts ran (its address cannot tell a sandboxed document, whose origin is
// opaque, from the site's own). The address the engine reports can only narrow it: a document
// at a web address claims no other origin than that address's.
CallContext caller_context(const std::string& label, const std::string& source, const std::string& origin) {
  std::string judged = origin;
  if (auto url = parse_url(source); url && url->web() && origin != url->origin()) judged = "null";
  CallContext context = classify_caller(label, label, judged, source, std::string_view());
  if (context.origin && context.origin->serialize() == kLocalOrigin) context.local = true;
  return context;
}

// A call id of the page API is a short number.
constexpr std::size_t kMaxCallIdLength = 64;

}  // namespace

void WebView2View::deliver_event(const std::string& json_text) {
  const std::string script = event_delivery_script(json_text);
  if (!webview_ || script.empty()) return;
  // Nothing waits for the script's result.
  webview_->ExecuteScript(
      widen(script).c_str(),
      handler<ICoreWebView2ExecuteScriptCompletedHandler>([](HRESULT, LPCWSTR) { return S_OK; }).get());
}

// A page-bridge call, as the relay frames it (relay_message.hpp). It is judged by the origin
// the relay read, and admitted (size, calls in flight, grant) before its text is converted or
// parsed. The answer goes back to the same frame as "<id>:<JSON text>".
void WebView2View::on_message(int sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
  if (!args) return;
  LPWSTR raw_text = nullptr;
  // Only text messages are calls; the relay sends nothing else.
  if (FAILED(args->TryGetWebMessageAsString(&raw_text)) || !raw_text) return;
  CoTaskMem<wchar_t> text(raw_text);
  // A message without the view's key was posted by a page script itself, not by the relay:
  // it is dropped unanswered, whatever it claims.
  const auto call = read_relay_call(text.get(), bridge_key_);
  if (!call || call->id.size() > kMaxCallIdLength) return;
  LPWSTR raw_source = nullptr;
  if (FAILED(args->get_Source(&raw_source))) return;
  const std::string source = take_co_string(raw_source);
  const std::string origin = call->origin.size() > kMaxCallerAddress ? "null" : narrow(call->origin);
  const std::string id = narrow(call->id);
  const CallContext context = caller_context(label_, source, origin);

  // Each UTF-16 unit is at least one byte of UTF-8: a longer text is over the limit uncounted.
  const std::size_t size = call->payload.size() > kMaxBridgeMessage ? call->payload.size() : utf8_size(call->payload);
  // A longer name than the core admits is read no further than it takes to tell.
  const std::string command = narrow(call->command.substr(0, kMaxCommandName + 1));
  std::size_t& in_flight = in_flight_[sender];
  auto read_payload = [&call] { return narrow(call->payload); };
  if (auto admitted = app_.admit_bridge_call(context, command, size, in_flight, read_payload); !admitted) {
    post_to(sender, id + ":" + bridge_reply(admitted.error()));
    return;
  }
  ++in_flight;
  auto answer = [this, alive = std::weak_ptr<bool>(alive_), sender, id](std::string reply) {
    app_.post([this, alive, sender, id, reply = std::move(reply)] {
      if (alive.expired()) return;
      if (auto it = in_flight_.find(sender); it != in_flight_.end() && it->second > 0) --it->second;
      post_to(sender, id + ":" + reply);
    });
  };
  app_.handle_bridge_message(context, narrow(call->payload), std::move(answer), command);
}

void WebView2View::post_to(int sender, const std::string& text) {
  const std::wstring wide = widen(text);
  if (sender == 0) {
    if (webview_) webview_->PostWebMessageAsString(wide.c_str());
  } else if (auto it = frames_.find(sender); it != frames_.end()) {
    it->second->PostWebMessageAsString(wide.c_str());
  }
}
}  // namespace deskview::win32
