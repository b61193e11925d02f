"""Downloads: only the site's own documents may save files, into the user's download folder,
under a safe name that never replaces an existing file, through a temporary file that a kill
leaves behind and the next start removes.

The site is served on 127.0.0.1; the same server under "localhost" is another origin, whose
document the site frames. Files are checked on disk; the download bar shows in the page as a
shorter view.
"""

import gzip
import hashlib
import html
import http.server
import json
import os
import re
import signal
import socketserver
import subprocess
import threading

from harness import (E2ETestCase, OFFSITE_URL, QUILLON_BIN, SITE_URL, SYSTEM_PYTHON, SYSTEM_PYTHON_ENV,
                     build_identifier, main, require_env, settled, wait_until, which)

HERE = os.path.dirname(os.path.abspath(__file__))
ENSURE_LOCALES = os.path.join(HERE, "..", "i18n", "ensure_locales.sh")
NOTIFICATION_SERVER = require_env("QUILLON_NOTIFICATION_SERVER")
FILE_MANAGER_STUB = require_env("QUILLON_FILE_MANAGER_STUB")

READ_ONLY_LAUNCHER = r"""
set -e
path=$1
shift
mount --bind "$path" "$path"
mount -o remount,bind,ro "$path"
touch "$path/.probe" 2>/dev/null && { echo "read-only launcher: $path is still writable" >&2; exit 90; }
exec "$@"
"""


IDENTIFIER = build_identifier()
# The application's temporary files, and the engine's own file for the data beside each.
TEMPORARY = re.compile(r"^\." + re.escape(IDENTIFIER) + r"\.download-[A-Za-z0-9]{12}\.part(\.wkdownload)?$")

ATTACHMENT = os.urandom(300_000)
PAUSED = os.urandom(600_000)
REPORT = b"%PDF-1.4 the site's report\n" + os.urandom(1000)
BLOB_TEXT = "made in the page \u00e9\u00e8 " * 50
DATA_TEXT = "data url body, 1, 2, 3"
CONTROL = os.urandom(300_000)

# The site's page: reports its view height (the download bar takes room from it) and starts the
# downloads in WANTED, one after another: "attachment" and "slow" (hidden frames of the site's
# own origin answered with attachments), "report" (a download link to the site's own address),
# "blob" and "data" (download links to addresses the page makes), "foreign" (a frame of another
# origin that tries every kind of download).
SITE_PAGE = """<!doctype html><html><head><title>downloads</title></head><body><script>
// Each link is clicked in a frame of its own (about:blank, the site's origin): within one frame a
// navigation cancels a download link's that is still pending, as timers bunched up by a busy
// machine would make happen.
function link(href, name) {
  var f = document.createElement("iframe"); document.body.appendChild(f);
  var a = f.contentDocument.createElement("a");
  a.href = href; a.download = name; f.contentDocument.body.appendChild(a); a.click();
}
addEventListener("resize", function () { fetch("/report?kind=height&h=" + innerHeight); });
// Once the frame of another origin has made its tries, the window goes on to a page of the site
// that downloads a file of its own.
addEventListener("message", function (e) { if (e.data === "foreign-done") location.href = "/after-foreign"; });
addEventListener("load", function () {
  fetch("/report?kind=ready&h=" + innerHeight);
  WANTED.forEach(function (what, i) {
    setTimeout(function () {
      if (what == "attachment" || what == "slow" || what == "gated" || what == "gated-markup") {
        var f = document.createElement("iframe"); f.src = "/file/" + what; document.body.appendChild(f);
      } else if (what == "report") {
        link("/file/report.pdf", "report.pdf");
      } else if (what == "blob") {
        link(URL.createObjectURL(new Blob([BLOB_TEXT], {type: "text/plain"})), "blob.txt");
      } else if (what == "data") {
        link("data:application/octet-stream," + encodeURIComponent(DATA_TEXT), "../data.txt");
      } else if (what == "short-close" || what == "short-http10" || what == "paused") {
        var f = document.createElement("iframe"); f.src = "/file/" + what; document.body.appendChild(f);
      } else if (what == "many") {
        // Each in a frame of its own: a frame's next navigation would cancel one still pending.
        for (var n = 0; n < 40; ++n) {
          var f = document.createElement("iframe"); f.src = "/file/n?" + n; document.body.appendChild(f);
        }
      } else if (what == "foreign") {
        var f = document.createElement("iframe"); f.src = FOREIGN + "/foreign"; document.body.appendChild(f);
      }
    }, 500 * i);
  });
});
</script></body></html>"""

# A document of another origin inside the site: a download link to its own address, links to a
# blob and a data address it makes, and an attachment in a frame of its own, with no user gesture.
FOREIGN_PAGE = """<!doctype html><html><body><script>
function link(href, name) {
  var a = document.createElement("a");
  a.href = href; a.download = name; document.body.appendChild(a); a.click();
}
addEventListener("load", function () {
  link("/file/report.pdf", "report.pdf");
  link(URL.createObjectURL(new Blob(["foreign blob"])), "foreign-blob.txt");
  link("data:application/octet-stream,foreign%20data", "foreign-data.txt");
  var f = document.createElement("iframe"); f.src = "/file/attachment"; document.body.appendChild(f);
  function done() { fetch(SITE + "/report?kind=foreign-done"); parent.postMessage("foreign-done", "*"); }
  f.onload = done;
  setTimeout(done, 3000);
});
</script></body></html>"""


def files_under(root, skip=()):
    """{relative path: sha256} of every file under root, leaving out the folders in skip."""
    found = {}
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if os.path.join(folder, d) not in skip]
        for name in files:
            path = os.path.join(folder, name)
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    found[os.path.relpath(path, root)] = hashlib.sha256(f.read()).hexdigest()
    return found


