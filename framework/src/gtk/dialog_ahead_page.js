// Runs in the page's own world in every frame, before the page's scripts: alert() and prompt()
// first tell the window, through the dialog world's listener (dialog_ahead_relay.js), that this
// document is about to ask, and with which message. The engine names no frame for a dialog; a
// dialog the site's own document announced this way is the site's. A page that goes around
// this script (a function of another frame, a restored original) only loses its dialog: an
// unannounced dialog is judged by the page's documents alone (script_dialogs.cpp).
(function () {
  "use strict";
  var dispatch = EventTarget.prototype.dispatchEvent;
  var CustomEventCtor = window.CustomEvent;
  var StringCtor = String;
  var doc = document;
  function wrap(name) {
    var original = window[name];
    if (typeof original !== "function") return;
    var apply = Function.prototype.apply.bind(original);
    window[name] = function (message) {
      var text = message === undefined ? "" : StringCtor(message);
      var args = [text];
      for (var i = 1; i < arguments.length; i++) args.push(arguments[i]);
      try {
        dispatch.call(doc, new CustomEventCtor("deskview:dialog-ahead", { detail: text }));
      } catch (e) {}
      return apply(window, args);
    };
  }
  wrap("alert");
  wrap("prompt");
})();
