"""What the window gives its user around the page: browser keys and mouse buttons, the find bar,
printing, the user's languages, a page for a site that cannot be reached, and the off-site bar.
Input is real X input (XTEST); the window's own controls are seen through the debug messages the
backend writes under G_MESSAGES_DEBUG=deskview, and through the page's own size."""

import http.server
import os
import ssl
import subprocess
import threading
import time

from harness import E2ETestCase, Site, main, which, wait_until, PORT, SITE_URL, OFFSITE_URL

IDENTIFIER = "app.quillon.desktop"
DEBUG = {"G_MESSAGES_DEBUG": "deskview"}


class EssentialsTestCase(E2ETestCase):
    site_root = "essentials"

    def start(self, env=None):
        app = self.launch(env={**DEBUG, **(env or {})})
        shown = self.site.wait_report(lambda r: r.get("kind") == "pageshow" and r["page"] == "/")
        self.focus(app)
        return app, shown

    def focus(self, app):
        win = app.wait_window()
        self.session.run(["xdotool", "windowactivate", "--sync", str(win)])
        self.session.run(["xdotool", "mousemove", "--window", str(win), "400", "400"])
        return win

    def keys(self, *keys):
        for key in keys:
            r = self.session.run(["xdotool", "key", key])
            self.assertEqual(r.returncode, 0, r.stderr)

    def click(self, button):
        r = self.session.run(["xdotool", "click", str(button)])
        self.assertEqual(r.returncode, 0, r.stderr)

    def wait_log(self, app, text, count=1, timeout=15):
        """Waits until the app has written `text` `count` times."""
        if not wait_until(lambda: app.output().count(text) >= count, timeout=timeout):
            self.fail(f"no {count}x {text!r} within {timeout} s; output:\n{app.output()[-4000:]}")

    def wait_find_bar(self, app, text, timeout=15):
        """Waits until the find bar's latest state is `text`."""
        def latest():
            lines = [l for l in app.output().splitlines() if "find bar: " in l]
            return lines[-1].split("find bar: ", 1)[1] if lines else None
        if not wait_until(lambda: latest() == text, timeout=timeout):
            self.fail(f"the find bar shows {latest()!r}, not {text!r}; output:\n{app.output()[-3000:]}")

    def shown(self, page, **match):
        return self.site.wait_report(lambda r: r.get("kind") == "pageshow" and r["page"] == page
                                     and all(r.get(k) == v for k, v in match.items()))

    def page_loads(self):
        return sum(1 for r in self.site.requests if r[0] == "GET" and r[1] == "/")


