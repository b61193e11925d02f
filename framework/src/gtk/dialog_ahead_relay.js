// Runs in an isolated script world in every frame: passes the page world's notice that this
// document is about to open a dialog (dialog_ahead_page.js) to the window, stamped with the
// document's own origin as the engine sees it, which page scripts cannot change.
(function () {
  "use strict";
  var handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.deskviewDialogAhead;
  if (!handler) return;
  // The part of the message that is compared with the engine's dialog.
  var MAX_TEXT = 1000;
  document.addEventListener("deskview:dialog-ahead", function (event) {
    var text = event.detail;
    if (typeof text !== "string") return;
    handler.postMessage(String(self.origin) + "\n" + text.slice(0, MAX_TEXT));
  }, true);
})();
