// Alt+Left and Alt+Right, after the page has seen them. Runs in an isolated script world in every
// frame. The engine never hands arrow keys back to native code, handled or not, so this script
// waits until the key's dispatch is over and reports the key only when no listener of the page
// cancelled it.
(function () {
  "use strict";
  var handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.deskviewHistoryKey;
  if (!handler) return;
  var setTimeoutFn = window.setTimeout;
  window.addEventListener("keydown", function (event) {
    if (!event.isTrusted || !event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    var direction = event.key === "ArrowLeft" ? "back" : event.key === "ArrowRight" ? "forward" : "";
    if (!direction) return;
    setTimeoutFn(function () {
      if (!event.defaultPrevented) handler.postMessage(direction);
    }, 0);
  }, true);
})();
