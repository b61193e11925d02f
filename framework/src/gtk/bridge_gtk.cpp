#include "bridge_gtk.hpp"

#include <memory>
#include <optional>

#include "../bridge/dispatcher.hpp"
#include "deskview/platform/glib.hpp"
#include "deskview/platform/object_data.hpp"
#include "local_scheme.hpp"
#include "relay_script.hpp"
#include "toolkit_owners.hpp"

namespace deskview::gtk {
namespace {

using platform::GBytesPtr;
using platform::GObjectPtr;

// The isolated script world that holds the bridge relay and the native message handler. Page
// scripts of any frame cannot see into it.
constexpr char kBridgeWorld[] = "deskview-bridge";
constexpr char kBridgeHandler[] = "deskview";

std::string js_string_property(JSCValue* object, const char* name, bool& ok) {
  GObjectPtr<JSCValue> v = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(object, name));
  if (!v || !jsc_value_is_string(v.get())) {
    ok = false;
    return {};
  }
  // The whole string, NUL characters included: a C-string copy would end at the first NUL
  // and hand on a shorter text than the page sent.
  auto bytes = GBytesPtr::adopt(jsc_value_to_string_as_bytes(v.get()));
  if (!bytes) {
    ok = false;
    return {};
  }
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  return std::string(data ? data : "", data ? size : 0);
}

// What a window's bridge handler knows of it; deleted with the content manager's handler.
struct BridgeLink {
  App* app;
  std::string label;
};

CallContext context_for(const BridgeLink& link, const std::string& origin, std::string href) {
  // Each window holds one view, labelled like the window.
  return classify_caller(link.label, link.label, origin, std::move(href), kLocalScheme);
}

// A number property of a relay message, or nothing.
std::optional<double> js_number_property(JSCValue* object, const char* name) {
  GObjectPtr<JSCValue> v = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(object, name));
  if (!v || !jsc_value_is_number(v.get())) return std::nullopt;
  return jsc_value_to_double(v.get());
}

// One script message's answer. Its reference to the message reply is released on the main
// thread, where the answer is returned.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(ScriptMessageReplyPtr::ref(reply)), context_(GObjectPtr<JSCContext>::ref(context)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(const std::string& text) {
    auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(context_.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply_.get(), value.get());
  }

 private:
  ScriptMessageReplyPtr reply_;
  GObjectPtr<JSCContext> context_;
};

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* link = static_cast<BridgeLink*>(data);
  // Only the relay, in the isolated world, can post here; it sends {origin, href, command, size,
  // payload}. The payload, the page's own text and possibly megabytes long, is read only once
  // the call has passed the size limit and the caller's grant: a refused call costs no copy.
  bool ok = jsc_value_is_object(message);
  const std::string origin = ok ? js_string_property(message, "origin", ok) : std::string();
  std::string href = ok ? js_string_property(message, "href", ok) : std::string();
  const std::string command = ok ? js_string_property(message, "command", ok) : std::string();
  const double size = ok ? js_number_property(message, "size").value_or(-1) : -1;
  ok = ok && size >= 0;

  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  // Called once, from any thread; the pending reply moves into the main-thread task, so that
  // its last reference always goes there.
  auto answer = [backend = &link->app->backend(), pending](std::string text) mutable {
    backend->post([pending = std::move(pending), text = std::move(text)] { pending->send(text); });
  };
  if (!ok) {
    answer(R"({"ok":false,"error":"invalid bridge call: malformed relay message"})");
    return TRUE;
  }
  const CallContext context = context_for(*link, origin, std::move(href));
  const std::size_t claimed =
      size > static_cast<double>(kMaxBridgeMessage) ? kMaxBridgeMessage + 1 : static_cast<std::size_t>(size);
  auto read_payload = [message] {
    bool read = true;
    return js_string_property(message, "payload", read);
  };
  if (auto admitted = link->app->admit_bridge_call(context, command, claimed, 0, read_payload); !admitted) {
    answer(bridge_reply(admitted.error()));
    return TRUE;
  }
  const std::string payload = js_string_property(message, "payload", ok);
  if (!ok) {
    answer(R"({"ok":false,"error":"invalid bridge call: malformed relay message"})");
    return TRUE;
  }
  link->app->handle_bridge_message(context, payload, std::move(answer), command);
  return TRUE;
}

}  // namespace

void install_bridge_relay(WebKitUserContentManager* manager) {
  const std::string source = relay_script();
  auto script = UserScriptPtr::adopt(
      webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr));
  webkit_user_content_manager_add_script(manager, script.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandler, kBridgeWorld);
}

void connect_bridge(App& app, WebKitUserContentManager* manager, std::string label) {
  g_signal_connect_data(manager, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                        G_CALLBACK(on_bridge_message),
                        std::make_unique<BridgeLink>(BridgeLink{&app, std::move(label)}).release(),
                        platform::delete_closure_data_as<BridgeLink>, GConnectFlags{});
}

void deliver_bridge_event(WebKitWebView* view, const std::string& json_text) {
  const std::string script = event_delivery_script(json_text);
  if (script.empty()) return;
  // Runs in the top document's bridge world, where the relay passes it on to the page.
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), kBridgeWorld, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace deskview::gtk
