// Helpers of the bridge fixture pages: make calls through the page API (or around it) and
// report each outcome to the fixture server.
window.fixture = (function () {
  "use strict";
  var page = location.host + location.pathname;

  function post(data) {
    data.page = page;
    var xhr = new XMLHttpRequest();
    xhr.open("POST", "/report", false);
    xhr.send(JSON.stringify(data));
  }

  function settle(thunk) {
    var promise;
    try {
      promise = Promise.resolve(thunk());
    } catch (e) {
      return Promise.resolve({ ok: false, threw: String(e) });
    }
    return promise.then(function (value) { return { ok: true, value: value === undefined ? null : value }; },
                        function (error) { return { ok: false, error: error }; });
  }

  // Runs [name, thunk] pairs one after the other and reports each outcome.
  async function run(calls) {
    for (var i = 0; i < calls.length; i++) {
      var r = await settle(calls[i][1]);
      r.kind = "call";
      r.name = calls[i][0];
      post(r);
    }
  }

  // Calls every operation in `ops` through the generic call and reports all outcomes at once.
  async function sweep(ops) {
    var results = {};
    for (var i = 0; i < ops.length; i++) {
      var r = await settle(function () { return window.__DESKVIEW__.core.invoke(ops[i], {}); });
      results[ops[i]] = r.ok ? "resolved" : r.error;
    }
    post({ kind: "sweep", results: results });
  }

  // Sends a message text straight to the relay, past the page API, and resolves with the
  // answer's JSON text.
  function raw(id, text) {
    return new Promise(function (resolve) {
      window.addEventListener("deskview:reply", function onReply(event) {
        var detail = String(event.detail);
        if (detail.slice(0, detail.indexOf(":")) !== String(id)) return;
        window.removeEventListener("deskview:reply", onReply, true);
        resolve(detail.slice(detail.indexOf(":") + 1));
      }, true);
      window.dispatchEvent(new CustomEvent("deskview:call", { detail: id + ":" + text }));
    });
  }

  function operations() {
    return fetch("/ops.json").then(function (r) { return r.json(); });
  }

  function whenLoaded(fn) {
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", fn);
    else fn();
  }

  return { post: post, run: run, sweep: sweep, raw: raw, operations: operations, whenLoaded: whenLoaded };
})();
