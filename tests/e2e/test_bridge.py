"""The page bridge: the page API in the built-in start page and in the site's pages, the
permission check by the calling document's own origin, malformed calls, and the opener's scope.

Calls made from the start page need code running there; the start page has none of its own, so
those tests run the probe build (Quillon's configuration and opener plus one probe script,
QUILLON_BRIDGE_PROBE). Everything else runs the real executable."""

import json
import os
import re
import sys
import urllib.parse

from harness import E2ETestCase, main, OFFSITE_URL, SITE_URL, wait_until

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PROBE_BIN = os.environ.get("QUILLON_BRIDGE_PROBE")
if not PROBE_BIN:
    raise RuntimeError("QUILLON_BRIDGE_PROBE is not set; run the end-to-end tests through CTest")

SITE_HOST = urllib.parse.urlsplit(SITE_URL).netloc
OFFSITE_HOST = urllib.parse.urlsplit(OFFSITE_URL).netloc


def granted_operations():
    """The main-window grant's operations, read from where the grant takes them: the framework's
    operation list and the opener operations the application adds."""
    with open(os.path.join(REPO, "framework", "src", "bridge", "operations.txt"), encoding="utf-8") as f:
        listed = [line.split()[0] for line in f if line.strip() and not line.startswith("#")]
    with open(os.path.join(REPO, "src", "grants.cpp"), encoding="utf-8") as f:
        source = f.read()
    line = source[source.index("kMainWindowOpenerOperations[] = {"):]
    return listed + re.findall(r'"([a-z_]+\.[a-z_]+)"', line[:line.index("}")])


GRANTED = granted_operations()
# Every operation a page might try: the granted ones, the opener's ungranted one, and two that
# do not exist.
ALL_OPERATIONS = GRANTED + ["opener.open_path", "window.fly", "nowhere.nothing"]


def acl(name):
    return f"Command {name} not allowed by ACL"


def redirect_page(url):
    return "<!DOCTYPE html><script>location.replace(%s)</script>" % json.dumps(url)


class UrlRecorder:
    """Registers a recorder as the session's default handler of http and https URLs; the URLs
    it is started with end up in a file."""

    def __init__(self, session):
        self.log = os.path.join(session.tmp, "opened-urls.txt")
        script = os.path.join(session.tmp, "record_url.py")
        with open(script, "w") as f:
            f.write("import sys\nwith open(%r, 'a') as log:\n    log.write(sys.argv[1] + '\\n')\n" % self.log)
        apps = os.path.join(session.data_home, "applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "quillon-test-recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\n"
                    f"Exec={sys.executable} {script} %u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        with open(os.path.join(session.config_home, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n"
                    "x-scheme-handler/http=quillon-test-recorder.desktop\n"
                    "x-scheme-handler/https=quillon-test-recorder.desktop\n")

    def urls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return f.read().splitlines()


class BridgeTestCase(E2ETestCase):
    site_root = "bridge"

    def setUp(self):
        super().setUp()
        self.site.routes["/ops.json"] = ("application/json", json.dumps(ALL_OPERATIONS))
        self.recorder = UrlRecorder(self.session)

    def open(self, url, binary=None):
        """Launches the app; its first page at the site origin sends the window on to `url`."""
        self.site.routes["/"] = redirect_page(url)
        return self.launch(binary=binary)

    def results(self, page=None, timeout=60):
        """Waits for the page's "done" report and returns its call outcomes by name, and the
        other reports by kind."""
        match = {"kind": "done"}
        if page is not None:
            match["page"] = page
        self.site.wait_report(match, timeout=timeout)
        calls, others = {}, {}
        for r in self.site.reports_so_far():
            if page is not None and r.get("page") != page:
                continue
            if r.get("kind") == "call":
                calls[r["name"]] = r
            else:
                others[r.get("kind")] = r
        return calls, others

    def assert_nothing_opened(self):
        """Nothing was handed to the system: an address opened now through the desktop's own
        tool reaches the recorder, and is all it has seen."""
        control = "https://example.org/control"
        self.assertEqual(self.session.run(["gio", "open", control]).returncode, 0)
        self.assertTrue(wait_until(lambda: control in self.recorder.urls()), "the recorder did not answer")
        self.assertEqual(self.recorder.urls(), [control], "something was handed to the system")

    def assertRefused(self, call, text):
        self.assertFalse(call["ok"], call)
        self.assertEqual(call.get("error"), text, call)


