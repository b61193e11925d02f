// The opener's link script. Links meant for a new window (target "_blank", or a click with Ctrl
// or Shift held) go to the system's handler instead: http and https addresses to the default
// browser, mailto and tel to the mail and telephony programs. The listener sits on the window
// in the bubble phase, so a click that any earlier listener (the lock script's, the site's own
// router) has already cancelled is left alone.
(function () {
  "use strict";
  var api = window.__DESKVIEW__;
  if (!api || !api.core || typeof api.core.invoke !== "function") return;
  var invoke = api.core.invoke;
  var URLCtor = window.URL;
  var HANDED_OFF = [@QUILLON_OPENER_SCHEMES@];

  function ignore() {}

  // The nearest anchor along the composed path, which enters open shadow trees.
  function anchorOf(event) {
    var path = typeof event.composedPath === "function" ? event.composedPath() : [];
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node && node.nodeType === 1 && String(node.nodeName).toUpperCase() === "A") return node;
    }
    return null;
  }

  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var anchor = anchorOf(event);
    if (!anchor || !anchor.href) return;
    if (anchor.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    var url;
    try {
      url = new URLCtor(anchor.href);
    } catch (e) {
      // Not a URL: the click goes on as the page defines it.
      return;
    }
    if (HANDED_OFF.indexOf(url.protocol) === -1) return;
    event.preventDefault();
    try {
      invoke("opener.open_url", { url: url.href }).then(ignore, ignore);
    } catch (e) {
      // The page never hears of the hand-off's outcome.
    }
  }, false);
})();
