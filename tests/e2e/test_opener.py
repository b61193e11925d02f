"""The system-browser opener end to end.

Links and window.open run in the real executable against the fixture pages in sites/opener,
with real clicks (xdotool). What the opener hands to the system is seen by a recorder registered
as the session's default handler of http, https, mailto and tel (and of folders) through
XDG_DATA_HOME and a mimeapps.list in XDG_CONFIG_HOME; the system's own handlers are hidden from
the session so that nothing else can answer.

Reveal is granted to the built-in start page only, so those tests run the reveal probe
(QUILLON_OPENER_PROBE: Quillon's configuration and opener plus one script that calls the reveal
function from the start page) against a FileManager1 stub (QUILLON_FILE_MANAGER_STUB) on the
test's private D-Bus session."""

import collections
import json
import os
import subprocess
import time
import urllib.parse

from harness import E2ETestCase, main, OFFSITE_URL, require_env, SITE_URL, wait_until, which


PROBE_BIN = require_env("QUILLON_OPENER_PROBE")
FILE_MANAGER_STUB = require_env("QUILLON_FILE_MANAGER_STUB")
GIO = which("gio")

HANDLED_TYPES = ["x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto",
                 "x-scheme-handler/tel", "inode/directory"]


def redirect_page(url):
    return "<!DOCTYPE html><script>location.replace(%s)</script>" % json.dumps(url)


