"""The page lock layer inside the application itself, in WebKitGTK."""

import time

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
        time.sleep(0.5)
        # No menu window appeared: the process still has exactly its one window.
        self.assertEqual(len(app.windows()), 1)
        self.assertTrue(app.running())


if __name__ == "__main__":
    main()