class StartPageTest(BridgeTestCase):
    def test_start_page_reaches_the_granted_modules(self):
        # The probe opens the start page itself: a page of the site may not send the window there.
        app = self.launch(args=["deskview://localhost/"], binary=PROBE_BIN)
        calls, others = self.results()
        start = others["start"]
        self.assertEqual(start["href"], "deskview://localhost/")
        # The page itself, decompressed and served as HTML.
        self.assertEqual(start["title"], "Quillon")
        self.assertEqual(start["text"], "正在启动 Quillon…")
        self.assertEqual(start["content_type"], "text/html")
        self.assertEqual(start["charset"], "UTF-8")
        self.assertEqual(start["modules"], ["app", "core", "event", "image", "menu", "opener", "path",
                                            "resources", "tray", "webview", "window"])
        self.assertTrue(start["opener"])

        # The window query gets a real answer, and the maximize toggle acts on the window.
        self.assertEqual((calls["window.is_maximized"]["ok"], calls["window.is_maximized"]["value"]), (True, False))
        self.assertTrue(calls["window.toggle_maximize"]["ok"], calls["window.toggle_maximize"])
        after = calls["window.is_maximized after toggle"]
        self.assertEqual((after["ok"], after["value"]), (True, True), after)
        win = app.wait_window()
        state = self.session.run(["xprop", "-id", str(win), "_NET_WM_STATE"]).stdout
        self.assertIn("_NET_WM_STATE_MAXIMIZED_VERT", state)

        values = {name: c.get("value") for name, c in calls.items() if c["ok"]}
        self.assertEqual(values["window.title"], "Quillon")
        self.assertEqual(values["window.get_all"], ["main"])
        self.assertEqual(values["webview.get_all"], [{"label": "main", "window_label": "main"}])
        self.assertEqual(values["webview.size"], values["window.inner_size"])
        self.assertIsNone(values["webview.toggle_devtools"])
        self.assertEqual(values["window.primary_monitor"]["size"], {"width": 3840, "height": 2160})
        self.assertEqual(values["app.name"], "Quillon")
        self.assertEqual(values["app.version"], "1.0.0")
        self.assertTrue(values["app.identifier"].endswith(".desktop"))
        self.assertIs(values["app.supports_multiple_windows"], True)
        self.assertEqual(values["path.join"], "a/c")
        self.assertEqual(values["path.resolve_directory"],
                         os.path.join(self.session.config_home, values["app.identifier"]))

        self.assertRefused(calls["window.activity_name"], "window.activity_name is not supported on this platform")
        self.assertRefused(calls["menu.new"], "menu.new is not supported")
        self.assertRefused(calls["tray.new"], "tray.new is not supported")
        # Not granted even here, or not existing at all: the same refusal.
        self.assertRefused(calls["window.fly"], acl("window.fly"))
        self.assertRefused(calls["opener.open_path"], acl("opener.open_path"))
        self.assertRefused(calls["window.is_maximized missing label type"],
                           "invalid args for command window.is_maximized: label must be a string or null")

        # An event emitted through the bridge reached the page's listener, payload intact.
        received = others["event"]["received"]
        self.assertEqual(received["event"], "probe-ping")
        self.assertEqual(received["payload"], {"n": 7, "text": "</script>\u2028"})