class KeysTest(EssentialsTestCase):
    def serve_index_recording_headers(self):
        """Records the cache headers of each request for "/": a reload past the cache asks every
        cache on the way for a fresh copy, a plain reload does not."""
        with open(os.path.join(self.site.root, "index.html"), encoding="utf-8") as f:
            index = f.read()
        self.index_requests = []

        def serve(handler):
            self.index_requests.append((handler.headers.get("Cache-Control"), handler.headers.get("Pragma")))
            return 200, "text/html; charset=utf-8", index

        self.site.routes["/"] = serve

    def actions(self, app, name):
        return app.output().count(f"browser action: {name}\n")

    def test_reload_keys_after_the_page_and_a_kept_key(self):
        self.serve_index_recording_headers()
        app, _ = self.start()
        # The first F5 is kept by the page. Ctrl+R follows it through the same queue of keys: once
        # the window has acted on Ctrl+R, it has acted on the F5 if it was going to.
        self.keys("F5")
        self.site.wait_report({"kind": "kept", "key": "F5"})
        self.keys("ctrl+r")
        self.shown("/", nav="reload")
        self.wait_log(app, "browser action: reload")
        self.assertEqual(self.actions(app, "reload"), 1, "the kept F5 reloaded the page")
        self.assertEqual(len(self.index_requests), 2)
        fresh = ("no-cache", "no-cache")
        for key, past_the_cache in [("F5", False), ("shift+F5", True), ("ctrl+F5", True), ("ctrl+shift+r", True)]:
            with self.subTest(key=key):
                self.keys(key)
                self.shown("/", nav="reload")
                if past_the_cache:
                    self.assertEqual(self.index_requests[-1], fresh, f"{key} went past the cache")
                else:
                    self.assertEqual(self.index_requests[-1], (None, None), f"{key} was a plain reload")
        self.assertEqual(self.index_requests[1], (None, None), "Ctrl+R was a plain reload")
        # Nothing is left over: every key reloaded exactly once.
        self.keys("h")
        self.site.wait_report("height")
        self.assertEqual([r for r in self.site.reports_so_far() if r.get("kind") == "pageshow"], [])
        self.assertEqual(len(self.index_requests), 6)
        self.assertEqual((self.actions(app, "reload"), self.actions(app, "reload past the cache")), (2, 3))
        self.assertTrue(app.running())

    def test_back_and_forward_by_keys_and_mouse_buttons(self):
        app, _ = self.start()
        self.keys("n")
        self.shown("/page2.html")
        # The page keeps the first Alt+Left: nothing moves. Alt+Right, with nowhere to go, follows
        # it: the history-key script reports keys in the order the page saw them, so once the
        # window has heard of Alt+Right it would have heard of an Alt+Left the page left alone.
        self.keys("alt+Left")
        self.site.wait_report({"kind": "kept", "key": "ArrowLeft"})
        self.keys("alt+Right")
        self.wait_log(app, "browser action: forward")
        self.assertEqual(self.actions(app, "back"), 0, "the kept Alt+Left went back")
        self.keys("alt+Left")
        self.shown("/")
        self.keys("alt+Right")
        self.shown("/page2.html")
        self.keys("XF86Back")
        self.shown("/")
        self.keys("XF86Forward")
        self.shown("/page2.html")
        self.click(8)
        self.shown("/")
        self.click(9)
        self.shown("/page2.html")
        self.keys("h")
        self.assertEqual(self.site.wait_report("height")["page"], "/page2.html")
        self.assertEqual([r for r in self.site.reports_so_far() if r.get("kind") == "pageshow"], [],
                         "every move showed exactly one page")
        self.assertEqual((self.actions(app, "back"), self.actions(app, "forward")), (3, 4))


class StopTest(EssentialsTestCase):
    def test_escape_stops_a_load_that_the_page_left_alone(self):
        release = threading.Event()
        self.addCleanup(release.set)

        def slow(handler):
            release.wait(30)
            return 200, "text/html", "<p>late</p>"

        self.site.routes["/slow.html"] = slow
        self.site.routes["/go.js"] = ("text/javascript", 'addEventListener("keydown", function (e) {'
                                      ' if (e.key === "s") location.href = "/slow.html"; });')
        with open(os.path.join(self.site.root, "index.html"), encoding="utf-8") as f:
            self.site.routes["/"] = f.read().replace("</head>", '<script src="/go.js"></script></head>')
        app, _ = self.start()
        self.keys("s")
        self.assertTrue(wait_until(lambda: any(r[1] == "/slow.html" for r in self.site.requests)))
        self.keys("Escape")
        self.wait_log(app, f"load failed: http://127.0.0.1:{PORT}/slow.html: WebKitNetworkError 302")
        # The page that was shown stays, and no unreachable-site page replaces it.
        self.keys("h")
        self.assertEqual(self.site.wait_report("height")["page"], "/")
        self.assertNotIn("unreachable: ", app.output())


