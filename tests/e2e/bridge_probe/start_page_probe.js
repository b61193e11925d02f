// Runs in every document of the probe's main window; acts only in the built-in start page.
// Exercises the page API and reports each result to the fixture site.
(function () {
  "use strict";
  if (location.protocol !== "deskview:") return;
  var SITE = "@QUILLON_SITE_URL@";
  var api = window.__DESKVIEW__;

  function report(data) {
    // A simple request (text/plain) needs no preflight; the answer is not read.
    return fetch(SITE + "/report", { method: "POST", mode: "no-cors", body: JSON.stringify(data),
                                     headers: { "Content-Type": "text/plain" } });
  }

  function settle(promise) {
    return promise.then(function (value) { return { ok: true, value: value }; },
                        function (error) { return { ok: false, error: error }; });
  }

  function call(name, promise) {
    return settle(promise).then(function (r) {
      r.kind = "call";
      r.name = name;
      return report(r);
    });
  }

  function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }

  async function waitMaximized(wanted) {
    for (var i = 0; i < 100; i++) {
      var r = await settle(api.window.isMaximized());
      if (r.ok && r.value === wanted) return r;
      await sleep(50);
    }
    return settle(api.window.isMaximized());
  }

  async function run() {
    await report({ kind: "start", href: location.href, bridge: typeof api, title: document.title,
                   text: document.body ? document.body.textContent.trim() : null,
                   content_type: document.contentType, charset: document.characterSet,
                   modules: api ? Object.keys(api).sort() : [],
                   opener: !!(api && api.opener && typeof api.opener.openUrl === "function") });
    if (!api) return;
    await call("window.is_maximized", api.window.isMaximized());
    await call("window.toggle_maximize", api.window.toggleMaximize());
    var r = await waitMaximized(true);
    r.kind = "call"; r.name = "window.is_maximized after toggle";
    await report(r);
    await call("window.title", api.window.title());
    await call("window.get_all", api.window.getAll());
    await call("window.inner_size", api.window.innerSize());
    await call("window.primary_monitor", api.window.primaryMonitor());
    await call("window.activity_name", api.window.activityName());
    await call("webview.get_all", api.webview.getAll());
    await call("webview.size", api.webview.size());
    await call("webview.toggle_devtools", api.webview.toggleDevtools());
    await call("app.name", api.app.name());
    await call("app.version", api.app.version());
    await call("app.identifier", api.app.identifier());
    await call("app.supports_multiple_windows", api.app.supportsMultipleWindows());
    await call("path.join", api.path.join({ paths: ["a", "b/../c"] }));
    await call("path.resolve_directory", api.path.resolveDirectory({ directory: "app_config" }));
    await call("menu.new", api.menu.new({}));
    await call("tray.new", api.tray.new({}));
    await call("window.fly", api.core.invoke("window.fly", {}));
    await call("opener.open_path", api.opener.openPath("/etc/passwd"));
    await call("window.is_maximized missing label type", api.window.isMaximized({ label: 5 }));

    // An event emitted through the bridge reaches this document's listener.
    var got = new Promise(function (resolve) {
      api.event.listen("probe-ping", function (e) { resolve(e); }).then(function (id) {
        return api.event.emit("probe-ping", { n: 7, text: "</script>\u2028" });
      });
    });
    var received = await Promise.race([got, sleep(10000).then(function () { return null; })]);
    await report({ kind: "event", received: received });
    await report({ kind: "done" });
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", run);
  else run();
})();
