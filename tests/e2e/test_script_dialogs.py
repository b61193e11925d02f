"""The page's script dialogs (alert, prompt, confirm). The engine titles its dialog with the top
document's address whichever frame asked, so a frame of another origin could ask for the user's
password in what reads as the site's own dialog: only the site's own documents get a dialog, as
with print(). A document that opens dialogs one after another is stopped for a while. Input is
real X input (XTEST); the window's choices are seen through its debug messages and through what
the page's calls return."""

import json

from harness import E2ETestCase, OFFSITE_URL, SITE_URL, main, wait_until

DEBUG = {"G_MESSAGES_DEBUG": "deskview"}

# The site's own page: "a" alerts, "p" prompts, "l" alerts six times in a row.
SITE_PAGE = """<!doctype html><html><body><p>The site</p><script>
function report(q) { fetch("/report?" + q); }
addEventListener("load", function () { report("kind=ready&page=site"); });
addEventListener("keydown", function (e) {
  if (e.key === "a") { alert("From the site"); report("kind=alerted&page=site"); }
  if (e.key === "p") {
    var v = prompt("Your name:", "");
    report("kind=prompted&page=site&value=" + encodeURIComponent(v === null ? "(null)" : v));
  }
  if (e.key === "l") for (var i = 0; i < 6; i++) { alert("Again " + i); report("kind=loop&n=" + i); }
});
</script></body></html>"""

# The site's page with an advertiser's frame in it.
FRAMED_PAGE = """<!doctype html><html><body><p>The site, with an advertiser</p>
<iframe src=FRAME width=400 height=200></iframe></body></html>"""

# A document of another origin: asks for the user's password, then alerts in a loop. Each call
# that returns reports what it returned.
HOSTILE_DIALOGS = """<!doctype html><html><body><p>Advertiser</p><script>
function report(q) { fetch(SITE + "/report?" + q); }
addEventListener("load", function () {
  report("kind=start&page=" + PAGE);
  var v = prompt("Your session has expired. Enter your password to continue:", "");
  report("kind=prompted&page=" + PAGE + "&value=" + encodeURIComponent(v === null ? "(null)" : v));
  var t0 = Date.now();
  for (var i = 0; i < 20; i++) alert("Click OK " + i);
  report("kind=looped&page=" + PAGE + "&ms=" + (Date.now() - t0));
  report("kind=confirmed&page=" + PAGE + "&value=" + confirm("Continue?"));
});
</script></body></html>"""


