"""The window's own controls in the user's language, read as assistive technology reads them:
the AT-SPI tree of the running application (Debian's python3-pyatspi on the test's session bus),
with names, values, states and on-screen extents. The bars are driven with real X input (XTEST),
and Chinese typed through an input method (IBus with its pinyin engine) reaches the page.

The locales the tests run in are generated first when the machine lacks them (locale-gen)."""

import json
import os
import shutil
import subprocess
import threading
import time

from harness import E2ETestCase, Site, main, which, wait_until, PORT, SITE_URL, SYSTEM_PYTHON, SYSTEM_PYTHON_ENV

HERE = os.path.dirname(os.path.abspath(__file__))
ENSURE_LOCALES = os.path.join(HERE, "..", "i18n", "ensure_locales.sh")
DEBUG = {"G_MESSAGES_DEBUG": "deskview"}
A11Y = {"NO_AT_BRIDGE": "0"}
# A locale no test generates: a desktop whose locale is not installed here.
MISSING_LOCALE = "zh_SG.UTF-8"
# The smallest size of the main window, in logical pixels.
MIN_SIZE = (960, 600)

# What each language's controls say. "print" is the toolkit's own title of its print dialog.
TEXTS = {
    "zh_CN": {"find": "在页面中查找", "count": "第 1 项，共 3 项", "none": "无匹配结果",
              "previous": "上一个匹配项", "next": "下一个匹配项", "close": "关闭查找栏",
              "back": "返回 Quillon", "insecure": "不安全", "offsite": "其他网站", "print": "打印"},
    "zh_TW": {"find": "在頁面中尋找", "count": "第 1 筆，共 3 筆", "none": "找不到相符項目",
              "previous": "上一個相符項目", "next": "下一個相符項目", "close": "關閉尋找列",
              "back": "返回 Quillon", "insecure": "不安全", "offsite": "其他網站", "print": "列印"},
    "en": {"find": "Find in page", "count": "1 of 3", "none": "No matches",
           "previous": "Previous match", "next": "Next match", "close": "Close the find bar",
           "back": "Back to Quillon", "insecure": "Not secure", "offsite": "Another site", "print": "Print"},
}

# Roles of controls a person operates or reads; each needs a name.
CONTROL_ROLES = {"push button", "toggle button", "text", "entry", "password text", "check box", "radio button",
                 "combo box", "progress bar", "slider", "spin button", "menu item", "link"}


