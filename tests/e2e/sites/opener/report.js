// Reporting helper of the opener fixture pages: sends one JSON object to the fixture server.
window.report = function (data) {
  "use strict";
  data.href = location.href;
  var xhr = new XMLHttpRequest();
  xhr.open("POST", "/report", false);
  xhr.send(JSON.stringify(data));
};