class SitePageTest(BridgeTestCase):
    def test_site_page_may_only_open_urls(self):
        page = f"{SITE_HOST}/site_calls.html"
        self.open("/site_calls.html")
        calls, others = self.results(page)
        self.assertEqual(others["page"]["bridge"], "object")
        self.assertFalse(others["page"]["handler_visible"], "the native handler lives in the relay's world only")

        for name, text in [
            ("window.is_maximized", acl("window.is_maximized")),
            ("opener.open_path", acl("opener.open_path")),
            ("opener.reveal_item_in_dir", acl("opener.reveal_item_in_dir")),
            ("window.fly", acl("window.fly")),
            # The site passes the check for the open-URL command; its scope refuses these.
            ("open_url file", "Not allowed to open url file:///etc/passwd"),
            ("open_url javascript", "Not allowed to open url javascript:alert(1)"),
            ("open_url with program", "Not allowed to open url https://example.org/ with firefox"),
        ]:
            with self.subTest(name=name):
                self.assertRefused(calls[name], text)
        self.assertTrue(calls["open_url https"]["ok"], calls["open_url https"])
        self.assertTrue(wait_until(lambda: "https://example.org/from-site" in self.recorder.urls()),
                        self.recorder.urls())

        sweep = others["sweep"]["results"]
        self.assertEqual(set(sweep), set(ALL_OPERATIONS))
        for name, outcome in sweep.items():
            expected = ("invalid args for command opener.open_url: missing required key url"
                        if name == "opener.open_url" else acl(name))
            self.assertEqual(outcome, expected, name)
        self.assertEqual(self.recorder.urls(), ["https://example.org/from-site"])

    def test_malformed_calls_are_refused_and_the_app_keeps_running(self):
        page = f"{SITE_HOST}/malformed.html"
        app = self.open("/malformed.html")
        calls, _ = self.results(page, timeout=120)

        big = calls["ten megabytes"]
        self.assertFalse(big["ok"], {k: v for k, v in big.items() if k != "body"})
        self.assertRegex(big["error"], r"^invalid bridge call: message of \d+ bytes exceeds the limit of 4194304 bytes$")

        # Texts sent straight to the relay get an answer of the same form.
        for name, pattern in [
            # Native code words the refusal of a call whose command the relay could not read.
            ("not json", r"^invalid bridge call: invalid JSON at offset \d+: "),
            ("not an object", r"^invalid bridge call: the message is not an object$"),
            ("no command", r"^invalid bridge call: missing command name$"),
        ]:
            with self.subTest(name=name):
                answer = json.loads(calls[name]["value"])
                self.assertFalse(answer["ok"])
                self.assertRegex(answer["error"], pattern)

        for name, pattern in [
            ("cyclic arguments", r"^invalid bridge call: the arguments cannot be sent as JSON"),
            ("arguments not an object", r"^invalid bridge call: arguments of opener\.open_url must be an object$"),
            ("missing url", r"^invalid args for command opener\.open_url: missing required key url$"),
            ("url not a string", r"^invalid args for command opener\.open_url: url must be a string$"),
            ("with not a string", r"^invalid args for command opener\.open_url: with must be a string or null$"),
            ("deep nesting", r"^invalid bridge call: invalid JSON at offset \d+: nesting too deep$"),
        ]:
            with self.subTest(name=name):
                self.assertFalse(calls[name]["ok"], calls[name])
                self.assertRegex(calls[name]["error"], pattern)

        # The bridge still answers, the process still runs, and nothing was opened.
        self.assertRefused(calls["afterwards"], "Not allowed to open url javascript:void 0")
        self.assertTrue(app.running(), app.output())
        self.assert_nothing_opened()


class OtherOriginTest(BridgeTestCase):
    def test_every_call_is_refused_after_navigating_to_another_origin(self):
        page = f"{OFFSITE_HOST}/offsite_calls.html"
        self.open(OFFSITE_URL + "/offsite_calls.html")
        calls, others = self.results(page)
        self.assertEqual(others["page"]["origin"], OFFSITE_URL)
        self.assertTrue(others["page"]["top"])
        self.assertEqual(others["page"]["bridge"], "object")
        self.assertRefused(calls["open_url"], acl("opener.open_url"))
        sweep = others["sweep"]["results"]
        self.assertEqual(set(sweep), set(ALL_OPERATIONS))
        for name, outcome in sweep.items():
            self.assertEqual(outcome, acl(name), name)
        self.assert_nothing_opened()

    def test_cross_origin_frame_is_refused_even_when_it_claims_the_site_origin(self):
        frame_page = f"{OFFSITE_HOST}/frame_calls.html"
        self.open("/frame_host.html")
        calls, others = self.results(frame_page)
        frame = others["frame"]
        self.assertEqual(frame["origin"], OFFSITE_URL)
        self.assertEqual(frame["bridge"], "object")
        self.assertFalse(frame["handler_visible"])
        self.assertTrue(frame["parent_blocked"], "a cross-origin frame cannot send events into the site's page")

        self.assertRefused(calls["open_url"], acl("opener.open_url"))
        forged = json.loads(calls["forged claim"]["value"])
        self.assertEqual(forged, {"ok": False, "error": acl("opener.open_url")})
        self.assertRefused(calls["window.is_maximized"], acl("window.is_maximized"))

        # The site's own page, in the same window, passes the check for the same command.
        host = self.site.wait_report({"kind": "call", "page": f"{SITE_HOST}/frame_host.html"})
        self.assertRefused(host, "Not allowed to open url javascript:void 0")
        self.assert_nothing_opened()


def csp_sandboxed(handler):
    """The origin probe, served with a sandbox policy: the document gets an opaque origin."""
    with open(os.path.join(REPO, "tests", "e2e", "sites", "bridge", "origin_frame.html"), encoding="utf-8") as f:
        return 200, "text/html; charset=utf-8", f.read(), {"Content-Security-Policy": "sandbox allow-scripts"}


