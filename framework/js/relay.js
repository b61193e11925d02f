// Bridge relay. Runs in an isolated script world in every frame: page scripts cannot see it or
// change what it reads. It forwards the page API's calls to native code, stamped with the
// frame's own address, and hands the answers back. Calls and answers travel as DOM events whose
// detail is "<id>:<JSON text>"; events from native code arrive through __deskviewDeliver and go
// on to the page as "deskview:event" with the JSON text as detail.
(function () {
  "use strict";
  var handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.deskview;
  if (!handler) return;
  var CustomEventCtor = window.CustomEvent;
  var location = window.location;

  function answer(id, text) {
    window.dispatchEvent(new CustomEventCtor("deskview:reply", { detail: id + ":" + text }));
  }

  window.addEventListener("deskview:call", function (event) {
    var detail = event.detail;
    if (typeof detail !== "string") {
      answer("", JSON.stringify({ ok: false, error: "invalid bridge call: the message is not text" }));
      return;
    }
    var colon = detail.indexOf(":");
    var id = colon < 0 ? "" : detail.slice(0, colon);
    var payload = colon < 0 ? detail : detail.slice(colon + 1);
    handler.postMessage({ href: String(location.href), payload: payload }).then(
      function (reply) { answer(id, String(reply)); },
      function (error) { answer(id, JSON.stringify({ ok: false, error: String(error) })); });
  }, true);

  // Only scripts of this world (native code's) can call this.
  Object.defineProperty(window, "__deskviewDeliver", {
    value: function (text) {
      window.dispatchEvent(new CustomEventCtor("deskview:event", { detail: String(text) }));
    }
  });
})();
