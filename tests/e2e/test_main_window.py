"""The main window: first request, title, sizes, position, script order, exit statuses."""

import os

from harness import E2ETestCase, main, SITE_URL, wait_until

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
FIXTURE_APP = os.environ.get("QUILLON_FIXTURE_APP")

with open(os.path.join(REPO, "src", "page", "lock.css"), encoding="utf-8") as f:
    LOCK_CSS = f.read()


class MainWindowTest(E2ETestCase):
    site_root = "foundation"

    def test_first_request_title_single_window_and_close(self):
        app, _ = self.start_and_wait_ready()
        self.assertEqual(self.site.requests[0][:2], ("GET", "/"))
        win = app.wait_window()
        name = self.session.run(["xdotool", "getwindowname", str(win)]).stdout.strip()
        self.assertEqual(name, "Quillon")
        self.assertEqual(len(app.windows()), 1, "exactly one visible top-level window")
        self.check_application_icon(win)

        app.close_window()
        self.assertEqual(app.wait_exit(), 0)
        self.assertNotIn("Quillon桌面客户端启动失败", app.output())

    def check_application_icon(self, win):
        """The window carries the 32x32 application artwork: transparent corners, opaque square."""
        r = self.session.run(["xprop", "-id", str(win), "-notype", "32c", "_NET_WM_ICON"])
        _, _, values = r.stdout.partition("=")
        numbers = [int(v) for v in values.split(",") if v.strip()]
        self.assertGreaterEqual(len(numbers), 2, r.stdout + r.stderr)
        width, height, argb = numbers[0], numbers[1], numbers[2:]
        self.assertEqual((width, height), (32, 32))
        self.assertEqual(len(argb), 32 * 32)
        self.assertEqual(argb[0] >> 24, 0, "corner is transparent")
        square = argb[3 * 32 + 16]
        self.assertEqual(square >> 24, 0xFF, "square is opaque")
        self.assertGreater(square & 0xFF, (square >> 16) & 0xFF, "square is blue")

    def test_inner_size_and_minimum(self):
        app, _ = self.start_and_wait_ready()
        win = app.wait_window()
        self.assertEqual(self.session.window_geometry(win)[2:], (1280, 820))

        self.session.run(["xdotool", "windowsize", str(win), "500", "400"])
        clamped = wait_until(lambda: self.session.window_geometry(win)[2:] == (960, 600))
        self.assertTrue(clamped, f"resized to {self.session.window_geometry(win)[2:]}")

    def test_window_is_centred_with_its_frame(self):
        app, _ = self.start_and_wait_ready()
        win = app.wait_window()
        # The window manager frames the window: without a frame, centring the client area alone
        # would pass for centring the whole window.
        self.assertTrue(wait_until(lambda: self.session.frame_extents(win) != (0, 0, 0, 0), timeout=10),
                        "the window manager put no frame around the window")
        x, y, w, h = self.session.window_geometry(win)
        left, right, top, bottom = self.session.frame_extents(win)
        outer_x, outer_y = x - left, y - top
        outer_w, outer_h = w + left + right, h + top + bottom
        self.assertAlmostEqual(outer_x, (3840 - outer_w) / 2, delta=2)
        self.assertAlmostEqual(outer_y, (2160 - outer_h) / 2, delta=2)

    def check_doc(self, doc):
        self.assertEqual(doc["bridge"], "object", doc)
        self.assertTrue(doc["core"], doc)
        self.assertEqual(doc["css"], LOCK_CSS, doc["page"])
        self.assertTrue(doc["locked"], doc)
        self.assertTrue(doc["confirm_replaced"], doc)
        self.assertTrue(doc["open_replaced"], doc)


class ScaledWindowTest(E2ETestCase):
    site_root = "foundation"
    session_options = {"env": {"GDK_SCALE": "2"}}

    def test_inner_size_doubles_at_scale_two(self):
        app, _ = self.start_and_wait_ready()
        win = app.wait_window()
        self.assertEqual(self.session.window_geometry(win)[2:], (2560, 1640))


class DocumentWalkTest(E2ETestCase):
    """First load, reload, in-site navigation and an iframe each get the scripts before their
    own first script runs."""

    site_root = "foundation"

    def test_first_load_reload_navigation_and_iframe(self):
        with open(os.path.join(os.path.dirname(__file__), "sites", "foundation", "walk.html")) as f:
            self.site.routes["/"] = f.read()
        app = self.launch()
        for page, frame, nav in [("/", "top", "navigate"), ("/child.html", "iframe", "navigate"),
                                 ("/", "top", "reload"), ("/page2.html", "top", "navigate")]:
            doc = self.site.wait_report(lambda r: r.get("kind") == "doc" and r["page"] == page
                                        and r["frame"] == frame and r["nav"] == nav)
            MainWindowTest.check_doc(self, doc)
        self.assertTrue(app.running())


class FrameworkOrderTest(E2ETestCase):
    """The framework's own scripts run ahead of a window's scripts, in a fixed order."""

    site_root = "foundation"

    def test_script_order_in_every_document(self):
        app = self.launch(args=["order", SITE_URL + "/"], binary=FIXTURE_APP)
        for frame in ("top", "iframe"):
            doc = self.site.wait_report(lambda r: r.get("kind") == "doc" and r["frame"] == frame)
            self.assertEqual([(o["script"], o["bridge"]) for o in doc["order"]],
                             [("plugin_api", "object"), ("plugin_init", "object"),
                              ("window_1", "object"), ("window_2", "object")], frame)
        app.close_window()
        self.assertEqual(app.wait_exit(), 0)

    def test_failing_plugin_and_failing_setup_end_with_101(self):
        app = self.launch(args=["fail-plugin", SITE_URL + "/"], binary=FIXTURE_APP)
        self.assertEqual(app.wait_exit(), 101)
        self.assertIn("Quillon桌面客户端启动失败: ", app.output())
        self.assertIn("the fixture plug-in refuses to start", app.output())
        self.assertEqual(app.windows(), [])

        app = self.launch(args=["fail-setup", SITE_URL + "/"], binary=FIXTURE_APP)
        self.assertEqual(app.wait_exit(), 101)
        self.assertIn("the fixture setup step fails", app.output())


if __name__ == "__main__":
    main()