def process_tree(pid):
    """pid and all its descendants, parents before children."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                continue
            children.setdefault(ppid, []).append(int(entry))
    tree, pending = [], [pid]
    while pending:
        p = pending.pop(0)
        tree.append(p)
        pending.extend(children.get(p, []))
    return tree


class OtherPort:
    """A server of its own on another port of the site's host: the same site, another origin.
    Serves `routes` as the fixture site does ({path: (content type, body)} or callable(handler))
    and logs the paths asked for."""

    def __init__(self, routes):
        self.routes = routes
        self.requests = []
        other = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                path = self.path.split("?")[0]
                other.requests.append(path)
                route = other.routes.get(path)
                if callable(route):
                    route(self)
                    return
                ctype, body, *headers = route or ("text/plain", "not found")
                body = body.encode("utf-8") if isinstance(body, str) else body
                self.send_response(200 if route else 404)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                for k, v in (headers[0] if headers else {}).items():
                    self.send_header(k, v)
                self.end_headers()
                self.wfile.write(body)

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True

        self._server = Server(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self._server.server_address[1]}"
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def close(self):
        self._server.shutdown()
        self._server.server_close()


def attachment_route(name, body):
    def route(handler):
        return 200, "application/octet-stream", body, {"Content-Disposition": f'attachment; filename="{name}"'}
    return route


class DownloadTestCase(E2ETestCase):
    """The site's page, its files, and the user's download folder."""

    def setUp(self):
        self.slow_sent = threading.Event()
        self.release_slow = threading.Event()
        self.gate_reached = threading.Event()
        self.open_gate = threading.Event()
        self.site_routes = {
            "/foreign": ("text/html; charset=utf-8", FOREIGN_PAGE.replace("SITE", json.dumps(SITE_URL))),
            "/file/attachment": attachment_route("attachment.bin", ATTACHMENT),
            "/file/control": attachment_route("control.bin", CONTROL),
            "/after-foreign": '<!doctype html><iframe src="/file/control"></iframe>',
            "/file/report.pdf": ("application/pdf", REPORT),
            "/file/slow": self.slow_route,
            "/file/gated": self.gated_route,
            "/file/gated-markup": self.gated_route,
            "/file/frame-target": attachment_route("frame-target.bin", REPORT),
            "/file/paused": self.paused_route,
            "/file/short-close": self.short_route("HTTP/1.1", "short-close.bin", {"Connection": "close"}),
            "/file/short-http10": self.short_route("HTTP/1.0", "short-http10.bin", {}),
            "/file/n": lambda handler: (200, "application/octet-stream", b"n" * 100, {
                "Content-Disposition": f'attachment; filename="n{handler.path.split("?")[1]}.bin"'}),
        }
        super().setUp()
        self.addCleanup(self.release_slow.set)
        self.addCleanup(self.open_gate.set)
        self.downloads = os.path.join(self.session.home, "Downloads")

    def other_port(self, routes):
        """Starts a server on another port of the site's host; it ends with the test."""
        other = OtherPort(routes)
        self.addCleanup(other.close)
        return other

    def slow_route(self, handler):
        """An attachment of 50 MB that sends 256 KiB and then stalls until the test ends."""
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Disposition", 'attachment; filename="slow.bin"')
        handler.send_header("Content-Length", str(50_000_000))
        handler.end_headers()
        handler.wfile.write(b"x" * 262_144)
        handler.wfile.flush()
        self.slow_sent.set()
        self.release_slow.wait(120)
        handler.close_connection = True
        return None

    def gated_route(self, handler):
        """An attachment that is sent once the test opens the gate."""
        self.gate_reached.set()
        self.open_gate.wait(60)
        name = "R&D <draft>.pdf" if handler.path.endswith("-markup") else "gated.pdf"
        return 200, "application/octet-stream", REPORT, {"Content-Disposition": f'attachment; filename="{name}"'}

    def paused_route(self, handler):
        """An attachment of PAUSED whose first part is sent at once and the rest once the test
        opens the gate."""
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Disposition", 'attachment; filename="paused.bin"')
        handler.send_header("Content-Length", str(len(PAUSED)))
        handler.end_headers()
        handler.wfile.write(PAUSED[:262_144])
        handler.wfile.flush()
        self.slow_sent.set()
        self.open_gate.wait(60)
        handler.wfile.write(PAUSED[262_144:])
        handler.wfile.flush()
        return None

    @staticmethod
    def short_route(version, name, headers):
        """An attachment that announces 3,000,000 bytes, sends 1,000,000 and closes the
        connection."""
        def route(handler):
            lines = [f"{version} 200 OK", "Content-Type: application/octet-stream",
                     f'Content-Disposition: attachment; filename="{name}"', "Content-Length: 3000000"]
            lines += [f"{k}: {v}" for k, v in headers.items()]
            handler.wfile.write(("\r\n".join(lines) + "\r\n\r\n").encode("ascii"))
            handler.wfile.write(b"s" * 1_000_000)
            handler.wfile.flush()
            handler.close_connection = True
            return None
        return route

    def launch_with(self, wanted, **kw):
        """Launches Quillon with the site's page starting `wanted`; returns (app, view height)."""
        self.site.routes["/"] = ("text/html; charset=utf-8", SITE_PAGE
                                 .replace("WANTED", json.dumps(wanted)).replace("BLOB_TEXT", json.dumps(BLOB_TEXT))
                                 .replace("DATA_TEXT", json.dumps(DATA_TEXT)).replace("FOREIGN", json.dumps(OFFSITE_URL)))
        app = self.launch(**kw)
        ready = self.site.wait_report("ready")
        return app, int(ready["h"])

    def listing(self):
        return sorted(os.listdir(self.downloads)) if os.path.isdir(self.downloads) else []

    def read(self, name):
        with open(os.path.join(self.downloads, name), "rb") as f:
            return f.read()



