// Reports to the fixture server: what the page saw, and where its parts are on the screen.
function report(kind, data) {
  var body = { kind: kind, inner_height: window.innerHeight, scroll_y: window.scrollY };
  for (var k in data || {}) body[k] = data[k];
  var xhr = new XMLHttpRequest();
  xhr.open("POST", "/report", false);
  xhr.send(JSON.stringify(body));
}

// Rectangles of the elements named, in CSS pixels of the view.
function places(ids) {
  var out = {};
  ids.forEach(function (id) {
    var r = document.getElementById(id).getBoundingClientRect();
    out[id] = [r.left, r.top, r.width, r.height];
  });
  return out;
}

// A script error of the page is a fault of the fixture: the test shows it.
window.addEventListener("error", function (e) { report("script-error", { message: String(e.message) }); });