class Recorder:
    """The session's default handler of HANDLED_TYPES: each address it is started with becomes
    one line of a log file, and the start-up notification id it was given one line of another."""

    def __init__(self, session):
        self.log = os.path.join(session.tmp, "opened.txt")
        self.startup_log = os.path.join(session.tmp, "startup-ids.txt")
        script = os.path.join(session.tmp, "record.sh")
        with open(script, "w") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$DESKTOP_STARTUP_ID\" >> '%s'\n" % self.startup_log)
            f.write("printf '%%s\\n' \"$1\" >> '%s'\n" % self.log)
        os.chmod(script, 0o755)
        apps = os.path.join(session.data_home, "applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "quillon-test-recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\nStartupNotify=true\n"
                    f"Exec={script} %u\nMimeType={';'.join(HANDLED_TYPES)};\n")
        with open(os.path.join(session.config_home, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for t in HANDLED_TYPES:
                f.write(f"{t}=quillon-test-recorder.desktop\n")

    def opened(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return f.read().splitlines()

    def startup_ids(self):
        if not os.path.exists(self.startup_log):
            return []
        with open(self.startup_log) as f:
            return f.read().splitlines()

    def wait_for(self, url, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if url in self.opened():
                return
            time.sleep(0.05)
        raise AssertionError(f"{url} was not handed off; opened so far: {self.opened()}")


class LinkTableTest(E2ETestCase):
    site_root = "opener"

    def setUp(self):
        super().setUp()
        self.recorder = Recorder(self.session)

    def click(self, win_origin, layout, element, button=1, keys=()):
        x, y, w, h = layout["rects"][element]
        scale = layout["dpr"]
        sx = int(win_origin[0] + (x + w / 2) * scale)
        sy = int(win_origin[1] + (y + h / 2) * scale)
        argv = ["xdotool", "mousemove", "--sync", str(sx), str(sy)]
        for k in keys:
            argv += ["keydown", k]
        argv += ["click", str(button)]
        for k in reversed(keys):
            argv += ["keyup", k]
        r = self.session.run(argv)
        self.assertEqual(r.returncode, 0, r.stderr)

    def wait_click(self, element):
        return self.site.wait_report(lambda r: r.get("kind") == "click" and r.get("id") == element)

    def test_each_row_of_the_link_table(self):
        self.site.routes["/"] = redirect_page("/links.html")
        app = self.launch()
        layout = self.site.wait_report("layout")
        # The opener's page API: three functions on a read-only member of the bridge object.
        self.assertEqual(layout["opener"], ["openPath", "openUrl", "revealItemInDir"])
        self.assertEqual((layout["opener_kept"], layout["opener_writable"], layout["opener_configurable"]),
                         (True, False, False))
        win = app.wait_window()
        origin = self.session.window_geometry(win)[:2]
        site = SITE_URL
        handed_off = []

        # An off-site link: the lock script cancels it and hands it off.
        self.click(origin, layout, "offsite")
        self.assertTrue(self.wait_click("offsite")["prevented"])
        handed_off.append(f"{OFFSITE_URL}/away?row=offsite")
        self.recorder.wait_for(handed_off[-1])
        # Started with the display's launch context, so the handler takes part in start-up
        # notification (and the window manager gives its window the focus).
        self.assertTrue(self.recorder.startup_ids()[0], "no start-up notification id")

        # In-site with target "_blank": left by the lock script, handed off by the link script.
        self.click(origin, layout, "insite_blank")
        self.assertTrue(self.wait_click("insite_blank")["prevented"])
        handed_off.append(f"{site}/blank-target.html?row=insite_blank")
        self.recorder.wait_for(handed_off[-1])

        # mailto with target "_blank": to the mail handler.
        self.click(origin, layout, "mailto_blank")
        self.assertTrue(self.wait_click("mailto_blank")["prevented"])
        handed_off.append("mailto:someone@example.com?subject=row-mailto")
        self.recorder.wait_for(handed_off[-1])

        # Ctrl-click on an off-site link: the lock script's hand-off only; the link script sees
        # the cancelled click.
        self.click(origin, layout, "offsite_ctrl", keys=["ctrl"])
        self.assertTrue(self.wait_click("offsite_ctrl")["prevented"])
        handed_off.append(f"{OFFSITE_URL}/away?row=ctrl")
        self.recorder.wait_for(handed_off[-1])

        # Shift-click on an in-site link without a target: handed off by the link script.
        self.click(origin, layout, "insite_shift", keys=["shift"])
        self.assertTrue(self.wait_click("insite_shift")["prevented"])
        handed_off.append(f"{site}/blank-target.html?row=shift")
        self.recorder.wait_for(handed_off[-1])

        # Middle clicks, off-site and in-site with "_blank": no click event for either listener,
        # nothing handed off (checked at the barrier below), the window stays on the page.
        self.click(origin, layout, "middle_offsite", button=2)
        self.site.wait_report(lambda r: r.get("kind") == "auxclick" and r.get("id") == "middle_offsite")
        self.click(origin, layout, "middle_blank", button=2)
        self.site.wait_report(lambda r: r.get("kind") == "auxclick" and r.get("id") == "middle_blank")

        # A script address with target "_blank" is left to the page.
        self.click(origin, layout, "js_blank")
        self.assertFalse(self.wait_click("js_blank")["prevented"])

        # A link inside an open shadow root, clicked on a span inside it, is found.
        self.click(origin, layout, "shadow_span")
        self.assertTrue(self.wait_click("shadow_link")["prevented"])
        handed_off.append(f"{site}/blank-target.html?row=shadow")
        self.recorder.wait_for(handed_off[-1])

        # window.open of a cashier page: handed off, and the page gets a stub.
        self.click(origin, layout, "open_cashier")
        cashier = self.site.wait_report(lambda r: r.get("kind") == "window.open" and r.get("case") == "cashier")
        self.assertEqual(cashier["result"], {"keys": ["blur", "close", "closed", "focus", "postMessage"],
                                             "closed_before": False, "closed_after": False, "functions": True})
        handed_off.append("https://cashier.example/pay?order=42")
        self.recorder.wait_for(handed_off[-1])

        # window.open of a relative address: null, nothing handed off.
        self.click(origin, layout, "open_relative")
        relative = self.site.wait_report(lambda r: r.get("kind") == "window.open" and r.get("case") == "relative")
        self.assertIsNone(relative["result"])

        # Barrier: one more hand-off after every row above. Once it has arrived, each row's
        # hand-off has arrived exactly once and nothing else was opened.
        self.click(origin, layout, "barrier")
        self.assertTrue(self.site.wait_report("barrier")["ok"])
        handed_off.append("https://barrier.example/links")
        self.recorder.wait_for(handed_off[-1])
        self.assertEqual(collections.Counter(self.recorder.opened()), collections.Counter(handed_off))

        # Nothing so far left the page or opened inside the window.
        kinds = [r.get("kind") for r in self.site.reports_so_far()]
        self.assertNotIn("arrived", kinds)
        self.assertNotIn("blank target loaded", kinds)
        self.assertEqual(len(app.windows()), 1)

        # A plain in-site link navigates the window, and hands nothing off.
        self.click(origin, layout, "insite")
        self.assertFalse(self.wait_click("insite")["prevented"])
        arrived = self.site.wait_report("arrived")
        self.assertEqual(arrived["href"], f"{site}/arrived.html?row=insite")
        self.assertTrue(self.site.wait_report("barrier")["ok"])
        handed_off.append("https://barrier.example/arrived")
        self.recorder.wait_for(handed_off[-1])
        self.assertEqual(collections.Counter(self.recorder.opened()), collections.Counter(handed_off))
        self.assertTrue(app.running(), app.output())


class HandoffGuardTest(E2ETestCase):
    """What a page may hand to the system, and how often."""
    site_root = "opener"

    def setUp(self):
        super().setUp()
        self.recorder = Recorder(self.session)

    def test_misreadable_urls_are_refused_and_bursts_are_limited(self):
        self.site.routes["/"] = redirect_page("/burst.html")
        app = self.launch()
        tricks = self.site.wait_report("tricks", timeout=60)["results"]
        self.assertEqual(tricks, {
            "line break": "Not allowed to open a url that contains a control character (U+000A at byte 17)",
            "bidi override": ("Not allowed to open a url that contains a bidirectional formatting character "
                              "(U+202E at byte 17)"),
            "attachment": ("Not allowed to open mail url mailto:someone@example.com?attach=/etc/passwd: "
                           "it asks for an attachment (attach)"),
        })

        # Fifteen at once: ten reach the system, whichever way they were asked for.
        direct = self.site.wait_report("burst", timeout=60)["direct"]
        limit = "Not allowed to open url {}/burst?via=api&i={}: more than 10 urls handed to the system within 10 seconds"
        for i, outcome in enumerate(direct):
            self.assertIn(outcome, ("resolved", limit.format(OFFSITE_URL, i)))
        burst = lambda: [u for u in self.recorder.opened() if "/burst?" in u]  # noqa: E731
        self.assertTrue(wait_until(lambda: len(burst()) >= 10, timeout=30), burst())

        # A click of the user in the window starts a fresh count.
        win = app.wait_window()
        x, y, w, h = self.session.window_geometry(win)
        self.session.run(["xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2), "click", "1"])
        self.assertEqual(self.site.wait_report("after click", timeout=30)["results"], ["resolved"] * 3)
        # These three were handed over after every one of the burst: once they have arrived, so
        # has anything of the burst that got through.
        for i in range(3):
            self.recorder.wait_for(f"{OFFSITE_URL}/after-click?i={i}")
        self.assertEqual(len(burst()), 10, burst())
        self.assertEqual(sum(o == "resolved" for o in direct),
                         len([u for u in burst() if "via=api" in u]))
        self.assertEqual(len(self.recorder.opened()), 13, self.recorder.opened())
        self.assertFalse([u for u in self.recorder.opened() if "ctl.test" in u or "attach" in u])


class NoHandlerTest(E2ETestCase):
    site_root = "opener"

    def test_the_call_is_rejected_with_the_systems_message(self):
        self.site.routes["/"] = redirect_page("/no_handler.html")
        app = self.launch()
        result = self.site.wait_report("open_url")
        # GIO's own command line tool, in the same session, says what the system answers.
        url = "https://nohandler.example/direct"
        gio = self.session.run([GIO, "open", url])
        self.assertNotEqual(gio.returncode, 0, gio.stdout)
        prefix = f"gio: {url}: "
        self.assertTrue(gio.stderr.startswith(prefix), gio.stderr)
        system_message = gio.stderr[len(prefix):].strip()
        self.assertTrue(system_message)

        self.assertFalse(result["ok"], result)
        self.assertEqual(result["error"], system_message)
        # The page is unaffected: the same document, its content, and window.open still gave
        # the page its stub although nothing could open.
        self.assertTrue(result["same_page"])
        self.assertEqual(result["marker"], "still here")
        self.assertTrue(result["stub"])
        self.assertEqual(len(app.windows()), 1)
        self.assertTrue(app.running(), app.output())


class RevealTest(E2ETestCase):
    site_root = "opener"
    session_options = {"dbus": True}

    def setUp(self):
        super().setUp()
        self.files = os.path.join(self.session.tmp, "files")
        for rel in ("a/one", "a/two", "b/three"):
            path = os.path.join(self.files, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(rel)

    def path(self, rel):
        return os.path.join(self.files, rel)

    def uri(self, rel):
        return "file://" + urllib.parse.quote(self.path(rel))

    def run_probe(self, calls):
        plan = {"report": SITE_URL + "/report", "calls": calls}
        app = self.launch(args=["deskview://localhost/#" + urllib.parse.quote(json.dumps(plan))], binary=PROBE_BIN)
        self.site.wait_report("done", timeout=60)
        results = {r["name"]: r for r in self.site.reports_so_far() if r.get("kind") == "reveal"}
        self.assertEqual(set(results), {c["name"] for c in calls}, app.output())
        return results

    def start_file_manager(self):
        log = os.path.join(self.session.tmp, "file-manager.txt")
        proc = subprocess.Popen([FILE_MANAGER_STUB, log], env=self.session.env(), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

        def stop():
            proc.kill()
            proc.wait()
            proc.stdout.close()
            proc.stderr.close()
        self.addCleanup(stop)
        line = proc.stdout.readline().strip()
        self.assertEqual(line, "ready", proc.stderr.read() if proc.poll() is not None else "")
        return log

    def test_one_call_per_parent_folder_and_missing_paths(self):
        log = self.start_file_manager()
        results = self.run_probe([
            {"name": "two folders", "paths": [self.path("a/one"), self.path("b/three"), self.path("a/two")]},
            {"name": "missing", "paths": [self.path("a/one"), self.path("a/nothing")]},
            {"name": "one string", "paths": self.path("b/three")},
        ])
        self.assertEqual((results["two folders"]["ok"], results["two folders"]["value"]), (True, "undefined"))
        self.assertEqual((results["missing"]["ok"], results["missing"]["error"]), (False, "path doesn't exist"))
        self.assertTrue(results["one string"]["ok"], results["one string"])

        with open(log) as f:
            calls = [tuple(line.split("\t")) for line in f.read().splitlines()]
        # One window per parent folder with that folder's items, in any order; the missing path
        # stopped its call before anything was shown.
        self.assertEqual(collections.Counter(calls), collections.Counter([
            ("ShowItems", self.uri("a/one"), self.uri("a/two")),
            ("ShowItems", self.uri("b/three")),
            ("ShowItems", self.uri("b/three")),
        ]))

    def test_without_a_file_manager_the_folders_open(self):
        recorder = Recorder(self.session)
        results = self.run_probe([{"name": "fallback", "paths": [self.path("a/one"), self.path("b/three")]}])
        self.assertTrue(results["fallback"]["ok"], results["fallback"])
        # Each parent folder once; GIO hands a local folder to the handler as its path.
        recorder.wait_for(self.path("a"))
        recorder.wait_for(self.path("b"))
        self.assertEqual(sorted(recorder.opened()), [self.path("a"), self.path("b")])


if __name__ == "__main__":
    main()
