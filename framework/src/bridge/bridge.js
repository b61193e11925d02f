// The framework's page API: window.__DESKVIEW__. Every call goes through the isolated relay to
// native code and returns a promise that resolves with the result or rejects with a plain text.
(function () {
  "use strict";
  if (window.__DESKVIEW__) return;

  // Keep our own references: the page may replace these globals later.
  var CustomEventCtor = window.CustomEvent;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var listenTo = EventTarget.prototype.addEventListener;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var PromiseCtor = window.Promise;
  var freeze = Object.freeze;
  var defineProperty = Object.defineProperty;

  var nextId = 1;
  var pending = Object.create(null);

  listenTo.call(window, "deskview:reply", function (event) {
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

  // Sends "module.operation" with one argument object.
  function invoke(command, args) {
    return new PromiseCtor(function (resolve, reject) {
      var text;
      try {
        text = stringify({ cmd: command, args: args === undefined ? {} : args });
      } catch (e) {
        reject("invalid bridge call: the arguments cannot be sent as JSON: " + (e && e.message));
        return;
      }
      if (typeof text !== "string") {
        reject("invalid bridge call: the arguments cannot be sent as JSON");
        return;
      }
      var id = String(nextId++);
      pending[id] = { resolve: resolve, reject: reject };
      dispatch.call(window, new CustomEventCtor("deskview:call", { detail: id + ":" + text }));
    });
  }

  // Event handlers by the id native code gave their listener. Native code delivers
  // {event, ids, payload} to the top document of the listening window.
  var handlers = Object.create(null);

  listenTo.call(window, "deskview:event", function (event) {
    var detail = event.detail;
    if (typeof detail !== "string") return;
    var message;
    try {
      message = parse(detail);
    } catch (e) {
      return;
    }
    if (!message || !message.ids || typeof message.ids.length !== "number") return;
    for (var i = 0; i < message.ids.length; i++) {
      var id = message.ids[i];
      var handler = handlers[id];
      if (typeof handler !== "function") continue;
      try {
        handler({ event: message.event, id: id, payload: message.payload });
      } catch (e) {
        // One failing handler does not keep the others from their event.
      }
    }
  }, true);

  function register(command, name, handler) {
    if (typeof handler !== "function") return PromiseCtor.reject("invalid bridge call: the handler must be a function");
    return invoke(command, { event: name }).then(function (id) {
      handlers[id] = handler;
      return id;
    });
  }

  function unregister(command, name, id) {
    return invoke(command, { event: name, id: id }).then(function () {
      delete handlers[id];
    });
  }

  function camel(op) {
    return op.replace(/_([a-z])/g, function (_, c) { return c.toUpperCase(); });
  }

  // Every operation of the framework's modules, by module; each gets a function taking the
  // operation's argument object. The build writes the list in from operations.txt.
  var MODULES = {/*@BRIDGE_MODULES@*/};

  // Operations whose functions take positional arguments instead: these replace the generic
  // function of the same name.
  var SPECIAL = {
    app: {
      // handler({event, id, payload}); resolves with the listener's id.
      registerListener: function (name, handler) { return register("app.register_listener", name, handler); },
      removeListener: function (name, id) { return unregister("app.remove_listener", name, id); }
    },
    event: {
      emit: function (name, payload) { return invoke("event.emit", { event: name, payload: payload }); },
      emitTo: function (target, name, payload) {
        return invoke("event.emit_to", { target: target, event: name, payload: payload });
      },
      listen: function (name, handler) { return register("event.listen", name, handler); },
      unlisten: function (name, id) { return unregister("event.unlisten", name, id); }
    }
  };

  function caller(command) {
    return function (args) { return invoke(command, args); };
  }

  var api = {};
  defineProperty(api, "core", { value: freeze({ invoke: invoke }), enumerable: true });
  Object.keys(MODULES).forEach(function (name) {
    var member = {};
    MODULES[name].forEach(function (op) { member[camel(op)] = caller(name + "." + op); });
    var special = SPECIAL[name] || {};
    Object.keys(special).forEach(function (fn) { member[fn] = special[fn]; });
    defineProperty(api, name, { value: freeze(member), enumerable: true });
  });
  defineProperty(window, "__DESKVIEW__", { value: api, enumerable: false, configurable: false, writable: false });
})();
