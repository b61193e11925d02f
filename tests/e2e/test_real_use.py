"""A user's day with pages built as real sites build them, from real component libraries of the
npm registry (clipboard.js; Vue 3 with Element Plus in zh-CN), installed with the page tests'
packages and served from there: the site's own copy buttons, fields,
selection by hand, and find in the page. Input is real X input (XTEST); the clipboard is read
back through the X clipboard (xclip), the marks of find from the screen's pixels, the find bar
through AT-SPI."""

import json
import os
import subprocess

from harness import SYSTEM_PYTHON_ENV, E2ETestCase, main, which, wait_until
from test_languages import A11yTestCase, ENSURE_LOCALES, SYSTEM_PYTHON

HERE = os.path.dirname(os.path.abspath(__file__))
NODE_MODULES = os.path.join(HERE, "..", "page", "node_modules")
DEBUG = {"G_MESSAGES_DEBUG": "deskview"}
ORDER_NO = "QL-2026-0042"
# What the pages load from the page tests' npm packages.
PACKAGE_FILES = ["clipboard/dist/clipboard.min.js", "vue/dist/vue.global.prod.js",
                 "element-plus/dist/index.full.min.js", "element-plus/dist/index.css",
                 "element-plus/dist/locale/zh-cn.min.js"]


def setUpModule():
    which("xclip")
    for rel in PACKAGE_FILES:
        if not os.path.isfile(os.path.join(NODE_MODULES, rel)):
            raise RuntimeError(f"{rel} is missing: run `npm ci` in tests/page (scripts/test does)")
    r = subprocess.run([ENSURE_LOCALES, "zh_CN.UTF-8"], capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError(f"cannot generate the test locale: {r.stderr}")


def page(name):
    with open(os.path.join(HERE, "sites", "realuse", name), encoding="utf-8") as f:
        return f.read()


def package_file(rel):
    with open(os.path.join(NODE_MODULES, rel), "rb") as f:
        return ("text/css" if rel.endswith(".css") else "text/javascript", f.read())


class RealUseTestCase(E2ETestCase):
    site_root = "realuse"

    def start(self, page_name, env=None):
        self.site.routes["/"] = page(page_name)
        for rel in PACKAGE_FILES:
            self.site.routes["/node_modules/" + rel] = package_file(rel)
        app = self.launch(env={**DEBUG, **(env or {})})
        ready = self.site.wait_report("ready")
        win = app.wait_window()
        self.session.run(["xdotool", "windowactivate", "--sync", str(win)])
        return app, ready, win

    def run_ok(self, argv):
        r = self.session.run(argv)
        self.assertEqual(r.returncode, 0, r.stderr)

    def keys(self, *keys):
        for key in keys:
            self.run_ok(["xdotool", "key", key])

    def view_point(self, win, inner_height, x, y):
        """Screen coordinates of a point of the view given in CSS pixels: the view fills the
        window below the bars that show above it."""
        wx, wy, _, wh = self.session.window_geometry(win)
        return wx + int(x), wy + (wh - inner_height) + int(y)

    def click_at(self, win, report, rect):
        self.site.forget()  # what the page says from here on is about this click
        x, y = self.view_point(win, report["inner_height"], rect[0] + rect[2] / 2, rect[1] + rect[3] / 2)
        self.run_ok(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"])

    def drag(self, win, report, start, end):
        self.site.forget()
        x0, y0 = self.view_point(win, report["inner_height"], *start)
        x1, y1 = self.view_point(win, report["inner_height"], *end)
        argv = ["xdotool", "mousemove", "--sync", str(x0), str(y0), "mousedown", "1"]
        for step in range(1, 6):
            argv += ["mousemove", "--sync", str(x0 + (x1 - x0) * step // 5), str(y0 + (y1 - y0) * step // 5)]
        self.run_ok(argv + ["mouseup", "1"])

    def clipboard(self):
        r = self.session.run(["xclip", "-selection", "clipboard", "-o"], timeout=20)
        return r.stdout if r.returncode == 0 else None

    def wait_clipboard(self, text):
        if not wait_until(lambda: self.clipboard() == text, timeout=10):
            self.fail(f"the clipboard holds {self.clipboard()!r}, not {text!r}")


class CopyTest(RealUseTestCase):
    def test_copy_buttons_fields_and_no_selection_by_hand(self):
        # (page, the text outside fields, the field): a page of plain elements, and a shop's
        # order page built with Vue 3 and Element Plus in zh-CN.
        for name, prose_id, field_id in [("copy.html", "prose", "note"), ("shop.html", "summary", "remark")]:
            with self.subTest(name):
                app, ready, win = self.start(name)
                try:
                    self.check_copy_page(name, ready, win, prose_id, field_id)
                    self.assertTrue(app.running())
                finally:
                    app.kill()
                    app.wait_exit()

    def check_copy_page(self, name, ready, win, prose_id, field_id):
        places = ready["places"]
        if name == "shop.html":
            self.assertEqual(ready["total"], "共 100 条", "Element Plus speaks zh-CN")

        # The shop's copy button: clipboard.js selects a hidden read-only textarea and copies.
        self.click_at(win, ready, places["copy-order"])
        self.assertEqual(self.site.wait_report("copied")["text"], ORDER_NO)
        self.wait_clipboard(ORDER_NO)

        # Selection by hand outside fields stays impossible: a drag across the text selects
        # nothing, and Ctrl+C copies none of it. (With nothing selected the engine's copy
        # empties the clipboard rather than leaving it alone.)
        prose = places[prose_id]
        self.drag(win, ready, (prose[0] + 5, prose[1] + prose[3] / 2), (prose[0] + 400, prose[1] + prose[3] / 2))
        self.assertEqual(self.site.wait_report("mouseup")["selection"], "")
        self.keys("ctrl+c")
        self.assertIn(self.clipboard(), (ORDER_NO, None))

        # Typing, selecting by hand and copying inside a field keep working.
        field = places[field_id]
        self.click_at(win, ready, field)
        self.site.wait_report("mouseup")
        self.run_ok(["xdotool", "type", "--delay", "50", "ship by sea"])
        self.site.wait_report(lambda r: r.get("kind") == "typed" and r["value"] == "ship by sea")
        self.drag(win, ready, (field[0] + 2, field[1] + field[3] / 2), (field[0] + 300, field[1] + field[3] / 2))
        start, end = self.site.wait_report("mouseup")["field"]
        self.assertEqual((start, end), (0, len("ship by sea")), "a drag in the field selects its text")
        self.keys("ctrl+c")
        self.wait_clipboard("ship by sea")


class FindMarksTest(RealUseTestCase):
    def colours(self, win, report, ids):
        boxes = []
        for i in ids:
            x, y, w, h = report["places"][i]
            sx, sy = self.view_point(win, report["inner_height"], x, y)
            boxes.append([sx, sy + h / 4, w, h / 2])  # the glyphs' band of the line
        r = self.session.run([SYSTEM_PYTHON, os.path.join(HERE, "screen_colours.py"), json.dumps(boxes)], env=SYSTEM_PYTHON_ENV)
        self.assertEqual(r.returncode, 0, r.stderr)
        return [c for c, _ in json.loads(r.stdout)]

    def wait_colours(self, win, report, ids, check, what):
        last = [None]

        def seen():
            last[0] = self.colours(win, report, ids)
            return check(last[0])
        if not wait_until(seen, timeout=10, interval=0.3):
            self.fail(f"{what}: the matches show {last[0]}")
        return last[0]

    def wait_find_bar(self, app, text):
        def latest():
            lines = [line for line in app.output().splitlines() if "find bar: " in line]
            return lines[-1].split("find bar: ", 1)[1] if lines else None
        if not wait_until(lambda: latest() == text, timeout=15):
            self.fail(f"the find bar shows {latest()!r}, not {text!r}")

    def test_the_current_match_is_marked_and_nothing_stays_after_closing(self):
        app, ready, win = self.start("find.html")
        background = self.colours(win, ready, ["m0"])[0]
        self.keys("ctrl+f")
        shown = self.site.wait_report("resized")  # the bar takes its room above the view
        self.run_ok(["xdotool", "type", "--delay", "50", "apple"])
        self.wait_find_bar(app, "1 of 3")
        # The current match is told from the other one in view, and both from the page.
        first, other = self.wait_colours(win, shown, ["m0", "m1"], lambda c: len({*c, background}) == 3,
                                         "the first match is marked")
        # Enter and F3 move the mark; the third match lies far below and is scrolled into view.
        self.keys("Return")
        self.wait_find_bar(app, "2 of 3")
        self.wait_colours(win, shown, ["m0", "m1"], lambda c: c == [other, first], "the mark moved to the second")
        self.keys("F3")
        self.wait_find_bar(app, "3 of 3")
        scrolled = self.site.wait_report(lambda r: r.get("kind") == "scrolled"
                                         and 0 <= r["places"]["m2"][1] < r["inner_height"] - r["places"]["m2"][3])
        self.wait_colours(win, scrolled, ["m2"], lambda c: c == [first], "the third match is marked in view")
        # The arrows move it back.
        self.keys("shift+F3")
        self.wait_find_bar(app, "2 of 3")
        back = self.site.wait_report(lambda r: r.get("kind") == "scrolled" and r["places"]["m1"][1] >= 0)
        self.wait_colours(win, back, ["m0", "m1"], lambda c: c == [other, first], "shift+F3 moved the mark back")
        # With the bar open, a drag across the page's text still selects nothing by hand.
        m0 = back["places"]["m0"]
        self.drag(win, back, (m0[0] - 60, m0[1] + m0[3] / 2), (m0[0] + m0[2] + 60, m0[1] + m0[3] / 2))
        self.assertEqual(self.site.wait_report("mouseup")["selection"], "")
        # A step from the bar marks the current match again.
        self.keys("ctrl+f", "Return")
        self.wait_find_bar(app, "3 of 3")
        scrolled = self.site.wait_report(lambda r: r.get("kind") == "scrolled"
                                         and 0 <= r["places"]["m2"][1] < r["inner_height"] - r["places"]["m2"][3])
        self.wait_colours(win, scrolled, ["m2"], lambda c: c == [first], "the mark is back")

        # Closed: no mark, no selection and no style of find stay in the page.
        self.keys("Escape")
        self.site.wait_report(lambda r: r.get("kind") == "resized" and r["inner_height"] > shown["inner_height"])
        self.keys("s")
        state = self.site.wait_report("state")
        self.assertEqual((state["selection"], state["user_select"]), ("", "none"))
        self.wait_colours(win, state, ["m2"], lambda c: c == [background], "the mark is gone")


class FindBarLayoutTest(A11yTestCase):
    site_routes = {"/": "<!doctype html><meta charset=utf-8><title>列表</title><body>"
                        + "".join(f"<p>第 {i} 件 apple 商品</p>" for i in range(30))
                        + "<script>addEventListener('load', () => fetch('/report?kind=ready'))</script>"}

    def test_the_buttons_stay_put_and_are_off_without_matches(self):
        app = self.launch(env={**DEBUG, "NO_AT_BRIDGE": "0", "LANG": "zh_CN.UTF-8"})
        self.site.wait_report("ready")
        self.focus(app)
        self.keys("ctrl+f")
        self.wait_log(app, "find bar: open")

        def buttons(count):
            _, own, _ = self.wait_tree(app, lambda own, _: self.find(own, "label", count), f"the count {count!r}")
            return {name: self.find(own, "push button", name)[0] for name in ("上一个匹配项", "下一个匹配项")}

        # Nothing to move between yet.
        for b in buttons("").values():
            self.assertNotIn("sensitive", b["states"])
        self.type_query(app, "apple", "第 1 项，共 30 项")
        before = buttons("第 1 项，共 30 项")
        for b in before.values():
            self.assertIn("sensitive", b["states"])
        for _ in range(11):
            self.keys("Return")
        after = buttons("第 12 项，共 30 项")
        self.assertEqual({k: b["extents"] for k, b in after.items()}, {k: b["extents"] for k, b in before.items()},
                         "the arrows moved as the count grew")
        self.type_query(app, "applezz", "无匹配结果")
        for name, b in buttons("无匹配结果").items():
            self.assertNotIn("sensitive", b["states"], name)
            self.assertEqual(b["extents"], before[name]["extents"])


if __name__ == "__main__":
    main()