class OpaqueOriginTest(BridgeTestCase):
    """Callers are judged by their document's origin as the engine sees it, not by its address."""

    # Passed the permission check as the site; the opener's scope refused the address.
    AS_SITE = "Not allowed to open url javascript:void 0"
    REFUSED = acl("opener.open_url")

    def setUp(self):
        super().setUp()
        self.site.routes["/csp_sandboxed.html"] = csp_sandboxed

    def origin_reports(self, names):
        return {name: self.site.wait_report({"kind": "origin", "name": name}, timeout=60) for name in names}

    def test_opaque_frames_are_refused_and_inheriting_documents_count_as_the_site(self):
        self.open("/origins.html")
        opaque = ["sandboxed", "csp sandbox", "sandboxed srcdoc", "data"]
        inheriting = ["srcdoc", "blob", "about:blank"]
        reports = self.origin_reports(opaque + inheriting + ["top"])
        for name in opaque:
            with self.subTest(frame=name):
                r = reports[name]
                self.assertEqual(r["origin"], "null", r)
                self.assertEqual(r["bridge"], "object", r)
                self.assertEqual(r["result"], self.REFUSED, r)
        # Documents that inherit the site's origin are the site's own: its scripts reach into them
        # anyway. Sandboxed or not is what counts, not the address.
        for name in inheriting + ["top"]:
            with self.subTest(frame=name):
                r = reports[name]
                self.assertEqual(r["origin"], SITE_URL, r)
                self.assertEqual(r["bridge"], "object", r)
                self.assertEqual(r["result"], self.AS_SITE, r)
        self.assertEqual(reports["sandboxed"]["href"], SITE_URL + "/origin_frame.html")
        self.assert_nothing_opened()

    def test_sandboxed_top_document_of_the_site_hands_nothing_off(self):
        # The whole window on a page of the site served with a sandbox policy: its address is the
        # site's, its origin opaque. The lock script's link hand-off is refused with the rest.
        self.site.routes["/sandboxed_top.html"] = lambda h: (
            200, "text/html; charset=utf-8",
            '<!DOCTYPE html><a id="out" href="https://example.org/from-sandbox">out</a>'
            '<script src="/origin_probe.js"></script>'
            '<script>addEventListener("load", function () { document.getElementById("out").click(); });</script>',
            {"Content-Security-Policy": "sandbox allow-scripts"})
        self.open("/sandboxed_top.html")
        r = self.origin_reports(["top"])["top"]
        self.assertEqual((r["origin"], r["result"]), ("null", self.REFUSED), r)
        self.assertEqual(r["href"], SITE_URL + "/sandboxed_top.html")
        self.assert_nothing_opened()


class LocalPageTest(BridgeTestCase):
    """A page of the site cannot send a frame or the window to the built-in local page, which
    holds the broad grant; the application's own load of it is tested above."""

    TOP = ["assign", "replace", "link", "form", "redirect", "refresh", "open"]

    def test_remote_documents_cannot_navigate_to_the_local_page(self):
        self.site.routes["/to_local"] = lambda h: (302, "text/plain", "", {"Location": "deskview://localhost/"})
        self.site.routes["/to_site"] = lambda h: (
            302, "text/plain", "", {"Location": urllib.parse.unquote(urllib.parse.urlsplit(h.path).query)})
        self.site.routes["/arrived.html"] = "<!DOCTYPE html><p>a page of the site</p>"
        self.open("/local_page.html")
        for name in ["src", "redirect", "location"]:
            with self.subTest(frame=name):
                frame = self.site.wait_report({"kind": "frame", "name": name}, timeout=60)
                # The same way took the control frame to a page of the site ...
                self.assertEqual(frame["control"], "/arrived.html", frame)
                # ... while the frame sent to the local page loaded nothing and kept its document.
                self.assertEqual((frame["loads"], frame["readable"]), (0, True), frame)
        for name in self.TOP:
            with self.subTest(window=name):
                # The page is still there to say so, and it went on by the same way: the way works.
                stayed = self.site.wait_report({"kind": "stayed", "name": name}, timeout=60)
                # (window.open opens nothing in the window at all: the page goes on by assignment.)
                self.assertEqual(stayed["via"], "assign" if name == "open" else name)
        # No try started to leave the page; each one would have said so before the next load.
        self.assertEqual([r for r in self.site.reports_so_far() if r.get("kind") == "left"], [])


if __name__ == "__main__":
    main()
