// Runs in every document of the reveal probe's main window; acts only in the built-in start
// page. The plan comes in the address's fragment, as JSON: {report: <the fixture site's report
// address>, calls: [{name, paths}, ...]}; each call goes through the opener's reveal function,
// one after the other, and its outcome is reported to the fixture site.
(function () {
  "use strict";
  if (location.protocol !== "deskview:") return;
  var plan = JSON.parse(decodeURIComponent(location.hash.slice(1)));

  function report(data) {
    return fetch(plan.report, { method: "POST", mode: "no-cors", body: JSON.stringify(data),
                                headers: { "Content-Type": "text/plain" } });
  }

  async function run() {
    var calls = plan.calls;
    for (var i = 0; i < calls.length; i++) {
      var r;
      try {
        var value = await window.__DESKVIEW__.opener.revealItemInDir(calls[i].paths);
        r = { ok: true, value: value === undefined ? "undefined" : value };
      } catch (e) {
        r = { ok: false, error: e };
      }
      r.kind = "reveal";
      r.name = calls[i].name;
      await report(r);
    }
    await report({ kind: "done" });
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", run);
  else run();
})();
