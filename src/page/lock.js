// Quillon page lock. Runs at the start of every document of the main window, after the
// carrier script has stored the lock stylesheet in window.__KVX_CSS and before the
// site's own scripts. The build writes the site origin, the operator link host and the
// opener's web schemes into this text; nothing else changes between this file and what the
// window injects.
(function () {
  if (window.__KVX_LOCKED) {
    return;
  }
  window.__KVX_LOCKED = true;

  // Site origin: "https://" and the host name, no port, no path, no trailing slash.
  var SITE = "@QUILLON_SITE_URL@";
  // Web addresses, which go to the system browser: "http:" or "https:", in any case.
  var WEB_ADDRESS = /^(?:@QUILLON_WEB_SCHEMES@):/i;

  // Hands an address to the system browser through the page bridge. True means the
  // address was handed over, not that a browser opened. The bridge object is read at
  // each call and the promise of the native call is never observed.
  function openInBrowser(url) {
    try {
      var api = window.__DESKVIEW__;
      if (api && api.opener && typeof api.opener.openUrl === "function") {
        api.opener.openUrl(url);
        return true;
      }
      if (api && api.core && typeof api.core.invoke === "function") {
        api.core.invoke("opener.open_url", { url: url });
        return true;
      }
    } catch (e) {
      // A failing bridge leaves the page as it is.
    }
    return false;
  }

  // Pop-ups never open inside the shell: absolute http(s) addresses go to the system
  // browser unchanged and the caller gets a stand-in window; everything else gets null.
  window.open = function (url) {
    var u = url === null || url === undefined ? "" : String(url);
    if (WEB_ADDRESS.test(u) && openInBrowser(u)) {
      return {
        closed: false,
        focus: function () {},
        blur: function () {},
        close: function () {},
        postMessage: function () {}
      };
    }
    return null;
  };

  // Confirmation prompts answer yes at once.
  window.confirm = function () {
    return true;
  };

  function injectCss() {
    var css = window.__KVX_CSS;
    if (!css || document.getElementById("kv-lock-css")) {
      return;
    }
    var style = document.createElement("style");
    style.id = "kv-lock-css";
    style.textContent = css;
    (document.head || document.documentElement).appendChild(style);
  }

  // Blockers: each one only cancels the default action; the site's own listeners still
  // receive every event.
  window.addEventListener("contextmenu", function (e) {
    e.preventDefault();
  }, true);
  window.addEventListener("dragstart", function (e) {
    e.preventDefault();
  }, true);
  window.addEventListener("wheel", function (e) {
    if (e.ctrlKey || e.metaKey) {
      e.preventDefault();
    }
  }, { passive: false, capture: true });
  window.addEventListener("keydown", function (e) {
    var k = (e.key || "").toLowerCase();
    var mod = e.ctrlKey || e.metaKey;
    // Page zoom keys, from the main keyboard or the keypad: only the key value counts.
    if (mod && (k === "+" || k === "-" || k === "=" || k === "0")) {
      e.preventDefault();
    }
    // Developer-tools keys.
    if (e.key === "F12" || (mod && e.shiftKey && (k === "i" || k === "j" || k === "c"))) {
      e.preventDefault();
    }
  }, true);
  document.addEventListener("gesturestart", function (e) {
    e.preventDefault();
  }, true);
  document.addEventListener("gesturechange", function (e) {
    e.preventDefault();
  }, true);
  document.addEventListener("gestureend", function (e) {
    e.preventDefault();
  }, true);

  // An address of the site itself: the origin, then nothing or the start of a path, a query
  // or a fragment. A bare prefix test would take "https://<host>.other.example" or
  // "https://<host>@other.example" for the site and load another origin into the window.
  function isSiteAddress(href) {
    if (href.indexOf(SITE) !== 0) {
      return false;
    }
    var next = href.charAt(SITE.length);
    return next === "" || next === "/" || next === "?" || next === "#";
  }

  // Links that leave the site go to the system browser instead of the window.
  document.addEventListener("click", function (e) {
    var t = e.target;
    var a = t && typeof t.closest === "function" ? t.closest("a") : null;
    if (!a) {
      return;
    }
    var href = a.href || "";
    if (WEB_ADDRESS.test(href) && !isSiteAddress(href)) {
      e.preventDefault();
      openInBrowser(href);
    }
  }, true);

  // One pass over the whole document. It only ever hides, and never lets an exception
  // reach the site's scripts.
  function hideShellItems() {
    try {
      // Buttons and links labelled with Alipay payment ("zhi fu bao zhi fu"), compared
      // with all whitespace removed. Removing whitespace never adds a character, so a text
      // without the label's "bao" cannot match and is not rewritten at all: most controls
      // are skipped for the price of one search.
      var candidates = document.querySelectorAll("button, a, [role=\"button\"]");
      for (var i = 0; i < candidates.length; i++) {
        var text = candidates[i].textContent || "";
        if (text.indexOf("\u5b9d") !== -1 &&
            text.replace(/\s+/g, "").indexOf("\u652f\u4ed8\u5b9d\u652f\u4ed8") !== -1) {
          candidates[i].style.display = "none";
        }
      }
      // Sidebar links to the operator's mobile-web and help pages, matched on the
      // attribute as written.
      var links = document.querySelectorAll(
        "a[href*=\"@QUILLON_OPERATOR_HOST@/h5\"], a[href*=\"@QUILLON_OPERATOR_HOST@/help\"]");
      for (var j = 0; j < links.length; j++) {
        links[j].style.display = "none";
      }
    } catch (e) {
      // What was hidden so far stays hidden; later passes try again.
    }
  }

  // True while a deferred pass waits.
  var hidePending = false;
  // When the last deferred pass ran, and the least time between two of them: a frame at 60 Hz.
  var lastDeferredHide = 0;
  var FRAME_MS = 17;
  // Our own references: the site may replace these globals later.
  var setTimeoutFn = window.setTimeout;
  var perf = window.performance;
  var perfNow = perf && typeof perf.now === "function" ? perf.now : null;
  var dateNow = Date.now;
  function nowFn() {
    return perfNow ? perfNow.call(perf) : dateNow();
  }

  function deferredShellHides() {
    hidePending = false;
    lastDeferredHide = nowFn();
    hideShellItems();
  }

  // Requests one deferred pass unless one is already waiting: a burst of tree changes costs one
  // pass, and passes are at least a frame apart. The pass runs as a task of its own, right after
  // the change or a frame after the last pass, and never inside the engine's rendering update:
  // run from an animation-frame callback while the site churns its document, the pass kept
  // WebKitGTK's garbage collector from running a full collection, and the web process grew by
  // hundreds of MiB before one came.
  function scheduleShellHides() {
    if (hidePending) {
      return;
    }
    hidePending = true;
    var wait = lastDeferredHide + FRAME_MS - nowFn();
    setTimeoutFn.call(window, deferredShellHides, wait > 0 && wait <= FRAME_MS ? wait : 0);
  }

  function startShellHides() {
    hideShellItems();
    if (typeof window.MutationObserver === "function") {
      new window.MutationObserver(scheduleShellHides).observe(document.documentElement, {
        childList: true,
        subtree: true
      });
    }
    var delays = [100, 400, 900, 1600, 2600];
    for (var i = 0; i < delays.length; i++) {
      setTimeout(hideShellItems, delays[i]);
    }
  }

  function onReady() {
    injectCss();
    startShellHides();
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", onReady);
  } else {
    onReady();
  }
})();