def setUpModule():
    r = subprocess.run([ENSURE_LOCALES, "zh_CN.UTF-8", "zh_TW.UTF-8", "en_US.UTF-8"], capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError(f"cannot generate the test locales: {r.stderr}")
    installed = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    if MISSING_LOCALE.replace("UTF-8", "utf8") in installed:
        raise RuntimeError(f"{MISSING_LOCALE} is installed; the test of a missing locale needs it absent")
    if not os.path.exists(SYSTEM_PYTHON) or subprocess.run([SYSTEM_PYTHON, "-c", "import pyatspi"],
                                                                 env=dict(os.environ, **SYSTEM_PYTHON_ENV)).returncode:
        raise RuntimeError("the accessibility tests need Debian's python3-pyatspi")


class A11yTestCase(E2ETestCase):
    session_options = {"dbus": True}

    def tree(self, app):
        """The application's accessible tree: (locale, nodes outside the page, nodes of the page)."""
        env = self.session.env(SYSTEM_PYTHON_ENV)
        env.pop("NO_AT_BRIDGE", None)
        r = subprocess.run([SYSTEM_PYTHON, os.path.join(HERE, "atspi_tree.py"), str(app.proc.pid)], env=env,
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        tree = json.loads(r.stdout)
        own, page, inside = [], [], None
        for n in tree["nodes"]:
            if inside is not None and n["depth"] <= inside:
                inside = None
            if inside is None and n["role"] in ("document web", "document frame"):
                inside = n["depth"]
            (page if inside is not None else own).append(n)
        self.assertTrue(own, f"no accessible tree for the application: {r.stderr}")
        return tree["locale"], own, page

    def wait_tree(self, app, predicate, what, timeout=20):
        """The tree once predicate(own nodes, page nodes) holds."""
        last = [None]

        def check():
            last[0] = self.tree(app)
            return predicate(last[0][1], last[0][2])
        if not wait_until(check, timeout=timeout, interval=0.5):
            shown = [(n["role"], n["name"]) for n in last[0][1] if "showing" in n["states"]]
            self.fail(f"{what}; showing controls: {shown}\noutput:\n{app.output()[-3000:]}")
        return last[0]

    @staticmethod
    def find(nodes, role, name=None, showing=True):
        return [n for n in nodes if n["role"] == role and (name is None or n["name"] == name)
                and (not showing or "showing" in n["states"])]

    def assert_named_and_inside(self, own):
        """Every control that shows has a name, and lies inside the window."""
        frame = self.find(own, "frame")[0]["extents"]
        for n in own:
            if "showing" not in n["states"] or n["role"] not in CONTROL_ROLES | {"label"}:
                continue
            if n["role"] != "label":
                self.assertTrue(n["name"].strip(), f"an unnamed {n['role']}")
            x, y, w, h = n["extents"]
            self.assertTrue(frame[0] <= x and x + w <= frame[0] + frame[2] and frame[1] <= y and y + h <= frame[1] + frame[3],
                            f"{n['role']} {n['name']!r} at {n['extents']} is not inside the window at {frame}")

    def focus(self, app, size=None):
        win = app.wait_window()
        if size:
            self.session.run(["xdotool", "windowsize", "--sync", str(win), str(size[0]), str(size[1])])
        self.session.run(["xdotool", "windowactivate", "--sync", str(win)])
        self.session.run(["xdotool", "mousemove", "--window", str(win), "400", "300"])
        return win

    def keys(self, *keys):
        for key in keys:
            r = self.session.run(["xdotool", "key", key])
            self.assertEqual(r.returncode, 0, r.stderr)

    def wait_log(self, app, text, timeout=20):
        if not wait_until(lambda: text in app.output(), timeout=timeout):
            self.fail(f"no {text!r}; output:\n{app.output()[-3000:]}")

    def type_query(self, app, query, shown):
        """Types `query` into the focused find entry until the find bar shows `shown` (a busy
        machine may drop a key of the X input now and then)."""
        for _ in range(3):
            self.keys("ctrl+a", "BackSpace")
            self.session.run(["xdotool", "type", "--delay", "80", query])
            if wait_until(lambda: app.output().rstrip().endswith(f"find bar: {shown}"), timeout=10):
                return
        self.fail(f"the find bar never showed {shown!r}; output:\n{app.output()[-3000:]}")

    def page_has_keys(self):
        """Waits until the page hears the keyboard: it reports its height for "h"."""
        for _ in range(10):
            self.keys("h")
            try:
                self.site.wait_report("height", timeout=2)
                return
            except AssertionError:
                pass
        self.fail("the page never heard a key")

    def screenshot(self, name):
        """Keeps a picture of the screen in $QUILLON_SCREENSHOTS, when that is set, for a person
        to look at."""
        folder = os.environ.get("QUILLON_SCREENSHOTS")
        if not folder:
            return
        os.makedirs(folder, exist_ok=True)
        code = ("import sys, gi; gi.require_version('Gdk', '3.0'); from gi.repository import Gdk; "
                "w = Gdk.get_default_root_window(); "
                "Gdk.pixbuf_get_from_window(w, 0, 0, w.get_width(), w.get_height()).savev(sys.argv[1], 'png', [], [])")
        self.session.run([SYSTEM_PYTHON, "-c", code, os.path.join(folder, name + ".png")], env=SYSTEM_PYTHON_ENV)


class ControlsTest(A11yTestCase):
    site_root = "essentials"

    def test_bars_speak_the_users_language_and_answer_the_keyboard(self):
        # (environment, language of the texts, locale the process runs in, scale)
        cases = [
            ({"LANG": "zh_CN.UTF-8"}, "zh_CN", "zh_CN.UTF-8", 1),
            ({"LANG": "en_US.UTF-8", "LANGUAGE": "zh_TW:zh_CN"}, "zh_TW", "en_US.UTF-8", 2),
            ({"LANG": "en_US.UTF-8"}, "en", "en_US.UTF-8", 2),
            ({"LANG": MISSING_LOCALE}, "en", "C", 1),
        ]
        for env, language, locale, scale in cases:
            with self.subTest(env=env):
                self.check_controls({**env, "GDK_SCALE": str(scale)}, TEXTS[language], locale, scale,
                                    f"{language}-{env['LANG']}-x{scale}")

    def check_controls(self, env, texts, locale, scale, label):
        app = self.launch(env={**DEBUG, **A11Y, **env})
        try:
            self.site.wait_report(lambda r: r.get("kind") == "pageshow" and r["page"] == "/")
            while True:  # reports of an earlier case
                try:
                    self.site.wait_report("height", timeout=0.1)
                except AssertionError:
                    break
            self.focus(app, (MIN_SIZE[0] * scale, MIN_SIZE[1] * scale))

            # The find bar: its entry is labelled, its buttons named, "n of m" in the language.
            self.keys("ctrl+f")
            self.type_query(app, "apple", texts["count"])
            found, own, _ = self.wait_tree(app, lambda own, _: self.find(own, "label", texts["count"]),
                                           "the find bar's count")
            self.assertEqual(found, locale)
            entries = self.find(own, "text", texts["find"])
            self.assertEqual(len(entries), 1, "the find entry is labelled")
            self.assertIn("focused", entries[0]["states"])
            self.assertTrue(self.find(own, "tool bar", texts["find"]))
            for key in ("previous", "next", "close"):
                self.assertTrue(self.find(own, "push button", texts[key]), key)
            self.assert_named_and_inside(own)
            self.type_query(app, "applezz", texts["none"])
            self.screenshot(f"find-bar-{label}")
            # Escape closes it; F6 from the page comes back to it only while it shows.
            self.keys("Escape")
            self.wait_log(app, "find bar: closed")
            self.page_has_keys()

            # The off-site bar: F6 reaches its button, Escape closes it, and the page has the keys again.
            self.keys("o")
            self.wait_log(app, f"off-site bar: localhost:{PORT} (not secure)")
            self.keys("F6")
            _, own, _ = self.wait_tree(
                app, lambda own, _: [n for n in self.find(own, "push button", texts["back"]) if "focused" in n["states"]],
                "F6 gives the off-site bar's button the focus")
            self.assertTrue(self.find(own, "label", texts["insecure"]))
            # Its security icon is named too.
            self.assertTrue(self.find(own, "icon", texts["insecure"]), [(n["role"], n["name"]) for n in own])
            self.assertTrue(self.find(own, "info bar", texts["offsite"]))
            self.assert_named_and_inside(own)
            self.screenshot(f"offsite-bar-{label}")
            # Escape gives the page the focus; the bar stays while the top document is not the site's.
            self.keys("Escape")
            self.wait_log(app, "off-site bar: stays")
            _, own, _ = self.wait_tree(
                app, lambda own, _: not [n for n in self.find(own, "push button", texts["back"]) if "focused" in n["states"]],
                "Escape takes the focus from the off-site bar")
            self.assertTrue(self.find(own, "push button", texts["back"]), "the bar stays")

            # The toolkit's print dialog, titled in the same language.
            self.keys("ctrl+p")
            main_window = app.wait_window()
            titles = lambda: {self.session.run(["xdotool", "getwindowname", str(w)]).stdout.strip(): w  # noqa: E731
                              for w in app.windows() if w != main_window}
            dialog = wait_until(lambda: titles().get(texts["print"]), timeout=40)
            self.assertTrue(dialog, f"no print dialog titled {texts['print']!r}: {titles()}")
            self.session.run(["xdotool", "windowactivate", "--sync", str(dialog)])
            self.keys("Escape")
            self.wait_log(app, "print dialog: cancel")
            # The window's process says nothing about the locale, whether it is installed or not.
            own = [l for l in app.output().lower().splitlines() if f":{app.proc.pid}):" in l and "warning" in l]
            self.assertNotIn("locale", "\n".join(own))
            self.assertTrue(app.running())
        finally:
            app.kill()
            app.wait_exit()

    def test_unreachable_page_is_written_in_the_users_language(self):
        self.site.close()
        cases = [
            ({"LANG": "zh_CN.UTF-8"}, "zh-CN", "无法访问此网站", "重试", "会自动重试；网络恢复后会立即重新连接。"),
            ({"LANG": "en_US.UTF-8", "LANGUAGE": "zh_TW"}, "zh-TW", "無法連上此網站", "重試",
             "會自動重試；網路恢復後會立即重新連線。"),
            ({"LANG": "en_US.UTF-8"}, "en", "The site cannot be reached", "Retry",
             "tries again by itself, and at once when the network comes back."),
        ]
        for env, lang, heading, retry, note in cases:
            with self.subTest(env=env):
                app = self.launch(env={**DEBUG, **A11Y, **env})
                try:
                    self.wait_log(app, "unreachable: page document")
                    _, _, page = self.wait_tree(app, lambda _, page: self.find(page, "heading", heading),
                                                f"the page's heading {heading!r}")
                    self.assertTrue(self.find(page, "link", retry), "the Retry link")
                    # No English sentence of the template is left in another language.
                    text = " ".join(n["name"] for n in page)
                    # The note names the retry once, and the reconnection after the network's return.
                    self.assertIn(note, " ".join(n.get("text", "") for n in page))
                    if lang != "en":
                        self.assertNotIn("tries again", text)
                    self.assertIn(f"texts in {lang}", app.output())
                finally:
                    app.kill()
                    app.wait_exit()


# Asks for the camera once loaded, and reports the answer.
CAMERA_PAGE = """<!doctype html><html><body><script>
function report(q) { fetch("/report?" + q); }
addEventListener("load", async function () {
  report("kind=ready");
  try { await navigator.mediaDevices.getUserMedia({video: true}); report("kind=camera&ok=1"); }
  catch (e) { report("kind=camera&ok=0&error=" + e.name); }
});
</script></body></html>"""

# Starts a download that sends a part of its data and then waits.
DOWNLOAD_PAGE = """<!doctype html><html><body><script>
addEventListener("load", function () { fetch("/report?kind=ready"); location.href = "/file/slow"; });
</script></body></html>"""


class PromptAndDownloadTest(A11yTestCase):
    def setUp(self):
        self.release = threading.Event()
        self.site_routes = {"/camera": CAMERA_PAGE, "/": DOWNLOAD_PAGE, "/file/slow": self.slow}
        super().setUp()
        self.addCleanup(self.release.set)

    def slow(self, handler):
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Disposition", 'attachment; filename="slow.bin"')
        handler.send_header("Content-Length", str(10_000_000))
        handler.end_headers()
        handler.wfile.write(b"x" * 2_500_000)
        handler.wfile.flush()
        self.release.wait(120)
        handler.close_connection = True
        return None

    def listen(self, app):
        """Starts listening for what assistive technology is told has appeared; returns a function
        that gives the (role, name) pairs heard so far."""
        env = self.session.env(SYSTEM_PYTHON_ENV)
        env.pop("NO_AT_BRIDGE", None)
        proc = subprocess.Popen([SYSTEM_PYTHON, os.path.join(HERE, "atspi_events.py"), str(app.proc.pid)], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (proc.kill(), proc.wait(), proc.stdout.close()))
        heard = []
        self.assertEqual(proc.stdout.readline().strip(), "ready")
        threading.Thread(target=lambda: [heard.append(tuple(json.loads(l).values())) for l in proc.stdout],
                         daemon=True).start()
        return lambda: list(heard)

    def test_permission_prompt_is_announced_named_and_closed_by_escape(self):
        fixture = os.environ["QUILLON_FIXTURE_APP"]
        app = self.launch(binary=fixture, args=["media", SITE_URL + "/camera"],
                          env={**DEBUG, **A11Y, "LANG": "zh_CN.UTF-8", "GDK_SCALE": "2"})
        self.site.wait_report("ready")
        question = f"127.0.0.1:{PORT} 想要使用您的摄像头"
        _, own, _ = self.wait_tree(app, lambda own, _: self.find(own, "alert", question), "the prompt as an alert")
        self.assertTrue(self.find(own, "push button", "允许") and self.find(own, "push button", "阻止"))
        self.assertTrue(self.find(own, "label", question))
        self.assert_named_and_inside(own)
        self.screenshot("permission-prompt-zh_CN-x2")
        # A second prompt, heard as it appears: the page asks again after the first is dismissed by
        # Escape (F6 takes the focus from the page to the prompt's buttons).
        heard = self.listen(app)
        self.focus(app, (MIN_SIZE[0] * 2, MIN_SIZE[1] * 2))
        self.keys("F6")
        self.wait_tree(app, lambda own, _: [n for n in self.find(own, "push button") if "focused" in n["states"]
                                            and n["name"] in ("允许", "阻止")], "F6 reaches the prompt")
        self.keys("Escape")
        camera = self.site.wait_report("camera")
        self.assertEqual((camera["ok"], camera["error"]), ("0", "NotAllowedError"))
        self.wait_tree(app, lambda own, _: not self.find(own, "alert"), "Escape closes the prompt")
        self.assertFalse(os.path.exists(os.path.join(self.session.data_home, "test.fixture.desktop", "permissions")),
                         "a dismissed prompt keeps no answer")
        self.keys("F5")
        self.site.wait_report("ready")
        self.assertTrue(wait_until(lambda: ("alert", question) in heard(), timeout=20),
                        f"the prompt was not announced; heard: {heard()}")
        app.kill()
        app.wait_exit()

    def test_download_row_names_its_progress_and_stays_on_escape(self):
        app = self.launch(env={**DEBUG, **A11Y, "LANG": "en_US.UTF-8", "LANGUAGE": "zh_TW"})
        self.site.wait_report("ready")
        progress = "slow.bin 的下載進度"
        cancel = "取消下載 slow.bin"
        _, own, _ = self.wait_tree(app, lambda own, _: [n for n in self.find(own, "progress bar", progress)
                                                         if n.get("value") and n["value"][1] > 0],
                                   "the download's progress as a value")
        low, value, high = self.find(own, "progress bar", progress)[0]["value"]
        self.assertTrue(low <= value < high, (low, value, high))
        self.assertTrue(self.find(own, "panel", "下載"))
        self.assertTrue(self.find(own, "push button", cancel))
        self.assertTrue([n for n in self.find(own, "label") if n["name"].endswith(" / 10.0 MB")], "the row says how much of it came")
        self.assert_named_and_inside(own)
        self.focus(app, MIN_SIZE)
        self.screenshot("download-bar-zh_TW")
        self.keys("F6")
        self.wait_tree(app, lambda own, _: [n for n in self.find(own, "push button", cancel) if "focused" in n["states"]],
                       "F6 reaches the download bar")
        # Escape gives the page the focus; the bar stays while its download runs.
        self.keys("Escape")
        self.wait_log(app, "download bar: stays while a download runs")
        self.wait_tree(app, lambda own, _: self.find(own, "push button", cancel)
                       and not [n for n in self.find(own, "push button", cancel) if "focused" in n["states"]],
                       "the bar stays, without the focus")
        self.assertTrue(app.running())
        app.kill()
        app.wait_exit()


# A text field that reports what it holds; the lock layer is on (the real executable).
INPUT_PAGE = """<!doctype html><html><body><input id=f autofocus><p>text</p><script>
var f = document.getElementById("f");
function report(q) { fetch("/report?" + q); }
f.addEventListener("input", function () { report("kind=input&value=" + encodeURIComponent(f.value)); });
f.addEventListener("compositionstart", function () { report("kind=composing"); });
f.addEventListener("compositionend", function (e) { report("kind=composed&data=" + encodeURIComponent(e.data)); });
addEventListener("load", function () {
  f.focus();
  report("kind=ready&locked=" + (window.__KVX_LOCKED ? 1 : 0) + "&nav=" + performance.getEntriesByType("navigation")[0].type);
});
</script></body></html>"""


class InputMethodTest(E2ETestCase):
    session_options = {"dbus": True}
    site_routes = {"/": ("text/html; charset=utf-8", INPUT_PAGE)}

    def start_ibus(self):
        """IBus on the session's bus with its pinyin engine selected."""
        daemon = subprocess.Popen([which("ibus-daemon"), "--xim", "--replace", "--panel", "disable"],
                                  env=self.session.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (daemon.kill(), daemon.wait()))

        def selected():
            self.session.run([which("ibus"), "engine", "libpinyin"])
            return self.session.run([which("ibus"), "engine"]).stdout.strip() == "libpinyin"
        self.assertTrue(wait_until(selected, timeout=30, interval=0.5), "IBus did not take the pinyin engine")

    def start_fcitx(self):
        """Fcitx 5 on the session's bus with pinyin as its input method, switched on."""
        folder = os.path.join(self.session.config_home, "fcitx5")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "profile"), "w") as f:
            f.write("[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=pinyin\n\n"
                    "[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n\n[Groups/0/Items/1]\nName=pinyin\nLayout=\n\n"
                    "[GroupOrder]\n0=Default\n")
        daemon = subprocess.Popen([which("fcitx5"), "--replace"], env=self.session.env(),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (daemon.kill(), daemon.wait()))
        # fcitx5-remote prints the state (0 closed, 1 off, 2 on) once the daemon answers.
        state = lambda: self.session.run([which("fcitx5-remote")])  # noqa: E731
        self.assertTrue(wait_until(lambda: state().stdout.strip() in ("0", "1", "2"), timeout=30, interval=0.5),
                        f"Fcitx 5 did not start: {state()}")

    def switch_on_fcitx(self):
        self.assertTrue(wait_until(lambda: self.session.run([which("fcitx5-remote"), "-o"]).returncode == 0
                                   and self.session.run([which("fcitx5-remote"), "-n"]).stdout.strip() == "pinyin",
                                   timeout=15), "Fcitx 5 did not switch to pinyin")

    def test_pinyin_reaches_the_page_with_the_lock_layer_on(self):
        # (GTK input method module, start, switch on once the page has the focus)
        for module, start, switch_on in [("ibus", self.start_ibus, None),
                                         ("fcitx", self.start_fcitx, self.switch_on_fcitx)]:
            with self.subTest(module=module):
                start()
                self.check_pinyin(module, switch_on)
                # The next input method gets a fresh session.
                self.doCleanups()
                self.setUp()

    def check_pinyin(self, module, switch_on):
        app = self.launch(env={**DEBUG, "GTK_IM_MODULE": module, "LANG": "zh_CN.UTF-8"})
        ready = self.site.wait_report("ready")
        self.assertEqual(ready["locked"], "1", "the lock layer runs in the page")
        win = app.wait_window()
        self.session.run(["xdotool", "windowactivate", "--sync", str(win)])
        if switch_on:
            switch_on()
        # The input method is on once a letter starts a composition. Fcitx may switch the page's
        # input context on a moment after it says so; a letter that went in as plain text is
        # taken back and the switch made again.
        for _ in range(3):
            self.session.run(["xdotool", "type", "n"])
            try:
                self.site.wait_report("composing", timeout=5)
                break
            except AssertionError:
                self.session.run(["xdotool", "key", "BackSpace"])
                if switch_on:
                    switch_on()
        else:
            self.fail(f"typing never started a composition with {module}")
        self.session.run(["xdotool", "type", "--delay", "100", "ihao"])
        self.session.run(["xdotool", "key", "space"])
        composed = self.site.wait_report("composed")
        self.assertEqual(composed["data"], "你好")
        self.assertTrue(wait_until(lambda: [r for r in self.site.reports_so_far()
                                            if r.get("kind") == "input" and r.get("value") == "你好"], timeout=10))
        # The browser's keys still work with the input method in between.
        self.session.run(["xdotool", "key", "ctrl+f"])
        if not wait_until(lambda: "find bar: open" in app.output(), timeout=15):
            self.fail(f"Ctrl+F opened no find bar; output:\n{app.output()[-3000:]}")
        self.session.run(["xdotool", "key", "Escape"])
        self.session.run(["xdotool", "key", "F5"])
        self.assertEqual(self.site.wait_report("ready")["nav"], "reload")
        self.assertTrue(app.running())


