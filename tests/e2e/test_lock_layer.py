"""The page lock layer inside the application itself, in WebKitGTK."""

import os

from harness import E2ETestCase, main


class LockLayerTest(E2ETestCase):
    site_root = "lock"

    def test_lock_layer_in_the_window_and_its_frames(self):
        app = self.launch()
        ready = self.site.wait_report("ready")
        self.assertEqual(ready["style"], "STYLE")
        self.assertTrue(ready["style_text_matches"])
        self.assertEqual(ready["user_select"], "none")
        self.assertIs(ready["confirm"], True)
        self.assertEqual(ready["popup_type"], "object", "an off-site window.open gives a stand-in window")
        self.assertIs(ready["popup_closed"], False)
        self.assertIs(ready["relative_popup"], True)
        self.assertEqual(ready["alipay_display"], "none")
        self.assertNotEqual(ready["wechat_display"], "none")
        self.assertIs(ready["iframe_locked"], True)
        self.assertIs(ready["iframe_style"], True)

        # A real right click: the site's listener runs and sees the menu already cancelled.
        win = app.wait_window()
        x, y, w, h = self.session.window_geometry(win)
        self.session.run(["xdotool", "mousemove", "--sync", str(x + 200), str(y + 200), "click", "3"])
        menu = self.site.wait_report("contextmenu")
        self.assertIs(menu["prevented"], True)
        # A left click at the same place reaches the page: no menu took the pointer ...
        self.session.run(["xdotool", "click", "1"])
        self.site.wait_report("click")
        # ... and no menu window appeared: the process still has exactly its one window.
        self.assertEqual(len(app.windows()), 1)
        self.assertTrue(app.running())

    def test_nothing_can_be_dragged_out(self):
        with open(os.path.join(self.site.root, "drag.html"), encoding="utf-8") as f:
            self.site.routes["/"] = f.read()
        app = self.launch()
        places = self.site.wait_report("ready")["places"]
        win = app.wait_window()
        self.session.run(["xdotool", "windowactivate", "--sync", str(win)])
        x, y, _, _ = self.session.window_geometry(win)
        for name in ["link", "img", "box", "text"]:
            with self.subTest(source=name):
                px, py = x + places[name][0], y + places[name][1]
                # Pressed on the element, moved in steps across the page and out of the window to
                # the screen's corner, released there.
                argv = ["xdotool", "mousemove", "--sync", str(px), str(py), "mousedown", "1"]
                for step in range(1, 9):
                    argv += ["mousemove", "--sync", str(px + 40 * step), str(py + 30 * step)]
                argv += ["mousemove", "--sync", "5", "5", "mousemove", "--sync", "2", "2", "mouseup", "1"]
                self.assertEqual(self.session.run(argv).returncode, 0)
                if name != "text":  # the text cannot even be selected
                    start = self.site.wait_report("dragstart")
                    self.assertEqual((start["id"], start["prevented"]), (name, True), start)
                # The release came back to the page: no drag was under way to take it.
                self.site.wait_report("mouseup")
                started = [r for r in self.site.reports_so_far() if r.get("kind") in ("dragstart", "drag", "dragend")]
                self.assertEqual(started, [], "a drag got under way")
        self.assertTrue(app.running())


if __name__ == "__main__":
    main()
