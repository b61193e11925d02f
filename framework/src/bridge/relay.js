// Bridge relay. Runs in an isolated script world in every frame: page scripts cannot see it or
// change what it reads. It forwards the page API's calls to native code and hands the answers
// back. Calls and answers travel as DOM events whose detail is "<id>:<JSON text>"; events from
// native code arrive through __deskviewDeliver and go on to the page as "deskview:event" with
// the JSON text as detail.
//
// Each call goes out stamped with the document's own origin as the engine sees it (self.origin,
// "null" for a sandboxed or otherwise opaque document, which location cannot tell), the command
// name read from the message, and the message's size in UTF-8 bytes, so that native code can
// judge the call before it reads the message itself. Calls that are too large or that would
// pass the document's bound on calls in flight are answered here and never reach native code;
// a call that names no command goes on without one, and native code words its refusal, as it
// does on every backend.
(function () {
  "use strict";
  var handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.deskview;
  if (!handler) return;
  var CustomEventCtor = window.CustomEvent;
  var location = window.location;
  var parse = JSON.parse;
  var stringify = JSON.stringify;
  // Filled in by native code when the script is installed.
  var MAX_MESSAGE = @DESKVIEW_MAX_BRIDGE_MESSAGE@;
  var MAX_IN_FLIGHT = @DESKVIEW_MAX_CALLS_IN_FLIGHT@;
  var MAX_COMMAND = @DESKVIEW_MAX_COMMAND_NAME@;
  // The address travels for information only; a data: address can be megabytes long.
  var MAX_HREF = @DESKVIEW_MAX_CALLER_ADDRESS@;
  var inFlight = 0;

  function answer(id, text) {
    window.dispatchEvent(new CustomEventCtor("deskview:reply", { detail: id + ":" + text }));
  }

  function refuse(id, error) {
    answer(id, stringify({ ok: false, error: "invalid bridge call: " + error }));
  }

  // Bytes of the text in UTF-8; an unpaired surrogate counts as the three bytes of U+FFFD.
  function utf8Size(text) {
    var size = 0;
    for (var i = 0; i < text.length; i++) {
      var c = text.charCodeAt(i);
      if (c < 0x80) size += 1;
      else if (c < 0x800) size += 2;
      else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.length &&
               text.charCodeAt(i + 1) >= 0xDC00 && text.charCodeAt(i + 1) <= 0xDFFF) {
        size += 4;
        i++;
      } else size += 3;
    }
    return size;
  }

  window.addEventListener("deskview:call", function (event) {
    var detail = event.detail;
    if (typeof detail !== "string") {
      refuse("", "the message is not text");
      return;
    }
    var colon = detail.indexOf(":");
    var id = colon < 0 ? "" : detail.slice(0, colon);
    var payload = colon < 0 ? detail : detail.slice(colon + 1);
    // Every UTF-16 unit is at least one UTF-8 byte: longer texts need no count.
    var size = payload.length > MAX_MESSAGE ? payload.length : utf8Size(payload);
    if (size > MAX_MESSAGE) {
      refuse(id, "message of " + size + " bytes exceeds the limit of " + MAX_MESSAGE + " bytes");
      return;
    }
    // The command name, "" when the message gives none; a longer name than native code admits
    // goes cut to one character more, which still tells that it is too long.
    var command = "";
    try {
      var message = parse(payload);
      if (message !== null && typeof message === "object" && typeof message.cmd === "string")
        command = message.cmd.slice(0, MAX_COMMAND + 1);
    } catch (e) {
      command = "";
    }
    if (inFlight >= MAX_IN_FLIGHT) {
      refuse(id, "too many calls in flight from this document (at most " + MAX_IN_FLIGHT + ")");
      return;
    }
    inFlight++;
    function done() { inFlight--; }
    var origin = String(self.origin);
    handler.postMessage({ origin: origin.length > MAX_HREF ? "null" : origin,
                          href: String(location.href).slice(0, MAX_HREF), command: command,
                          size: size, payload: payload }).then(
      function (reply) { done(); answer(id, String(reply)); },
      function (error) { done(); answer(id, stringify({ ok: false, error: String(error) })); });
  }, true);

  // Only scripts of this world (native code's) can call this.
  Object.defineProperty(window, "__deskviewDeliver", {
    value: function (text) {
      window.dispatchEvent(new CustomEventCtor("deskview:event", { detail: String(text) }));
    }
  });
})();
