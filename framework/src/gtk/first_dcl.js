// Runs in an isolated world of the top document, only while the framework writes debug output:
// tells the start-up timeline when the document reached DOMContentLoaded.
document.addEventListener("DOMContentLoaded", () => {
  window.webkit.messageHandlers.deskviewTimeline.postMessage(document.readyState);
}, { once: true });
