// The opener's page API. Runs right after the framework's page API and adds a read-only
// `opener` member to the bridge object with one function per opener command. Does nothing when
// page bridge injection is off (no bridge object).
(function () {
  "use strict";
  var api = window.__DESKVIEW__;
  if (!api || !api.core || typeof api.core.invoke !== "function") return;
  if (Object.prototype.hasOwnProperty.call(api, "opener")) return;

  var invoke = api.core.invoke;

  function call(command, args) {
    return invoke(command, args).then(function () {});
  }

  // Opens url with the system's handler for its scheme. Resolves with nothing; rejects with the
  // opener's error text.
  function openUrl(url, openWith) {
    return call("opener.open_url", { url: url, "with": openWith });
  }

  function openPath(path, openWith) {
    return call("opener.open_path", { path: path, "with": openWith });
  }

  // Shows files in their folders; takes one path or a list of paths.
  function revealItemInDir(paths) {
    return call("opener.reveal_item_in_dir", { paths: typeof paths === "string" ? [paths] : paths });
  }

  Object.defineProperty(api, "opener", {
    value: Object.freeze({ openUrl: openUrl, openPath: openPath, revealItemInDir: revealItemInDir }),
    enumerable: true,
    writable: false,
    configurable: false
  });
})();
