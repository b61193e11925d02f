// The first own script of each fixture document: reports what the injected scripts left behind.
(function () {
  var state = {
    kind: "doc",
    page: location.pathname,
    frame: window === window.top ? "top" : "iframe",
    nav: (performance.getEntriesByType("navigation")[0] || {}).type || "",
    bridge: typeof window.__DESKVIEW__,
    core: !!(window.__DESKVIEW__ && window.__DESKVIEW__.core && typeof window.__DESKVIEW__.core.invoke === "function"),
    css: typeof window.__KVX_CSS === "string" ? window.__KVX_CSS : null,
    locked: window.__KVX_LOCKED === true,
    confirm_replaced: window.confirm.toString().indexOf("[native code]") < 0,
    open_replaced: window.open.toString().indexOf("[native code]") < 0,
    order: window.__order || null
  };
  var xhr = new XMLHttpRequest();
  xhr.open("POST", "/report", false);
  xhr.send(JSON.stringify(state));
})();