class DownloadTest(DownloadTestCase):

    def test_a_foreign_frame_writes_nothing(self):
        os.makedirs(self.downloads)
        existing = os.path.join(self.downloads, "report.pdf")
        with open(existing, "wb") as f:
            f.write(b"the user's own report")
        skip = {os.path.join(self.session.data_home, IDENTIFIER), self.session.cache_home}
        before = files_under(self.session.home, skip)

        app, _ = self.launch_with(["foreign"])
        self.site.wait_report("foreign-done")
        self.assertTrue(any(r[1] == "/file/attachment" for r in self.site.requests), "the frame asked for all four")
        # Then a page of the site downloads a file as large as the frame's attachment: once it has
        # arrived, anything the frame started would have too.
        self.assertTrue(wait_until(lambda: "control.bin" in self.listing(), timeout=30), self.listing())
        self.assertTrue(wait_until(lambda: self.listing() == ["control.bin", "report.pdf"], timeout=10), self.listing())
        self.assertEqual(self.read("control.bin"), CONTROL)
        self.assertTrue(app.running())
        written = files_under(self.session.home, skip)
        del written[os.path.join("Downloads", "control.bin")]
        self.assertEqual(written, before, "the frame wrote nothing under the home folder")
        self.assertEqual(self.read("report.pdf"), b"the user's own report")

    def test_the_sites_downloads_arrive_whole_and_never_replace_a_file(self):
        os.makedirs(self.downloads)
        with open(os.path.join(self.downloads, "report.pdf"), "wb") as f:
            f.write(b"the user's own report")

        app, height = self.launch_with(["attachment", "report", "blob", "data", "report"])
        expected = {
            "attachment.bin": ATTACHMENT,
            "report.pdf": b"the user's own report",
            "report (1).pdf": REPORT,
            "report (2).pdf": REPORT,
            "blob.txt": BLOB_TEXT.encode("utf-8"),
            "data.txt": DATA_TEXT.encode("utf-8"),
        }
        self.assertTrue(wait_until(lambda: self.listing() == sorted(expected), timeout=30), self.listing())
        for name, body in expected.items():
            self.assertEqual(self.read(name), body, name)
        # The download bar took room from the view.
        self.site.wait_report(lambda r: r.get("kind") == "height" and int(r["h"]) < height)
        self.assertTrue(app.running())

    def test_a_killed_download_leaves_no_file_and_its_temporary_goes_at_the_next_start(self):
        os.makedirs(self.downloads)
        # Files that only look like temporaries are the user's and stay.
        decoys = [".other.app.desktop.download-abcdefABCDEF.part", "notes.part",
                  "." + IDENTIFIER + ".download-short.part"]
        for name in decoys:
            with open(os.path.join(self.downloads, name), "w") as f:
                f.write("keep")

        app, _ = self.launch_with(["slow"])
        self.assertTrue(self.slow_sent.wait(30))
        temporaries = lambda: [n for n in self.listing() if TEMPORARY.match(n)]  # noqa: E731
        received = lambda: sum(os.path.getsize(os.path.join(self.downloads, n)) for n in temporaries())  # noqa: E731
        self.assertTrue(wait_until(lambda: received() > 0, timeout=30), self.listing())
        # The whole tree at once, engine processes first, as a crash or a power cut would end it:
        # an engine process that outlived the application would clean up after it.
        for pid in reversed(process_tree(app.pid)):
            os.kill(pid, signal.SIGKILL)
        app.wait_exit()
        self.assertNotIn("slow.bin", self.listing())
        self.assertTrue(temporaries(), "the kill left the temporary behind")

        self.release_slow.set()
        app, _ = self.launch_with([])
        self.assertTrue(wait_until(lambda: not temporaries(), timeout=10), self.listing())
        self.assertEqual(self.listing(), sorted(decoys))
        self.assertTrue(app.running())

    def test_cancel_in_the_bar_removes_the_temporary(self):
        app, height = self.launch_with(["slow"])
        self.assertTrue(self.slow_sent.wait(30))
        temporaries = lambda: [n for n in self.listing() if TEMPORARY.match(n)]  # noqa: E731
        self.assertTrue(wait_until(temporaries, timeout=30), self.listing())
        # Cancel is the last button at the right end of the bar below the view.
        bar = height - int(self.site.wait_report(lambda r: r.get("kind") == "height" and int(r["h"]) < height)["h"])
        win = app.wait_window()
        self.session.run(["xdotool", "windowactivate", "--sync", str(win)])
        x, y, w, h = self.session.window_geometry(win)
        r = self.session.run(["xdotool", "mousemove", "--sync", str(x + w - 40), str(y + h - bar // 2), "click", "1"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(wait_until(lambda: self.listing() == [], timeout=15), self.listing())
        self.assertTrue(app.running())

    def test_a_read_only_folder_ends_the_download_with_a_message(self):
        os.makedirs(self.downloads)
        app, height = self.launch_with(["attachment", "report"], binary=which("unshare"),
                                       args=["--mount", "--propagation", "private", "sh", "-c", READ_ONLY_LAUNCHER,
                                             "read-only-launcher", self.downloads, QUILLON_BIN],
                                       env={"G_MESSAGES_DEBUG": "all"})
        self.assertTrue(wait_until(lambda: app.output().count("Read-only file system") >= 2, timeout=30),
                        app.output())
        self.assertIn(self.downloads, app.output())
        self.assertNotRegex(app.output(), r"(?m)^(mount|unshare|sh): ",
                            "the read-only mount failed: this test needs root with CAP_SYS_ADMIN")
        # The bar shows the messages, and the application goes on.
        self.site.wait_report(lambda r: r.get("kind") == "height" and int(r["h"]) < height)
        self.assertEqual(self.listing(), [])
        self.assertTrue(app.running())


# A document of another origin on the same site (another port of the site's host): it sends the
# whole window to its own attachment and then to one of the site's, with no user gesture, and
# then tells the site's page, which downloads a file of its own the same way. Each step waits
# until the server has answered the one before, and a while longer: a navigation of the window
# cancels the one still pending (and a refused one the frame's own requests).
SAME_SITE_FRAME = """<!doctype html><html><body><script>
function after(what, then) {
  fetch("/answered?" + what).then(function (r) { if (!r.ok) throw r; setTimeout(then, 1000); })
    .catch(function () { setTimeout(after, 300, what, then); });
}
// Once the site's page has loaded: a navigation of a page still loading would take its place.
parent.postMessage("frame-ready", "*");
addEventListener("message", function () {
  top.location = location.origin + "/evil";
  after("evil", function () {
    top.location = SITE + "/file/frame-target";
    after("frame-target", function () { parent.postMessage("tried", "*"); });
  });
});
</script></body></html>"""

SAME_SITE_PAGE = """<!doctype html><html><body><iframe src="FRAME"></iframe><script>
var frameReady = false, loaded = false;
function go() { if (frameReady && loaded) setTimeout(function () { frames[0].postMessage("go", "*"); }, 300); }
addEventListener("load", function () { loaded = true; go(); });
addEventListener("message", function (e) {
  if (e.data == "frame-ready") { frameReady = true; go(); } else if (e.data == "tried") { location = "/file/attachment"; }
});
fetch("/report?kind=ready&h=" + innerHeight);
</script></body></html>"""

# Back through the page cache: the site's page frames a document of another origin, goes on to a
# second page of the site, which goes back. The restored frame then tries a data: download and
# sends itself to one of the site's attachments, and the site's page downloads its report.
CACHED_PAGE = """<!doctype html><html><body><iframe src="FRAME"></iframe><script>
function link(href, name) {
  var a = document.createElement("a");
  a.href = href; a.download = name; document.body.appendChild(a); a.click();
}
addEventListener("pageshow", function (e) {
  if (e.persisted) setTimeout(function () { link("/file/report.pdf", "report.pdf"); }, 3000);
});
addEventListener("message", function () { if (!sessionStorage.left) { sessionStorage.left = 1; location = "/next"; } });
fetch("/report?kind=ready&h=" + innerHeight);
</script></body></html>"""
CACHED_NEXT = """<!doctype html><html><body><script>
addEventListener("load", function () { setTimeout(function () { history.back(); }, 300); });
</script></body></html>"""
CACHED_FRAME = """<!doctype html><html><body><script>
addEventListener("load", function () { parent.postMessage("loaded", "*"); });
addEventListener("pageshow", function (e) {
  if (!e.persisted) return;
  fetch(SITE + "/report?kind=frame-restored");
  var a = document.createElement("a");
  a.href = "data:application/octet-stream,restored"; a.download = "restored.txt";
  document.body.appendChild(a); a.click();
  setTimeout(function () { location = SITE + "/file/frame-target"; }, 300);
});
</script></body></html>"""

# A page of the site alone, restored from the page cache at a history entry it added itself: it
# is still a page without frames of other origins, and its data: download is saved.
PUSHED_PAGE = """<!doctype html><html><body><script>
addEventListener("pageshow", function (e) {
  if (!e.persisted) return;
  fetch("/report?kind=restored&at=" + encodeURIComponent(location.pathname));
  var a = document.createElement("a");
  a.href = "data:application/octet-stream,pushed"; a.download = "pushed.txt";
  document.body.appendChild(a); a.click();
});
addEventListener("load", function () {
  if (sessionStorage.left) return;
  sessionStorage.left = 1;
  history.pushState(null, "", "/pushed");
  setTimeout(function () { location = "/next"; }, 300);
});
</script></body></html>"""


class DownloadHostileTest(DownloadTestCase):
    """Documents and servers that try to get a file saved that the site never asked for."""

    def test_a_frame_of_the_same_site_cannot_send_the_window_to_a_download(self):
        answered = {"evil": threading.Event(), "frame-target": threading.Event()}

        def evil(handler):
            body = b"evil"
            handler.send_response(200)
            handler.send_header("Content-Type", "application/octet-stream")
            handler.send_header("Content-Disposition", 'attachment; filename="evil.bin"')
            handler.send_header("Content-Length", str(len(body)))
            handler.end_headers()
            handler.wfile.write(body)
            answered["evil"].set()

        def is_answered(handler):
            handler.send_response(204 if answered[handler.path.split("?")[1]].is_set() else 404)
            handler.send_header("Content-Length", "0")
            handler.end_headers()

        def frame_target(handler):
            answered["frame-target"].set()
            return attachment_route("frame-target.bin", REPORT)(handler)

        other = self.other_port({
            "/frame": ("text/html", SAME_SITE_FRAME.replace("SITE", json.dumps(SITE_URL))),
            "/evil": evil,
            "/answered": is_answered,
        })
        self.site.routes["/file/frame-target"] = frame_target
        self.site.routes["/"] = ("text/html; charset=utf-8", SAME_SITE_PAGE.replace("FRAME", other.url + "/frame"))
        app = self.launch()
        self.site.wait_report("ready")
        # The site's own download comes last: once it is saved, the frame has had its tries.
        self.assertTrue(wait_until(lambda: "attachment.bin" in self.listing(), timeout=60), self.listing())
        self.assertTrue(answered["evil"].is_set() and answered["frame-target"].is_set())
        self.assertEqual(settled(self.listing, quiet=2), ["attachment.bin"])
        self.assertEqual(self.read("attachment.bin"), ATTACHMENT)
        self.assertTrue(app.running())

    def test_frames_restored_from_the_page_cache_are_still_of_another_origin(self):
        other = self.other_port({"/frame": ("text/html", CACHED_FRAME.replace("SITE", json.dumps(SITE_URL)))})
        self.site.routes["/"] = ("text/html; charset=utf-8", CACHED_PAGE.replace("FRAME", other.url + "/frame"))
        self.site.routes["/next"] = CACHED_NEXT
        app = self.launch()
        # Only a frame shown again from the page cache reports this.
        self.site.wait_report("frame-restored")
        self.assertTrue(wait_until(lambda: "/file/frame-target" in [r[1] for r in self.site.requests], timeout=30))
        self.assertTrue(wait_until(lambda: "report.pdf" in self.listing(), timeout=30), self.listing())
        self.assertEqual(settled(self.listing, quiet=2), ["report.pdf"])
        self.assertTrue(app.running())

    def test_a_page_restored_at_an_entry_it_pushed_keeps_its_record(self):
        self.site.routes["/"] = PUSHED_PAGE
        self.site.routes["/next"] = CACHED_NEXT
        app = self.launch()
        self.assertEqual(self.site.wait_report("restored")["at"], "/pushed")
        self.assertTrue(wait_until(lambda: self.listing() == ["pushed.txt"], timeout=30), self.listing())
        self.assertTrue(app.running())

    def test_a_body_shorter_than_announced_is_a_failure(self):
        app, _ = self.launch_with(["short-close", "short-http10"], env={"G_MESSAGES_DEBUG": "all"})
        for name in ("short-close.bin", "short-http10.bin"):
            self.assertTrue(wait_until(lambda: re.search(r"download of " + re.escape(name) + r" ended: Failed",
                                                         app.output()), timeout=30),
                            [l for l in app.output().splitlines() if "download" in l])
        # Neither under its own name, nor as a temporary.
        self.assertEqual(self.listing(), [])
        self.assertTrue(app.running())

    def test_many_downloads_never_grow_the_window(self):
        app, height = self.launch_with(["many"])
        win = app.wait_window()
        _, _, _, window_height = self.session.window_geometry(win)
        self.assertTrue(wait_until(lambda: len(self.listing()) == 40, timeout=60), self.listing())
        settled(lambda: self.session.window_geometry(win), quiet=2)
        self.assertEqual(self.session.window_geometry(win)[3], window_height)
        # The bar takes a few rows' room from the view and no more.
        views = [int(r["h"]) for r in self.site.reports_so_far() if r.get("kind") == "height"]
        self.assertTrue(views, "the bar took room from the view")
        self.assertGreater(min(views), height // 2)
        self.assertTrue(app.running())

    def test_a_second_instance_leaves_the_first_ones_temporaries_alone(self):
        app, _ = self.launch_with(["paused"])
        self.assertTrue(self.slow_sent.wait(30))
        temporaries = lambda: [n for n in self.listing() if TEMPORARY.match(n)]  # noqa: E731
        self.assertTrue(wait_until(temporaries, timeout=30), self.listing())
        held = temporaries()
        # A second instance that the single-instance guard does not stop: its own runtime folder.
        runtime = os.path.join(self.session.tmp, "run-2")
        os.makedirs(runtime, mode=0o700)
        second, _ = self.launch_with([], env={"XDG_RUNTIME_DIR": runtime})
        self.assertTrue(second.running(), second.output())
        self.assertTrue(set(held) <= set(temporaries()), (held, self.listing()))
        self.open_gate.set()
        self.assertTrue(wait_until(lambda: self.listing() == ["paused.bin"], timeout=30), self.listing())
        self.assertEqual(self.read("paused.bin"), PAUSED)
        self.assertTrue(app.running())


# ---- Bodies cut short -------------------------------------------------------------------------

# The site's page: a frame of its own for each address of PATHS, one after another.
FRAMES_PAGE = """<!doctype html><html><body><script>
addEventListener("load", function () {
  fetch("/report?kind=ready&h=" + innerHeight);
  PATHS.forEach(function (path, i) {
    setTimeout(function () {
      var f = document.createElement("iframe"); f.src = path; document.body.appendChild(f);
    }, 400 * i);
  });
});
</script></body></html>"""

CUT = os.urandom(200_000)
# Compressible, as a CSV export is: the coded body is much shorter than the file.
CSV = b"".join(b"%d,order,%d\n" % (i, i * 7) for i in range(40_000))
CSV_GZ = gzip.compress(CSV)


# Called by a route with its request's path before it cuts a body: a cut before the engine made
# the response a download would fail the navigation instead. The tests that cut set it.
BEFORE_CUT = {"wait": None}


def before_cut(handler):
    if BEFORE_CUT["wait"]:
        BEFORE_CUT["wait"](handler.path)


def raw_route(name, headers, body, sent=None, version="HTTP/1.1"):
    """An attachment written by hand: `headers` as given, then `sent` bytes of `body` (all of
    it by default); given `sent`, the server closes the connection once the download started."""
    def route(handler):
        lines = [f"{version} 200 OK", "Content-Type: application/octet-stream",
                 f'Content-Disposition: attachment; filename="{name}"'] + [f"{k}: {v}" for k, v in headers]
        handler.wfile.write(("\r\n".join(lines) + "\r\n\r\n").encode("ascii"))
        handler.wfile.write(body if sent is None else body[:sent])
        handler.wfile.flush()
        if sent is not None:
            before_cut(handler)
        handler.close_connection = sent is not None or version == "HTTP/1.0"
        return None
    return route


def chunked_route(name, body, cut):
    """A chunked attachment of two 50,000-byte chunks of `body`: whole, cut after the first
    chunk ("boundary": no final zero-size chunk), or cut inside the second ("inside")."""
    def route(handler):
        handler.wfile.write((f'HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n'
                             f'Content-Disposition: attachment; filename="{name}"\r\n'
                             f'Transfer-Encoding: chunked\r\n\r\n').encode("ascii"))
        handler.wfile.write(b"%x\r\n" % 50_000 + body[:50_000] + b"\r\n")
        handler.wfile.flush()
        if cut is not None:
            before_cut(handler)
        if cut == "inside":
            handler.wfile.write(b"%x\r\n" % 50_000 + body[50_000:60_000])
        elif cut is None:
            handler.wfile.write(b"%x\r\n" % 50_000 + body[50_000:100_000] + b"\r\n0\r\n\r\n")
        handler.wfile.flush()
        handler.close_connection = cut is not None
        return None
    return route


def ended(app, name):
    """What the debug log says a download of `name` ended with, or None."""
    m = re.search(r"download of " + re.escape(name) + r" ended: (.*?) \(", app.output())
    return m and m.group(1)


class CutTestCase(DownloadTestCase):
    """Routes that cut a body wait until the application's debug log says its download started."""

    def setUp(self):
        super().setUp()
        self.app = None

        def wait(path):
            wait_until(lambda: self.app and f"download of {SITE_URL}{path} started" in self.app.output(), timeout=30)
        BEFORE_CUT["wait"] = wait
        self.addCleanup(BEFORE_CUT.update, wait=None)


class DownloadCutTest(CutTestCase):
    """Bodies cut short in a content coding, or in codings the engine does not decode, never
    become files; whole ones do. What each download ended with is read from the debug log."""

    # {file name: (route, the failure the bar shows, or the bytes saved)}
    CASES = {
        # A coding the engine decodes, on a connection the server closes: the engine reads it to
        # the end and counts no coded bytes.
        "gzip-close.csv": (raw_route("gzip-close.csv", [("Content-Encoding", "gzip"), ("Content-Length", len(CSV_GZ)),
                                                         ("Connection", "close")], CSV_GZ, len(CSV_GZ) // 2),
                           "Failed: the file could not be checked to be complete"),
        "gzip-http10.csv": (raw_route("gzip-http10.csv", [("Content-Encoding", "gzip"), ("Content-Length", len(CSV_GZ))],
                                      CSV_GZ, len(CSV_GZ) // 10, "HTTP/1.0"),
                            "Failed: the file could not be checked to be complete"),
        # On a connection HTTP/1.1 keeps open by default (no Connection header), the engine holds
        # the coded bytes to the length itself and fails the cut body.
        "gzip-http11.csv": (raw_route("gzip-http11.csv", [("Content-Encoding", "gzip"), ("Content-Length", len(CSV_GZ))],
                                      CSV_GZ, len(CSV_GZ) // 2),
                            "Failed: the connection was lost"),
        # Codings the engine does not decode are no coding: the raw body counts.
        "x-none.bin": (raw_route("x-none.bin", [("Content-Encoding", "x-none"), ("Content-Length", len(CUT)),
                                                ("Connection", "close")], CUT, 50_000),
                       "Failed: only 50.0 KB of 200.0 KB arrived"),
        "identity2.bin": (raw_route("identity2.bin", [("Content-Encoding", "identity, identity"),
                                                      ("Content-Length", len(CUT))], CUT, 50_000, "HTTP/1.0"),
                          "Failed: only 50.0 KB of 200.0 KB arrived"),
        # (Not here: "br" on a raw body. The engine holds such a response back and makes it a
        # download or not as the timing falls; the rule it meets is the unit tests'.)
        # The control: no coding at all.
        "plain.bin": (raw_route("plain.bin", [("Content-Length", len(CUT)), ("Connection", "close")], CUT, 50_000),
                      "Failed: only 50.0 KB of 200.0 KB arrived"),
        # A chunked body cut inside a chunk: the engine says so, in our words.
        "chunk-inside.bin": (chunked_route("chunk-inside.bin", CUT, "inside"), "Failed: the connection was lost"),
        # Whole bodies are saved: decoded where the engine held the coded bytes to the length
        # (a persistent connection), raw where it decodes nothing.
        "gzip-whole.csv": (raw_route("gzip-whole.csv", [("Content-Encoding", "gzip"), ("Content-Length", len(CSV_GZ)),
                                                         ("Connection", "keep-alive")], CSV_GZ), CSV),
        "x-none-whole.bin": (raw_route("x-none-whole.bin", [("Content-Encoding", "x-none"), ("Content-Length", len(CUT)),
                                                            ("Connection", "close")], CUT), CUT),
        "chunked-whole.bin": (chunked_route("chunked-whole.bin", CUT, None), CUT[:100_000]),
    }

    def test_cut_bodies_fail_and_whole_ones_are_saved(self):
        paths = []
        for name, (route, _) in self.CASES.items():
            self.site.routes["/cut/" + name] = route
            paths.append("/cut/" + name)
        self.site.routes["/"] = ("text/html; charset=utf-8", FRAMES_PAGE.replace("PATHS", json.dumps(paths)))
        app = self.app = self.launch(env={"G_MESSAGES_DEBUG": "deskview"})
        self.site.wait_report("ready")
        failures = {n: want for n, (_, want) in self.CASES.items() if isinstance(want, str)}
        saved = {n: want for n, (_, want) in self.CASES.items() if isinstance(want, bytes)}
        self.assertTrue(wait_until(lambda: all(ended(app, n) for n in failures) and set(saved) <= set(self.listing()),
                                   timeout=60),
                        (self.listing(), [l for l in app.output().splitlines() if "download" in l]))
        self.assertEqual({n: ended(app, n) for n in failures}, failures)
        self.assertEqual(settled(self.listing, quiet=2), sorted(saved))
        for name, body in saved.items():
            self.assertEqual(self.read(name), body, name)
            # Every save is in the debug log, with where it went.
            self.assertRegex(app.output(), r"download of \S+/cut/" + re.escape(name) + r" saved as " +
                             re.escape(os.path.join(self.downloads, name)))
        # The engine's own words stay in the debug log, never in the bar.
        self.assertIn("Connection terminated unexpectedly", app.output())
        self.assertTrue(app.running())


# ---- The bar, as a person and assistive technology use it ------------------------------------

class DownloadBarTest(CutTestCase):
    """The download bar in Simplified Chinese, read over AT-SPI (Debian's python3-pyatspi on the
    test's session bus) and driven with real X input (XTEST)."""
    session_options = {"dbus": True}

    @classmethod
    def setUpClass(cls):
        r = subprocess.run([ENSURE_LOCALES, "zh_CN.UTF-8"], capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError(f"cannot generate the test locale: {r.stderr}")
        if subprocess.run([SYSTEM_PYTHON, "-c", "import pyatspi"], env=dict(os.environ, **SYSTEM_PYTHON_ENV)).returncode:
            raise RuntimeError("the accessibility tests need Debian's python3-pyatspi")

    def setUp(self):
        super().setUp()
        self.gates = {"hold-a": threading.Event(), "hold-b": threading.Event()}
        for gate in self.gates.values():
            self.addCleanup(gate.set)
        for name in self.gates:
            self.site.routes["/file/" + name] = self.held_route(name)
        self.site.routes["/file/quick"] = lambda handler: (200, "application/octet-stream", b"q" * 1000, {
            "Content-Disposition": f'attachment; filename="quick-{handler.path.split("?")[1]}.bin"'})
        self.site.routes["/file/chunk-inside"] = chunked_route("chunk-inside.bin", CUT, "inside")

    def held_route(self, name):
        """An attachment of PAUSED: a part at once, the rest once the test opens its gate."""
        def route(handler):
            handler.send_response(200)
            handler.send_header("Content-Type", "application/octet-stream")
            handler.send_header("Content-Disposition", f'attachment; filename="{name}.bin"')
            handler.send_header("Content-Length", str(len(PAUSED)))
            handler.end_headers()
            handler.wfile.write(PAUSED[:100_000])
            handler.wfile.flush()
            self.gates[name].wait(60)
            handler.wfile.write(PAUSED[100_000:])
            handler.wfile.flush()
            return None
        return route

    def bar(self, app):
        """The nodes of the download bar's panel: (panel, [nodes under it])."""
        env = self.session.env(SYSTEM_PYTHON_ENV)
        env.pop("NO_AT_BRIDGE", None)
        r = subprocess.run([SYSTEM_PYTHON, os.path.join(HERE, "atspi_tree.py"), str(app.pid)], env=env,
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        nodes = json.loads(r.stdout)["nodes"]
        for i, n in enumerate(nodes):
            if n["role"] == "panel" and n["name"] == "下载":
                inside = []
                for m in nodes[i + 1:]:
                    if m["depth"] <= n["depth"]:
                        break
                    inside.append(m)
                return n, inside
        return None, []

    def wait_bar(self, app, predicate, what, timeout=30):
        last = [(None, [])]

        def check():
            last[0] = self.bar(app)
            return last[0][0] is not None and predicate(*last[0])
        if not wait_until(check, timeout=timeout, interval=0.5):
            self.fail(f"{what}; the bar: {[(n['role'], n['name'], n['states']) for n in last[0][1]]}\n"
                      f"{app.output()[-3000:]}")
        return last[0]

    @staticmethod
    def named(nodes, role, name):
        found = [n for n in nodes if n["role"] == role and n["name"] == name]
        return found[0] if found else None

    def click(self, node):
        x, y, w, h = node["extents"]
        r = self.session.run(["xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2), "click", "1"])
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_the_bar_keeps_running_downloads_in_view_and_names_everything(self):
        paths = ["/file/hold-a", "/file/quick?1", "/file/quick?2", "/file/quick?3", "/file/hold-b", "/file/chunk-inside"]
        self.site.routes["/"] = ("text/html; charset=utf-8", FRAMES_PAGE.replace("PATHS", json.dumps(paths)))
        app = self.app = self.launch(env={"G_MESSAGES_DEBUG": "deskview", "NO_AT_BRIDGE": "0", "LANG": "zh_CN.UTF-8"})
        self.site.wait_report("ready")
        win = app.wait_window()
        self.session.run(["xdotool", "windowactivate", "--sync", str(win)])

        def all_there(panel, nodes):
            return (self.named(nodes, "label", "失败：连接已断开") and self.named(nodes, "push button", "取消下载 hold-b.bin")
                    and len([n for n in nodes if n["name"] == "已保存到“下载”文件夹"]) == 3)
        panel, nodes = self.wait_bar(app, all_there, "six downloads in the bar")
        # Failures in the user's language, never the engine's words.
        self.assertFalse([n for n in nodes if "Connection" in n["name"]], [n["name"] for n in nodes])
        # Three rows show; a line says how many more there are.
        self.assertTrue(self.named(nodes, "label", "还有 3 项下载"), [n["name"] for n in nodes if n["role"] == "label"])
        # The running downloads stay in view, above the ended ones.
        pane = [n for n in nodes if n["role"] == "scroll pane"][0]
        px, py, pw, ph = pane["extents"]
        for name in ("hold-a.bin", "hold-b.bin"):
            x, y, w, h = self.named(nodes, "push button", "取消下载 " + name)["extents"]
            self.assertTrue(py <= y and y + h <= py + ph, f"{name}'s row at {y}..{y + h} is outside {py}..{py + ph}")
        # Every push button has a name, and the rows' buttons name their file.
        buttons = [n for n in nodes if n["role"] == "push button"]
        self.assertTrue(buttons and all(n["name"].strip() for n in buttons), [n["name"] for n in buttons])
        self.assertTrue(self.named(nodes, "push button", "从列表中移除 chunk-inside.bin"))
        self.assertTrue(self.named(nodes, "push button", "在文件夹中显示 quick-3.bin"))

        # hold-b's row ends above hold-a's: hold-a's row does not move.
        before = self.named(nodes, "push button", "取消下载 hold-a.bin")["extents"]
        self.gates["hold-b"].set()
        self.assertTrue(wait_until(lambda: "hold-b.bin" in self.listing(), timeout=30), self.listing())
        panel, nodes = self.wait_bar(app, lambda p, n: self.named(n, "push button", "从列表中移除 hold-b.bin")
                                     and "showing" in self.named(n, "push button", "从列表中移除 hold-b.bin")["states"],
                                     "hold-b's row ended")
        self.assertEqual(self.named(nodes, "push button", "取消下载 hold-a.bin")["extents"], before)
        self.assertRegex(app.output(), r"download of \S+/file/hold-b saved as " +
                         re.escape(os.path.join(self.downloads, "hold-b.bin")))
        # An ended row can be dismissed.
        self.click(self.named(nodes, "push button", "从列表中移除 hold-b.bin"))
        panel, nodes = self.wait_bar(app, lambda p, n: not self.named(n, "push button", "从列表中移除 hold-b.bin"),
                                     "hold-b's row dismissed")
        self.assertTrue(self.named(nodes, "label", "还有 2 项下载"))

        # Escape on the focused bar leaves it while a download runs.
        self.session.run(["xdotool", "key", "F6"])
        self.wait_bar(app, lambda p, n: [m for m in n if "focused" in m["states"]], "F6 reaches the bar")
        self.session.run(["xdotool", "key", "Escape"])
        self.assertTrue(wait_until(lambda: "download bar: stays while a download runs" in app.output(), timeout=15),
                        app.output()[-2000:])
        panel, nodes = self.bar(app)
        self.assertIn("showing", panel["states"])
        self.assertIn("showing", self.named(nodes, "push button", "取消下载 hold-a.bin")["states"])
        # Once nothing runs, Escape hides it.
        self.gates["hold-a"].set()
        self.assertTrue(wait_until(lambda: "hold-a.bin" in self.listing(), timeout=30), self.listing())
        self.session.run(["xdotool", "key", "F6"])
        self.wait_bar(app, lambda p, n: [m for m in n if "focused" in m["states"]], "F6 reaches the bar again")
        self.session.run(["xdotool", "key", "Escape"])
        self.assertTrue(wait_until(lambda: not self.bar(app)[0] or "showing" not in self.bar(app)[0]["states"],
                                   timeout=15), "Escape hides the bar once nothing runs")
        self.assertTrue(app.running())


class DownloadDesktopTest(DownloadTestCase):
    """The download bar's "Show in folder" and the notification of a download that completes while
    the window is in the background, against the desktop's services on a private session bus."""
    session_options = {"dbus": True}

    def test_completed_in_the_background_notifies_and_shows_in_the_folder(self):
        notifier, notices = self.start_service([NOTIFICATION_SERVER])
        shown_log = os.path.join(self.session.tmp, "file-manager.txt")
        self.start_service([FILE_MANAGER_STUB, shown_log])

        app, height = self.launch_with(["gated"], env={"G_MESSAGES_DEBUG": "all"})
        win = app.wait_window()
        self.assertTrue(self.gate_reached.wait(30))
        self.session.run(["xdotool", "windowminimize", "--sync", str(win)])
        self.assertTrue(wait_until(lambda: win not in app.windows()), "the window was minimised")
        self.open_gate.set()

        kind, nid, app_name, _icon, summary, body, *_ = notices.get(timeout=30)
        self.assertEqual((kind, app_name, summary), ("Notify", "Quillon", "Download complete"))
        self.assertEqual(body, f"gated.pdf was saved to {self.downloads}")
        self.assertEqual(self.read("gated.pdf"), REPORT)
        notifier.stdin.write(f"click {nid}\n")
        notifier.stdin.flush()
        self.assertTrue(wait_until(lambda: self.session.active_window() == win), "the window came to the front")

        # "Show in folder" is the last button at the right end of the bar below the view.
        bar = height - int(self.site.wait_report(lambda r: r.get("kind") == "height" and int(r["h"]) < height)["h"])
        # The window manager may bring the window back partly off the screen: move it into view.
        self.session.run(["xdotool", "windowmove", "--sync", str(win), "100", "100"])
        self.session.run(["xdotool", "windowactivate", "--sync", str(win)])
        # On a loaded machine the window manager may still be settling the window when the first
        # click comes: click again (reading the geometry anew) until the file manager hears of it.
        for _ in range(3):
            x, y, w, h = self.session.window_geometry(win)
            r = self.session.run(["xdotool", "mousemove", "--sync", str(x + w - 40), str(y + h - bar // 2), "click", "1"])
            self.assertEqual(r.returncode, 0, r.stderr)
            if wait_until(lambda: os.path.exists(shown_log), timeout=8):
                break
        uri = "file://" + os.path.join(self.downloads, "gated.pdf")
        def first_shown():
            with open(shown_log) as f:
                return f.read().splitlines()[:1]
        self.assertTrue(wait_until(lambda: os.path.exists(shown_log) and first_shown() == [f"ShowItems\t{uri}"],
                                   timeout=15),
                        [l for l in app.output().splitlines() if "download" in l])

    def test_the_notification_shows_the_file_name_as_text(self):
        _notifier, notices = self.start_service([NOTIFICATION_SERVER, "--body-markup"])
        app, _ = self.launch_with(["gated-markup"])
        win = app.wait_window()
        self.assertTrue(self.gate_reached.wait(30))
        self.session.run(["xdotool", "windowminimize", "--sync", str(win)])
        self.assertTrue(wait_until(lambda: win not in app.windows()), "the window was minimised")
        self.open_gate.set()
        kind, _nid, _app, _icon, summary, body, *_ = notices.get(timeout=30)
        self.assertEqual((kind, summary), ("Notify", "Download complete"))
        self.assertEqual(body, html.escape(f"R&D _draft_.pdf was saved to {self.downloads}", quote=False))
        self.assertEqual(self.read("R&D _draft_.pdf"), REPORT)


if __name__ == "__main__":
    main()