def undeclared_page(encoding):
    """A page in `encoding` that names no encoding anywhere; it reports how it was read."""
    return ("<!doctype html><html><body><p id=t>你好，世界</p><script>"
            "fetch('/report?kind=text&cs=' + document.characterSet + '&text=' + "
            "encodeURIComponent(document.getElementById('t').textContent));"
            "</script></body></html>").encode(encoding)


class EncodingTest(E2ETestCase):
    PAGES = {"utf-8": undeclared_page("utf-8"), "gbk": undeclared_page("gbk"), "big5": undeclared_page("big5")}

    def test_pages_without_a_declared_encoding(self):
        # (environment, page, encoding the page ends up read in)
        cases = [
            ({"LANG": "zh_CN.UTF-8"}, "utf-8", "UTF-8"),
            ({"LANG": "en_US.UTF-8"}, "utf-8", "UTF-8"),
            ({"LANG": "zh_CN.UTF-8"}, "gbk", "GBK"),
            ({"LANG": "en_US.UTF-8", "LANGUAGE": "zh_TW:zh_CN"}, "big5", "Big5"),
        ]
        for env, page, encoding in cases:
            with self.subTest(env=env, page=page):
                # The page is served as text/html with no charset.
                self.site.routes["/"] = ("text/html", self.PAGES[page])
                app = self.launch(env={**DEBUG, **env})
                try:
                    shown = self.site.wait_report(lambda r: r.get("kind") == "text" and r.get("cs") == encoding)
                    self.assertEqual(shown["text"], "你好，世界")
                finally:
                    app.kill()
                    app.wait_exit()


if __name__ == "__main__":
    main()
