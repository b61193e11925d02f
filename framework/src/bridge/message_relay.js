// Bridge relay for an engine that reports only the sending document's address with each message.
// Runs in the page's world of every frame, as the first of the document-start scripts, ahead of
// the page API and before any script of the document itself: it forwards the page API's calls,
// framed as "<id>:<JSON text>", to native code with the engine's postMessage, and hands native
// code's answers (framed the same way) back as "deskview:reply". Events from native code arrive
// through __deskviewDeliver and go on to the page as "deskview:event".
//
// Native code judges a call by the document's origin, which the engine does not report. The relay
// reads it here, while no script of the document has run yet (self.origin: "null" for a sandboxed
// or otherwise opaque document, which the address cannot tell), and sends each call as
//
//   <key> LF <origin> LF <command> LF <id>:<JSON text>
//
// where <key> is the view's bridge key, which native code writes into this script and which
// lives only in this function's scope, and <command> the command name read from the message (empty
// when none can be read), so that native code can judge the call before it reads the message. A
// page script that posts to the engine itself, or shadows window.origin afterwards, cannot make a
// message that native code takes for the relay's: it never sees the key. The key is only ever
// joined to strings with +, never handed to a function the page could replace.
(function () {
  "use strict";
  var webview = window.chrome && window.chrome.webview;
  if (!webview || typeof webview.postMessage !== "function" || window.__deskviewDeliver) return;
  var post = webview.postMessage.bind(webview);
  var CustomEventCtor = window.CustomEvent;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var KEY = "@DESKVIEW_BRIDGE_KEY@";
  var MAX_MESSAGE = @DESKVIEW_MAX_BRIDGE_MESSAGE@;
  var MAX_COMMAND = @DESKVIEW_MAX_COMMAND_NAME@;
  var ORIGIN = String(self.origin);
  var LF = "\n";

  function answer(text) {
    dispatch.call(window, new CustomEventCtor("deskview:reply", { detail: text }));
  }

  // The command the message names; "" when it names none that can be sent on a line. A longer
  // name than native code admits goes cut to one character more, which still tells that it is
  // too long.
  function commandOf(payload) {
    if (payload.length > MAX_MESSAGE) return "";
    var message;
    try {
      message = parse(payload);
    } catch (e) {
      return "";
    }
    if (message === null || typeof message !== "object") return "";
    var command = message.cmd;
    if (typeof command !== "string") return "";
    command = command.slice(0, MAX_COMMAND + 1);
    return command.indexOf(LF) >= 0 ? "" : command;
  }

  window.addEventListener("deskview:call", function (event) {
    var detail = event.detail;
    if (typeof detail !== "string") {
      answer(":" + stringify({ ok: false, error: "invalid bridge call: the message is not text" }));
      return;
    }
    var colon = detail.indexOf(":");
    var command = commandOf(colon < 0 ? detail : detail.slice(colon + 1));
    if (typeof command !== "string") command = "";
    post(KEY + LF + ORIGIN + LF + command + LF + detail);
  }, true);

  webview.addEventListener("message", function (event) {
    if (typeof event.data === "string") answer(event.data);
  });

  Object.defineProperty(window, "__deskviewDeliver", {
    value: function (text) {
      dispatch.call(window, new CustomEventCtor("deskview:event", { detail: String(text) }));
    }
  });
})();
