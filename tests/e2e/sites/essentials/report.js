// Reports to the fixture server, and tells the test about this document's life.
function report(kind, data) {
  var body = { kind: kind, page: location.pathname, host: location.host, height: window.innerHeight };
  for (var k in data || {}) body[k] = data[k];
  var xhr = new XMLHttpRequest();
  xhr.open("POST", "/report", false);
  xhr.send(JSON.stringify(body));
}

window.addEventListener("pageshow", function (event) {
  report("pageshow", {
    persisted: event.persisted,
    nav: (performance.getEntriesByType("navigation")[0] || {}).type || "",
    languages: navigator.languages,
    language: navigator.language
  });
});

// Keys the test presses to drive the page: "o" goes off-site, "n" to the next page, "x" prints,
// "h" reports the page's height.
window.addEventListener("keydown", function (event) {
  if (event.key === "h") report("height");
  if (event.key === "o") location.href = "http://localhost:" + location.port + "/away.html";
  if (event.key === "n") location.href = "/page2.html";
  if (event.key === "x") window.print();
  // A page that keeps a browser key: the first F5 and the first Alt+Left of this document.
  var keep = { F5: "keepF5", ArrowLeft: "keepAltLeft" }[event.key];
  if (keep && document.body.dataset[keep] === "1" && (event.key !== "ArrowLeft" || event.altKey)) {
    document.body.dataset[keep] = "0";
    event.preventDefault();
    report("kept", { key: event.key });
  }
});
