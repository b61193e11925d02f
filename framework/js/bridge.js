// The framework's page API: window.__DESKVIEW__. Every call goes through the isolated relay to
// native code and returns a promise that resolves with the result or rejects with a plain text.
(function () {
  "use strict";
  if (window.__DESKVIEW__) return;

  // Keep our own references: the page may replace these globals later.
  var CustomEventCtor = window.CustomEvent;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var PromiseCtor = window.Promise;

  var nextId = 1;
  var pending = Object.create(null);

  window.addEventListener("deskview:reply", function (event) {
    var detail = event.detail;
    if (typeof detail !== "string") return;
    var colon = detail.indexOf(":");
    if (colon < 0) return;
    var id = detail.slice(0, colon);
    var call = pending[id];
    if (!call) return;
    delete pending[id];
    var reply;
    try {
      reply = parse(detail.slice(colon + 1));
    } catch (e) {
      call.reject("invalid answer from native code");
      return;
    }
    if (reply && reply.ok === true) call.resolve(reply.value);
    else call.reject(reply && typeof reply.error === "string" ? reply.error : "unknown error");
  }, true);

  function invoke(command, args) {
    return new PromiseCtor(function (resolve, reject) {
      var text;
      try {
        text = stringify({ cmd: command, args: args === undefined ? {} : args });
      } catch (e) {
        reject("invalid bridge call: the arguments cannot be sent: " + e.message);
        return;
      }
      var id = String(nextId++);
      pending[id] = { resolve: resolve, reject: reject };
      dispatch.call(window, new CustomEventCtor("deskview:call", { detail: id + ":" + text }));
    });
  }

  function caller(command) {
    return function (args) { return invoke(command, args); };
  }

  function module(name, operations) {
    var member = {};
    for (var i = 0; i < operations.length; i++) {
      var op = operations[i];
      var jsName = op.replace(/_([a-z])/g, function (_, c) { return c.toUpperCase(); });
      member[jsName] = caller(name + "." + op);
    }
    return Object.freeze(member);
  }

  var api = {};
  Object.defineProperty(api, "core", { value: Object.freeze({ invoke: invoke }), enumerable: true });
  var modules = {};
  Object.keys(modules).forEach(function (name) {
    Object.defineProperty(api, name, { value: module(name, modules[name]), enumerable: true });
  });
  Object.defineProperty(window, "__DESKVIEW__", { value: api, enumerable: false, configurable: false, writable: false });
})();