class FindBarTest(EssentialsTestCase):
    def test_find_counts_steps_wraps_and_closes(self):
        app, shown = self.start()
        self.keys("ctrl+f")
        self.wait_log(app, "find bar: open")
        self.session.run(["xdotool", "type", "--delay", "50", "apple"])
        self.wait_find_bar(app, "1 of 3")  # case-insensitive
        self.keys("F3")
        self.wait_find_bar(app, "2 of 3")
        self.keys("Return")
        self.wait_find_bar(app, "3 of 3")
        self.keys("Return")
        self.wait_find_bar(app, "1 of 3")  # wraps around
        self.keys("shift+F3")
        self.wait_find_bar(app, "3 of 3")
        self.keys("shift+Return")
        self.wait_find_bar(app, "2 of 3")
        self.keys("BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "z", "z")
        self.wait_find_bar(app, "No matches")
        self.keys("Escape")
        self.wait_log(app, "find bar: closed")
        # The bar took room above the page while it was open, and gives it back.
        self.keys("ctrl+r")
        again = self.shown("/", nav="reload")
        self.assertEqual(again["height"], shown["height"])


class PrintTest(EssentialsTestCase):
    def test_print_dialog_prints_to_pdf_and_remembers_the_printer(self):
        which("pdftotext")
        # Only the print-to-file backend: no print server to wait for.
        gtk_dir = os.path.join(self.session.config_home, "gtk-3.0")
        os.makedirs(gtk_dir, exist_ok=True)
        with open(os.path.join(gtk_dir, "settings.ini"), "w") as f:
            f.write("[Settings]\ngtk-print-backends=file\n")
        # The printer used last time: to a PDF file.
        pdf = os.path.join(self.session.tmp, "page.pdf")
        folder = os.path.join(self.session.data_home, IDENTIFIER)
        os.makedirs(folder, mode=0o700, exist_ok=True)
        settings = os.path.join(folder, "print-settings.ini")
        with open(settings, "w") as f:
            f.write("[Print Settings]\nprinter=Print to File\noutput-file-format=pdf\n"
                    f"output-uri=file://{pdf}\n")
        os.utime(settings, (1, 1))

        app, _ = self.start()
        self.keys("ctrl+p")
        dialog = self.wait_dialog(app)
        # The dialog's default answer prints; the printer list fills in asynchronously.
        deadline = time.monotonic() + 20
        while not os.path.exists(pdf) and time.monotonic() < deadline:
            self.session.run(["xdotool", "windowactivate", "--sync", str(dialog)])
            self.keys("Return")
            wait_until(lambda: os.path.exists(pdf), timeout=2)
        self.wait_log(app, "print: finished")
        text = subprocess.run(["pdftotext", pdf, "-"], capture_output=True, text=True).stdout
        self.assertIn("Quillon print sample", text)
        self.assertIn("apple a day", text)
        self.assertGreater(os.stat(settings).st_mtime, 1, "the settings were written again")
        with open(settings) as f:
            kept = f.read()
        self.assertIn("Print to File", kept)
        self.assertIn("[Page Setup]", kept)

        # The page's own window.print() opens the same dialog; Escape closes it without printing.
        self.wait_log(app, "print dialog: print")
        self.focus(app)
        self.keys("x")
        dialog = self.wait_dialog(app)
        self.session.run(["xdotool", "windowactivate", "--sync", str(dialog)])
        self.keys("Escape")
        self.wait_log(app, "print dialog: cancel")
        self.assertTrue(wait_until(lambda: len(app.windows()) == 1), "the dialog closed")

    def start_on(self, page):
        """Starts on the site page `page` (a route) and focuses the window."""
        app = self.launch(env=DEBUG)
        self.site.wait_report({"kind": "ready", "page": page})
        self.focus(app)
        return app

    def test_frames_of_other_origins_get_no_dialog(self):
        self.site.routes["/"] = ('<!doctype html><body><script>fetch("/report?kind=ready&page=/")</script>'
                                 f'<iframe src="{OFFSITE_URL}/printer.html"></iframe></body>')
        self.site.routes["/printer.html"] = (
            f'<!doctype html><script>onload = function () {{ print(); print();'
            f' fetch("{SITE_URL}/report?kind=frame-printed"); }};</script>')
        app = self.start_on("/")
        # print() returns at once: no dialog holds it.
        self.site.wait_report("frame-printed")
        self.assertEqual(app.windows(), [app.wait_window()], "no dialog")
        self.assertNotIn("print dialog: open", app.output())
        self.assertIn("print dialog: refused for the page (another origin may have asked)", app.output())

    def test_a_page_is_not_given_the_dialog_again_right_after_a_cancel(self):
        self.site.routes["/"] = (
            '<!doctype html><body><script>fetch("/report?kind=ready&page=/");'
            'function go(i) { print(); fetch("/report?kind=printed&n=" + i); if (i < 2) setTimeout(go, 300, i + 1); }'
            'addEventListener("keydown", function (e) { if (e.key === "x") go(0); });</script></body>')
        app = self.start_on("/")
        self.keys("x")
        dialog = self.wait_dialog(app)
        self.session.run(["xdotool", "windowactivate", "--sync", str(dialog)])
        self.keys("Escape")
        # The two calls right after the cancel return without a dialog.
        self.site.wait_report({"kind": "printed", "n": "2"})
        self.assertEqual(app.output().count("print dialog: open"), 1, app.output()[-3000:])
        self.assertIn("print dialog: refused for the page (just cancelled)", app.output())
        self.assertTrue(wait_until(lambda: len(app.windows()) == 1), "the dialog closed")

    def test_closing_the_window_ends_the_app_while_the_page_keeps_printing(self):
        self.site.routes["/"] = (
            '<!doctype html><body><script>fetch("/report?kind=ready&page=/");'
            'addEventListener("keydown", function (e) { if (e.key === "x") for (;;) print(); });</script></body>')
        app = self.start_on("/")
        self.keys("x")
        self.wait_dialog(app)
        app.close_window()
        self.assertEqual(app.wait_exit(), 0, app.output()[-3000:])

    def wait_dialog(self, app):
        main_window = app.wait_window()
        found = wait_until(lambda: [w for w in app.windows() if w != main_window], timeout=20)
        self.assertTrue(found, f"no print dialog; output:\n{app.output()[-3000:]}")
        name = self.session.run(["xdotool", "getwindowname", str(found[0])]).stdout.strip()
        self.assertEqual(name, "Print")
        return found[0]


class LanguageTest(EssentialsTestCase):
    def test_languages_follow_the_locale_environment(self):
        headers = []
        with open(os.path.join(self.site.root, "index.html"), encoding="utf-8") as f:
            index = f.read()

        def serve_index(handler):
            headers.append(handler.headers.get("Accept-Language"))
            return 200, "text/html; charset=utf-8", index

        self.site.routes["/"] = serve_index
        # (environment, navigator.language, Accept-Language); none of these locales is installed.
        cases = [
            ({"LANG": "de_DE.UTF-8"}, "de-DE", "de-DE,de;q=0.90"),
            ({"LANG": "C.UTF-8", "LANGUAGE": "fr_CA:en_GB"}, "fr-CA", "fr-CA,fr;q=0.90,en-GB;q=0.80,en;q=0.70"),
            ({"LANG": "C.UTF-8", "LC_ALL": "pt_BR.UTF-8"}, "pt-BR", "pt-BR,pt;q=0.90"),
            ({"LANG": "de_DE.UTF-8", "LC_MESSAGES": "ja_JP.UTF-8"}, "ja-JP", "ja-JP,ja;q=0.90"),
            ({"LANG": "C.UTF-8"}, "en-US", "en-US"),
        ]
        for env, language, accept in cases:
            with self.subTest(env=env):
                headers.clear()
                app = self.launch(env=env)
                try:
                    shown = self.shown("/")
                finally:
                    app.kill()
                    app.wait_exit()
                self.assertEqual(shown["language"], language)
                self.assertEqual(shown["languages"][0], language)
                self.assertEqual(headers[0], accept)


class UnreachableTest(EssentialsTestCase):
    def test_site_down_at_start_then_up_is_shown_without_input(self):
        self.site.close()
        app = self.launch(env=DEBUG)
        self.wait_log(app, f"unreachable: http://127.0.0.1:{PORT}/: ")
        self.assertIn("refused the connection", app.output())
        app.wait_window()
        # The site comes back once its stand-in page is up.
        self.wait_log(app, "unreachable: page document")
        self.site = Site(self.site_root)
        self.addCleanup(self.site.close)
        shown = self.shown("/", nav="reload")
        self.assertEqual(self.site.requests[0][:2], ("GET", "/"), "the retry asks for the failed address")
        self.assertIn(f"unreachable: retrying http://127.0.0.1:{PORT}/ (timer)", app.output())
        self.assertEqual(shown["host"], f"127.0.0.1:{PORT}")
        # The page stood in an opaque origin, which no grant of the page bridge names.
        self.assertIn("unreachable: page document about:blank null", app.output())
        self.assertTrue(app.running())

    def test_retry_button_loads_the_failed_address(self):
        self.site.close()
        app = self.launch(env=DEBUG)
        # After the first retry by itself, the next one is six seconds away: the button comes first.
        self.wait_log(app, f"unreachable: http://127.0.0.1:{PORT}/: ", count=2)
        self.focus(app)
        self.site = Site(self.site_root)
        self.addCleanup(self.site.close)
        # The page's one control takes the focus with Tab; Return presses it.
        self.keys("Tab", "Return")
        self.shown("/")
        self.assertIn(f"unreachable: retrying http://127.0.0.1:{PORT}/ (button)", app.output())
        self.assertEqual(self.site.requests[0][:2], ("GET", "/"))

    def test_a_failed_form_is_never_sent_again_and_retries_go_on(self):
        methods = []
        up = threading.Event()

        def submit(handler):
            methods.append(handler.command)
            if handler.command == "POST" or not up.is_set():
                handler.close_connection = True  # no answer at all: the load fails
                return None
            return 200, "text/html", '<script>fetch("/report?kind=answered")</script>'

        self.site.routes["/"] = ('<!doctype html><body><form method="post" action="/submit"><input name="a" value="1">'
                                 '</form><script>fetch("/report?kind=ready");'
                                 'addEventListener("keydown", function (e) {'
                                 ' if (e.key === "s") document.forms[0].submit(); });</script></body>')
        self.site.routes["/submit"] = submit
        app = self.launch(env=DEBUG)
        self.site.wait_report("ready")
        self.focus(app)
        self.keys("s")
        failed = f"unreachable: http://127.0.0.1:{PORT}/submit: "
        # It is tried again by itself, and fails again: the retries go on.
        self.wait_log(app, failed, count=2)
        # F5 on the page tries again at once.
        up.set()
        self.focus(app)
        self.keys("F5")
        self.site.wait_report("answered")
        self.assertEqual(methods.count("POST"), 1, f"the form was sent once, by the user: {methods}")

    def test_certificate_failure_is_shown_and_never_bypassed(self):
        tls = TlsServer(self.session.tmp)
        self.addCleanup(tls.close)
        target = f"https://localhost:{tls.port}/"
        self.site.routes["/"] = f'<script>location.href = "{target}";</script>'
        app = self.launch(env=DEBUG)
        self.wait_log(app, f"unreachable: {target}: The site's identity could not be verified")
        # It is tried again later, and fails again: the certificate is never accepted.
        self.wait_log(app, f"unreachable: retrying {target} (timer)")
        self.wait_log(app, f"unreachable: {target}: ", count=2)
        self.assertEqual(tls.requests, [], "no request ever reached the server")
        self.assertGreaterEqual(tls.handshakes, 2)


class TlsServer:
    """An https server on a free port with a self-signed certificate that nobody trusts."""

    def __init__(self, folder):
        cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
        subprocess.run([which("openssl"), "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=localhost", "-keyout", key, "-out", cert], check=True, capture_output=True)
        self.requests = []
        self.handshakes = 0
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                outer.requests.append(self.path)
                self.send_response(200)
                self.end_headers()

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def get_request(self):
                sock, addr = super().get_request()
                outer.handshakes += 1
                return sock, addr

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server = Server(("127.0.0.1", 0), Handler)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True, do_handshake_on_connect=False)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# An off-site page that replaces itself: "b" with a blob: page that imitates the site's sign-in,
# "a" with a blank page.
IMPOSTOR = """<!doctype html><html><body><p>Elsewhere</p><script>
fetch("SITE/report?kind=ready&page=/impostor.html");
var fake = '<!doctype html><title>Essentials fixture</title><p>Sign in</p><input type="password">' +
  '<scr' + 'ipt>function r(k) { var x = new XMLHttpRequest(); x.open("POST", "SITE/report", false);' +
  ' x.send(JSON.stringify({kind: k, page: location.protocol, height: innerHeight})); }' +
  ' r("imitation"); addEventListener("keydown", function (e) { if (e.key === "h") r("height"); });</scr' + 'ipt>';
addEventListener("keydown", function (e) {
  if (e.key === "b") location.href = URL.createObjectURL(new Blob([fake], {type: "text/html"}));
  if (e.key === "a") location.href = "about:blank";
});
</script></body></html>"""