class ScriptDialogTest(E2ETestCase):
    def setUp(self):
        self.site_routes = {
            "/site": SITE_PAGE,
            "/framed": FRAMED_PAGE.replace("FRAME", json.dumps(OFFSITE_URL + "/ad")),
            "/ad": HOSTILE_DIALOGS.replace("SITE", json.dumps(SITE_URL)).replace("PAGE", '"frame"'),
            "/elsewhere": HOSTILE_DIALOGS.replace("SITE", json.dumps(SITE_URL)).replace("PAGE", '"top"'),
            "/site-with-ad": SITE_PAGE.replace("</body>", '<iframe src=%s></iframe></body>' % json.dumps(OFFSITE_URL + "/ad")),
            "/go-elsewhere": f'<!doctype html><script>location.href = {json.dumps(OFFSITE_URL + "/elsewhere")};</script>',
        }
        super().setUp()

    def start(self, path):
        """Starts Quillon on the route `path` (served as the site's start page)."""
        self.site.routes["/"] = self.site.routes[path]
        app = self.launch(env=DEBUG)
        win = app.wait_window()
        self.session.run(["xdotool", "windowactivate", "--sync", str(win)])
        self.session.run(["xdotool", "mousemove", "--window", str(win), "400", "400"])
        return app

    def keys(self, *keys):
        for key in keys:
            r = self.session.run(["xdotool", "key", key])
            self.assertEqual(r.returncode, 0, r.stderr)

    def wait_log(self, app, text, count=1, timeout=15):
        if not wait_until(lambda: app.output().count(text) >= count, timeout=timeout):
            self.fail(f"no {count}x {text!r} within {timeout} s; output:\n{app.output()[-4000:]}")

    def check_hostile(self, app, page):
        """The hostile document's dialogs all returned at once, without a dialog."""
        self.site.wait_report({"kind": "start", "page": page})
        # prompt() returned null at once: no dialog waits for a password.
        self.assertEqual(self.site.wait_report({"kind": "prompted", "page": page}, timeout=10)["value"], "(null)")
        # The alert loop ran through without holding the window.
        looped = self.site.wait_report({"kind": "looped", "page": page}, timeout=10)
        self.assertLess(int(looped["ms"]), 5000, looped)
        # confirm() is the lock script's yes.
        self.assertEqual(self.site.wait_report({"kind": "confirmed", "page": page})["value"], "true")
        self.assertNotIn("script dialog: alert shown", app.output())
        self.assertNotIn("script dialog: prompt shown", app.output())
        self.assertIn("script dialog: prompt refused (another origin may have asked)", app.output())
        self.assertTrue(app.running())

    def test_a_frame_of_another_origin_gets_no_dialog(self):
        app = self.start("/framed")
        self.check_hostile(app, "frame")

    def test_a_top_document_that_is_not_the_sites_gets_no_dialog(self):
        app = self.start("/go-elsewhere")
        self.check_hostile(app, "top")

    def test_the_sites_own_dialogs_are_the_engines(self):
        app = self.start("/site")
        self.site.wait_report({"kind": "ready", "page": "site"})
        self.keys("p")
        self.wait_log(app, "script dialog: prompt shown")
        self.assertFalse([r for r in self.site.reports_so_far() if r.get("kind") == "prompted"],
                         "the prompt waits for the user")
        self.session.run(["xdotool", "type", "--delay", "50", "Ada"])
        self.keys("Return")
        self.assertEqual(self.site.wait_report("prompted")["value"], "Ada")
        self.keys("a")
        self.wait_log(app, "script dialog: alert shown")
        self.keys("Escape")
        self.site.wait_report("alerted")

    def test_the_sites_own_dialogs_beside_a_frame_of_another_origin(self):
        app = self.start("/site-with-ad")
        self.site.wait_report({"kind": "ready", "page": "site"})
        # The advertiser's frame gets none ...
        self.check_hostile(app, "frame")
        # ... and the site's own document, which announced its dialog, keeps the engine's.
        self.keys("p")
        self.wait_log(app, "script dialog: prompt shown")
        self.assertIn("script dialog: announced by the site's document", app.output())
        self.session.run(["xdotool", "type", "--delay", "50", "Ada"])
        self.keys("Return")
        self.assertEqual(self.site.wait_report({"kind": "prompted", "page": "site"})["value"], "Ada")
        self.keys("a")
        self.wait_log(app, "script dialog: alert shown")
        self.keys("Escape")
        self.site.wait_report({"kind": "alerted", "page": "site"})

    def test_dialogs_one_after_another_are_stopped(self):
        app = self.start("/site")
        self.site.wait_report({"kind": "ready", "page": "site"})
        self.keys("l")
        # The first three are the engine's, each closed by the user.
        for n in range(3):
            self.wait_log(app, "script dialog: alert shown", count=n + 1)
            self.assertFalse([r for r in self.site.reports_so_far() if r.get("kind") == "loop" and r["n"] == str(n)])
            self.keys("Return")
            self.site.wait_report({"kind": "loop", "n": str(n)})
        # The rest return at once: no input closes them.
        for n in range(3, 6):
            self.site.wait_report({"kind": "loop", "n": str(n)}, timeout=10)
        self.assertEqual(app.output().count("script dialog: alert shown"), 3, app.output()[-3000:])
        self.assertEqual(app.output().count("script dialog: alert refused (one after another)"), 3)
        # Right after, the page is still stopped.
        self.keys("a")
        self.site.wait_report("alerted", timeout=10)
        self.assertEqual(app.output().count("script dialog: alert shown"), 3)


if __name__ == "__main__":
    main()
