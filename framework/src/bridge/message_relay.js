// Bridge relay for an engine that reports each message's sending document itself. Runs in the
// page's world of every frame, ahead of the page API: it forwards the page API's calls, framed as
// "<id>:<JSON text>", to native code with the engine's postMessage, and hands native code's
// answers (framed the same way) back as "deskview:reply". Events from native code arrive through
// __deskviewDeliver and go on to the page as "deskview:event". Native code judges each call by
// the address the engine gives for the sending document, never by anything in the message.
(function () {
  "use strict";
  var webview = window.chrome && window.chrome.webview;
  if (!webview || typeof webview.postMessage !== "function" || window.__deskviewDeliver) return;
  var post = webview.postMessage.bind(webview);
  var CustomEventCtor = window.CustomEvent;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var stringify = JSON.stringify;

  function answer(text) {
    dispatch.call(window, new CustomEventCtor("deskview:reply", { detail: text }));
  }

  window.addEventListener("deskview:call", function (event) {
    var detail = event.detail;
    if (typeof detail !== "string") {
      answer(":" + stringify({ ok: false, error: "invalid bridge call: the message is not text" }));
      return;
    }
    post(detail);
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
