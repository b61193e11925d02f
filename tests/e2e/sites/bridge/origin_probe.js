// Reports how the bridge judges the document it runs in: its origin as the engine sees it and
// the answer to an open-URL call whose address the opener's scope refuses. That refusal means
// the call passed the permission check; "not allowed by ACL" means it did not. The frame's
// name says which frame it is.
(function () {
  "use strict";
  var report = new URL("/report", document.currentScript.src).href;
  function post(data) {
    // A simple request: it needs no permission of the server, whatever the document's origin.
    fetch(report, { method: "POST", mode: "no-cors", body: JSON.stringify(data),
                    headers: { "Content-Type": "text/plain" } });
  }
  var api = window.__DESKVIEW__;
  var out = { kind: "origin", name: window.name || "top", origin: self.origin, href: location.href,
              bridge: typeof api };
  if (!api) {
    post(out);
    return;
  }
  api.core.invoke("opener.open_url", { url: "javascript:void 0" }).then(
    function () { out.result = "resolved"; post(out); },
    function (error) { out.result = String(error); post(out); });
})();
