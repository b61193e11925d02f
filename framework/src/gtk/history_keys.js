// The history keys (Alt+Left and Alt+Right), after the page has seen them. Runs in an isolated
// script world in every frame. The engine never hands arrow keys back to native code, handled or
// not, so this script waits until the key's dispatch is over and reports the key only when no
// listener of the page cancelled it. Which keys and modifiers those are, native code writes in.
(function () {
  "use strict";
  var handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.deskviewHistoryKey;
  if (!handler) return;
  var KEYS = @DESKVIEW_PAGE_KEPT_KEYS@;
  var setTimeoutFn = window.setTimeout;

  function directionOf(event) {
    for (var i = 0; i < KEYS.length; i++) {
      var k = KEYS[i];
      if (event.key === k.key && event.ctrlKey === k.ctrl && event.shiftKey === k.shift &&
          event.altKey === k.alt && event.metaKey === k.meta) {
        return k.action;
      }
    }
    return "";
  }

  window.addEventListener("keydown", function (event) {
    if (!event.isTrusted) return;
    var direction = directionOf(event);
    if (!direction) return;
    setTimeoutFn(function () {
      if (!event.defaultPrevented) handler.postMessage(direction);
    }, 0);
  }, true);
})();