class OffsiteBarTest(EssentialsTestCase):
    def bar_states(self, app):
        return [l.split("off-site bar: ", 1)[1] for l in app.output().splitlines() if "off-site bar: " in l]

    def next_bar_state(self, app, before):
        """The bar's state once it has changed from the `before` states."""
        self.assertTrue(wait_until(lambda: len(self.bar_states(app)) > before, timeout=15),
                        f"the bar was not updated; output:\n{app.output()[-3000:]}")
        return self.bar_states(app)[-1]

    def test_bar_stays_while_the_top_document_is_not_the_sites(self):
        self.site.routes["/impostor.html"] = IMPOSTOR.replace("SITE", SITE_URL)
        self.site.routes["/go.js"] = ("text/javascript", 'addEventListener("keydown", function (e) {'
                                      f' if (e.key === "i") location.href = "{OFFSITE_URL}/impostor.html"; }});')
        with open(os.path.join(self.site.root, "index.html"), encoding="utf-8") as f:
            self.site.routes["/"] = f.read().replace("</head>", '<script src="/go.js"></script></head>')
        away = f"localhost:{PORT} (not secure)"
        for key, state in (("b", away), ("a", "about:blank (not secure)")):
            with self.subTest(key=key):
                app, home = self.start()
                try:
                    self.keys("i")
                    self.site.wait_report({"kind": "ready", "page": "/impostor.html"})
                    self.wait_log(app, f"off-site bar: {away}")
                    before = len(self.bar_states(app))
                    self.keys(key)
                    self.assertEqual(self.next_bar_state(app, before), state)
                    if key == "b":
                        self.assertEqual(self.site.wait_report("imitation")["page"], "blob:")
                        self.keys("h")
                        height = self.site.wait_report("height")["height"]
                        self.assertLess(height, home["height"], "the bar is above the imitation")
                finally:
                    app.kill()
                    app.wait_exit()

    def test_bar_shows_off_site_and_goes_back_to_the_site(self):
        app, home = self.start()
        full = home["height"]
        self.keys("o")
        away = self.shown("/away.html")
        self.assertEqual(away["host"], f"localhost:{PORT}")
        self.wait_log(app, f"off-site bar: localhost:{PORT} (not secure)")
        self.keys("h")
        height = self.site.wait_report(lambda r: r.get("kind") == "height" and r["page"] == "/away.html")["height"]
        self.assertLess(height, full, "the bar takes room above the view")
        bar = full - height
        self.assertLess(bar, 80, "the bar is slim")

        # Its button, at the bar's right end, goes back to the site.
        win = app.wait_window()
        x, y, w, _ = self.session.window_geometry(win)
        self.session.run(["xdotool", "mousemove", "--sync", str(x + w - 30), str(y + bar // 2), "click", "1"])
        back = self.shown("/")
        self.assertEqual(back["host"], f"127.0.0.1:{PORT}")
        self.wait_log(app, "off-site bar: hidden")
        self.keys("h")
        height = self.site.wait_report(lambda r: r.get("kind") == "height" and r["page"] == "/")["height"]
        self.assertEqual(height, full, "the view fills the client area again")

    def test_escape_in_the_bar_leaves_it_while_off_the_site(self):
        app, home = self.start()
        full = home["height"]
        self.keys("o")
        self.shown("/away.html")
        self.wait_log(app, f"off-site bar: localhost:{PORT} (not secure)")
        # Escape with the focus in the bar gives the page the focus, and the bar stays.
        self.keys("F6", "Escape")
        self.wait_log(app, "off-site bar: stays")
        # The page has the keys again (the first one after a change of focus is sometimes lost).
        height = None
        for _ in range(3):
            self.keys("h")
            try:
                height = self.site.wait_report(lambda r: r.get("kind") == "height" and r["page"] == "/away.html",
                                               timeout=5)["height"]
                break
            except AssertionError:
                pass
        self.assertIsNotNone(height, f"the page hears no key; output:\n{app.output()[-3000:]}")
        self.assertLess(height, full, "the bar is still above the view")
        self.assertNotIn("off-site bar: hidden", app.output())


if __name__ == "__main__":
    main()
