"""The page's permission requests: a prompt in the window for the site's own documents, answered
with real X input and remembered across starts; other origins refused without a prompt; and the
site's notifications on the desktop's notification service (a stub on a private session bus),
whose click brings the window back and reaches the page.

Camera requests run in the fixture application's "media" mode, which gives the engine its
stand-in capture devices; notifications run in Quillon itself.
"""

import json
import os
import queue
import stat

from harness import E2ETestCase, OFFSITE_URL, SITE_URL, build_identifier, main, require_env, wait_until

FIXTURE_APP = require_env("QUILLON_FIXTURE_APP")
NOTIFICATION_SERVER = require_env("QUILLON_NOTIFICATION_SERVER")


IDENTIFIER = build_identifier()
# Where the prompt's buttons are, in pixels from the bar's right end: Allow last, Block before it
# (each some 60 to 80 pixels wide).
ALLOW_FROM_RIGHT = 30
BLOCK_FROM_RIGHT = 135
FIXTURE_IDENTIFIER = "test.fixture.desktop"

# Reports the camera's permission state and the view's height, then asks for the camera.
CAMERA_PAGE = """<!doctype html><html><body><script>
function report(q) { fetch("/report?" + q); }
addEventListener("resize", function () { report("kind=height&h=" + innerHeight); });
addEventListener("load", async function () {
  var state = "unknown";
  try { state = (await navigator.permissions.query({name: "camera"})).state; } catch (e) { state = e.name; }
  report("kind=ready&h=" + innerHeight + "&state=" + state);
  try {
    var stream = await navigator.mediaDevices.getUserMedia({video: true});
    var track = stream.getVideoTracks()[0];
    report("kind=camera&ok=1&state=" + track.readyState + "&label=" + encodeURIComponent(track.label));
  } catch (e) { report("kind=camera&ok=0&error=" + e.name); }
});
</script></body></html>"""

# The site's page frames a document of another origin that asks for everything; once the frame
# has its answers, the window goes on to the camera page, which asks for itself.
HOST_PAGE = """<!doctype html><html><body><script>
addEventListener("resize", function () { fetch("/report?kind=height&page=host&h=" + innerHeight); });
addEventListener("load", function () { fetch("/report?kind=ready&h=" + innerHeight); });
addEventListener("message", function (e) { if (e.data === "answered") location.href = "/camera"; });
</script><iframe src=FRAME allow="camera; microphone; geolocation"></iframe></body></html>"""
FRAME_PAGE = """<!doctype html><html><body><script>
function report(q) { fetch(SITE + "/report?" + q); }
addEventListener("load", async function () {
  report("kind=notification&answer=" + await Notification.requestPermission());
  try { await navigator.mediaDevices.getUserMedia({video: true, audio: true}); report("kind=camera&ok=1"); }
  catch (e) { report("kind=camera&ok=0&error=" + e.name); }
  await new Promise(function (done) {
    navigator.geolocation.getCurrentPosition(function () { report("kind=location&ok=1"); done(); },
                                             function (e) { report("kind=location&ok=0&code=" + e.code); done(); });
  });
  parent.postMessage("answered", "*");
});
</script></body></html>"""

# Asks for what a key names and reports the answer: "n" notifications, "l" the location, "m" the
# microphone, "b" the camera and the microphone together.
ASK_PAGE = """<!doctype html><html><body><script>
function report(q) { fetch("/report?" + q); }
addEventListener("resize", function () { report("kind=height&h=" + innerHeight); });
addEventListener("load", function () { report("kind=ready&h=" + innerHeight); });
addEventListener("keydown", async function (e) {
  if (e.key === "n") report("kind=answer&answer=" + await Notification.requestPermission());
  if (e.key === "l") navigator.geolocation.getCurrentPosition(function () { report("kind=answer&answer=position"); },
                                                             function (err) { report("kind=answer&answer=code" + err.code); });
  if (e.key === "m" || e.key === "b") {
    try { await navigator.mediaDevices.getUserMedia({audio: true, video: e.key === "b"}); report("kind=answer&answer=live"); }
    catch (err) { report("kind=answer&answer=" + err.name); }
  }
});
</script></body></html>"""

# Shows a notification once the page may; its click reports and closes it.
NOTIFY_PAGE = """<!doctype html><html><body><script>
function report(q) { fetch("/report?" + q); }
addEventListener("load", async function () {
  var state = (await navigator.permissions.query({name: "notifications"})).state;
  report("kind=ready&permission=" + Notification.permission + "&state=" + state);
  var n = new Notification("Hello", {body: "from the site"});
  n.onclick = function () { report("kind=clicked"); n.close(); };
});
</script></body></html>"""


# Asks for the camera and, as soon as the prompt takes room above it, replaces itself with
# another document of the site.
ASK_THEN_LEAVE_PAGE = """<!doctype html><html><body><script>
addEventListener("load", function () {
  fetch("/report?kind=ready&h=" + innerHeight);
  addEventListener("resize", function () {
    navigator.sendBeacon("/report?kind=shrunk&h=" + innerHeight);
    location.replace("/after");
  });
  navigator.mediaDevices.getUserMedia({video: true}).catch(function () {});
});
</script></body></html>"""
AFTER_PAGE = """<!doctype html><html><body><script>
async function report(kind) {
  var state = (await navigator.permissions.query({name: "camera"})).state;
  fetch("/report?kind=" + kind + "&h=" + innerHeight + "&state=" + state);
}
addEventListener("load", function () { report("after"); });
addEventListener("resize", function () { report("after"); });
</script></body></html>"""


# Pointer lock on a click: "site" in the site's own page, "frame" in a frame of another origin
# that fills the top left of the site's page.
LOCK_SCRIPT = """<script>
function report(q) { fetch(SITE + "/report?" + q); }
addEventListener("load", function () { report("kind=ready&page=" + PAGE); });
document.addEventListener("pointerlockchange", function () {
  report("kind=lock&page=" + PAGE + "&locked=" + (document.pointerLockElement ? "yes" : "no"));
});
document.addEventListener("pointerlockerror", function () { report("kind=lock&page=" + PAGE + "&locked=error"); });
addEventListener("click", function () {
  try {
    var p = document.body.requestPointerLock();
    if (p && p.catch) p.catch(function () {});
  } catch (e) { report("kind=lock&page=" + PAGE + "&locked=error"); }
});
</script>"""
LOCK_SITE_PAGE = ('<!doctype html><html><body style="margin:0;height:100vh">' +
                  LOCK_SCRIPT.replace("SITE", '""').replace("PAGE", '"site"') + "</body></html>")
LOCK_HOST_PAGE = """<!doctype html><html><body style="margin:0"><script>
addEventListener("load", function () { fetch("/report?kind=ready&page=host"); });
</script><iframe src=FRAME style="position:fixed;left:0;top:0;width:600px;height:600px;border:0"></iframe></body></html>"""
LOCK_FRAME_PAGE = '<!doctype html><html><body style="margin:0;height:100vh">' + LOCK_SCRIPT + "</body></html>"

# Asks for notifications once loaded, and again on "n".
ASK_AT_LOAD_PAGE = ASK_PAGE.replace(
    'addEventListener("load", function () { report("kind=ready&h=" + innerHeight); });',
    'addEventListener("load", async function () {\n'
    '  report("kind=ready&h=" + innerHeight);\n'
    '  report("kind=at-load&answer=" + await Notification.requestPermission());\n'
    '});')


class PermissionTest(E2ETestCase):
    session_options = {"dbus": True}

    def setUp(self):
        self.site_routes = {
            "/camera": CAMERA_PAGE,
            "/host": HOST_PAGE.replace("FRAME", json.dumps(OFFSITE_URL + "/frame")),
            "/frame": FRAME_PAGE.replace("SITE", json.dumps(SITE_URL)),
            "/": NOTIFY_PAGE,
            "/ask-then-leave": ASK_THEN_LEAVE_PAGE,
            "/after": AFTER_PAGE,
            "/ask": ASK_PAGE,
            "/lock-site": LOCK_SITE_PAGE,
            "/lock-host": LOCK_HOST_PAGE.replace("FRAME", json.dumps(OFFSITE_URL + "/lock-frame")),
            "/lock-frame": LOCK_FRAME_PAGE.replace("SITE", json.dumps(SITE_URL)).replace("PAGE", '"frame"'),
        }
        super().setUp()

    def launch_fixture(self, path, env=None):
        return self.launch(binary=FIXTURE_APP, args=["media", SITE_URL + path], env=env)

    def store(self, identifier):
        return os.path.join(self.session.data_home, identifier, "permissions")

    def click_allow(self, app, bar_height):
        """Clicks the prompt's Allow button, the last one at the right end of the bar above the
        view, with real pointer input."""
        self.click_prompt(app, bar_height, ALLOW_FROM_RIGHT)

    def click_prompt(self, app, bar_height, from_right):
        win = app.wait_window()
        self.session.run(["xdotool", "windowactivate", "--sync", str(win)])
        x, y, w, _ = self.session.window_geometry(win)
        r = self.session.run(["xdotool", "mousemove", "--sync", str(x + w - from_right), str(y + bar_height // 2),
                              "click", "1"])
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_camera_prompt_answered_by_hand_and_remembered(self):
        app = self.launch_fixture("/camera")
        ready = self.site.wait_report("ready")
        self.assertEqual(ready["state"], "prompt")
        full = int(ready["h"])
        shrunk = self.site.wait_report(lambda r: r.get("kind") == "height" and int(r["h"]) < full)
        self.assertFalse([r for r in self.site.reports_so_far() if r.get("kind") == "camera"],
                         "the page waits for the answer")
        self.click_allow(app, full - int(shrunk["h"]))
        camera = self.site.wait_report("camera")
        self.assertEqual((camera["ok"], camera["state"]), ("1", "live"), camera)
        self.site.wait_report(lambda r: r.get("kind") == "height" and int(r["h"]) == full)

        store = self.store(FIXTURE_IDENTIFIER)
        with open(store) as f:
            self.assertEqual(f.read(), f"camera allow {SITE_URL}\n")
        self.assertEqual(stat.S_IMODE(os.stat(store).st_mode), 0o600)

        app.kill()
        app.wait_exit()
        app = self.launch_fixture("/camera")
        ready = self.site.wait_report("ready")
        self.assertEqual(ready["state"], "granted")
        camera = self.site.wait_report("camera")
        self.assertEqual((camera["ok"], camera["state"]), ("1", "live"), camera)
        self.assertFalse([r for r in self.site.reports_so_far() if r.get("kind") == "height"], "no prompt")

    def test_the_prompt_goes_unanswered_with_the_document_that_asked(self):
        app = self.launch_fixture("/ask-then-leave", env={"G_MESSAGES_DEBUG": "deskview"})
        full = int(self.site.wait_report("ready")["h"])
        bar = full - int(self.site.wait_report("shrunk")["h"])
        # The prompt named the site with its port, and went with its document.
        after = self.site.wait_report(lambda r: r.get("kind") == "after" and int(r["h"]) == full)
        self.assertEqual(after["state"], "prompt")
        out = app.output()
        self.assertIn(f"permission prompt: {SITE_URL.split('//', 1)[1]} wants to use your camera", out)
        self.assertIn("permission prompt: withdrawn (the page changed)", out)
        # A click where its Allow button was answers nothing.
        self.click_allow(app, bar)
        wait_until(lambda: False, timeout=2)
        self.assertFalse(os.path.exists(self.store(FIXTURE_IDENTIFIER)), "nothing was remembered")
        self.assertTrue(app.running())

    def test_another_origin_is_refused_without_a_prompt(self):
        app = self.launch_fixture("/host")
        full = int(self.site.wait_report("ready")["h"])
        self.assertEqual(self.site.wait_report("notification")["answer"], "denied")
        camera = self.site.wait_report("camera")
        self.assertEqual((camera["ok"], camera["error"]), ("0", "NotAllowedError"), camera)
        # Refused (1), not merely without a position to give (2, as when there is no location
        # service, which there is not here).
        location = self.site.wait_report("location")
        self.assertEqual((location["ok"], location["code"]), ("0", "1"), location)
        # Then a page of the site asks for itself: its prompt is the first thing to take room.
        first = self.site.wait_report("height")
        self.assertLess(int(first["h"]), full)
        self.assertNotIn("page", first, "a prompt for the frame took room")
        self.assertFalse(os.path.exists(self.store(FIXTURE_IDENTIFIER)))
        self.assertTrue(app.running())

    def test_site_prompts_blocked_by_hand_and_remembered(self):
        # (what is asked for, key, application, answer once blocked, its line in the store)
        cases = [
            ("notifications", "n", None, "denied", IDENTIFIER),
            ("location", "l", None, "code1", IDENTIFIER),
            ("microphone", "m", FIXTURE_APP, "NotAllowedError", FIXTURE_IDENTIFIER),
        ]
        for kind, key, binary, blocked, identifier in cases:
            with self.subTest(kind=kind):
                store = self.store(identifier)
                if os.path.exists(store):
                    os.unlink(store)
                args = ["media", SITE_URL + "/ask"] if binary else []
                self.site.routes["/"] = ASK_PAGE

                app, full = self.ask(key, binary, args)
                try:
                    shrunk = self.site.wait_report(lambda r: r.get("kind") == "height" and int(r["h"]) < full)
                    self.assertFalse([r for r in self.site.reports_so_far() if r.get("kind") == "answer"],
                                     "the page waits for the answer")
                    self.click_prompt(app, full - int(shrunk["h"]), BLOCK_FROM_RIGHT)
                    self.assertEqual(self.site.wait_report("answer")["answer"], blocked)
                    self.site.wait_report(lambda r: r.get("kind") == "height" and int(r["h"]) == full)
                    with open(store) as f:
                        self.assertEqual(f.read(), f"{kind.replace('location', 'geolocation')} block {SITE_URL}\n")
                finally:
                    app.kill()
                    app.wait_exit()

                # The next start keeps the answer: asked again on the user's key, the site gets no
                # question but the bar that says it is blocked; closed, it leaves the answer as it
                # was, and the page gets it.
                app, full = self.ask(key, binary, args)
                try:
                    self.site.wait_report(lambda r: r.get("kind") == "height" and int(r["h"]) < full)
                    self.assertFalse([r for r in self.site.reports_so_far() if r.get("kind") == "answer"],
                                     "the page waits while the bar offers to allow it")
                    self.assertIn(" from being able to ", app.output())
                    self.session.run(["xdotool", "key", "F6"])
                    self.session.run(["xdotool", "key", "Escape"])
                    self.assertEqual(self.site.wait_report("answer")["answer"], blocked)
                    with open(store) as f:
                        self.assertEqual(f.read(), f"{kind.replace('location', 'geolocation')} block {SITE_URL}\n")
                finally:
                    app.kill()
                    app.wait_exit()

    def click_view(self, app, x, y):
        win = app.wait_window()
        self.session.run(["xdotool", "windowactivate", "--sync", str(win)])
        r = self.session.run(["xdotool", "mousemove", "--window", str(win), "--sync", str(x), str(y), "click", "1"])
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_pointer_lock_refused_to_a_frame_of_another_origin(self):
        # The site's own page keeps the engine's answer: the lock.
        self.site.routes["/"] = self.site.routes["/lock-site"]
        app = self.launch(env={"G_MESSAGES_DEBUG": "deskview"})
        self.site.wait_report({"kind": "ready", "page": "site"})
        self.click_view(app, 300, 300)
        self.assertEqual(self.site.wait_report({"kind": "lock", "page": "site"})["locked"], "yes")
        app.kill()
        app.wait_exit()

        # A frame of another origin is refused, with the same click.
        self.site.forget()
        self.site.routes["/"] = self.site.routes["/lock-host"]
        app = self.launch(env={"G_MESSAGES_DEBUG": "deskview"})
        self.site.wait_report({"kind": "ready", "page": "host"})
        self.site.wait_report({"kind": "ready", "page": "frame"})
        self.click_view(app, 300, 300)
        self.assertEqual(self.site.wait_report({"kind": "lock", "page": "frame"})["locked"], "error")
        self.assertIn("permission request: WebKitPointerLockPermissionRequest refused (another origin may have asked)",
                      app.output())
        self.assertTrue(app.running())

    def test_a_blocked_answer_can_be_changed_when_the_site_asks_again_on_a_gesture(self):
        store = self.store(IDENTIFIER)
        os.makedirs(os.path.dirname(store), exist_ok=True)
        with open(store, "w") as f:
            f.write(f"notifications block {SITE_URL}\n")
        self.site.routes["/"] = ASK_AT_LOAD_PAGE
        app = self.launch(env={"G_MESSAGES_DEBUG": "deskview"})
        full = int(self.site.wait_report("ready")["h"])
        # Asked without the user's input: refused at once, and no bar.
        self.assertEqual(self.site.wait_report("at-load")["answer"], "denied")
        win = app.wait_window()
        self.session.run(["xdotool", "windowactivate", "--sync", str(win)])
        self.assertFalse([r for r in self.site.reports_so_far() if r.get("kind") == "height"], "no bar")

        # Asked on a key: a bar says it is blocked and offers to allow it; the page waits.
        self.session.run(["xdotool", "key", "n"])
        shrunk = self.site.wait_report(lambda r: r.get("kind") == "height" and int(r["h"]) < full)
        self.assertLess(full - int(shrunk["h"]), 80, "the bar is slim")
        host = SITE_URL.split("//", 1)[1]
        self.assertIn(f"permission prompt: You blocked {host} from being able to show notifications", app.output())
        self.assertFalse([r for r in self.site.reports_so_far() if r.get("kind") == "answer"],
                         "the page waits for the answer")
        # Its first button, from the keyboard: Allow.
        self.session.run(["xdotool", "key", "F6"])
        self.session.run(["xdotool", "key", "Return"])
        self.assertEqual(self.site.wait_report("answer")["answer"], "granted")
        self.site.wait_report(lambda r: r.get("kind") == "height" and int(r["h"]) == full)
        with open(store) as f:
            self.assertEqual(f.read(), f"notifications allow {SITE_URL}\n")
        self.assertNotIn("Gtk-CRITICAL", app.output())

    def test_the_blocked_bar_allows_only_what_was_blocked(self):
        # The camera was blocked; the microphone was never asked for.
        store = self.store(FIXTURE_IDENTIFIER)
        os.makedirs(os.path.dirname(store), exist_ok=True)
        with open(store, "w") as f:
            f.write(f"camera block {SITE_URL}\n")
        self.site.routes["/"] = ASK_PAGE
        app, full = self.ask("b", FIXTURE_APP, ["media", SITE_URL + "/ask"])
        self.site.wait_report(lambda r: r.get("kind") == "height" and int(r["h"]) < full)
        host = SITE_URL.split("//", 1)[1]
        self.assertIn(f"permission prompt: You blocked {host} from being able to use your camera\n", app.output())
        self.session.run(["xdotool", "key", "F6"])
        self.session.run(["xdotool", "key", "Return"])
        # The camera is allowed from now on; the microphone was not asked about, so the request
        # that wanted both is refused this time.
        self.assertEqual(self.site.wait_report("answer")["answer"], "NotAllowedError")
        with open(store) as f:
            self.assertEqual(f.read(), f"camera allow {SITE_URL}\n")

    def test_escape_on_a_prompt_dismisses_it_without_a_critical(self):
        for what, store_text, route in (("question", None, ASK_PAGE), ("blocked", "block", ASK_PAGE)):
            with self.subTest(prompt=what):
                store = self.store(IDENTIFIER)
                if os.path.exists(store):
                    os.unlink(store)
                if store_text:
                    os.makedirs(os.path.dirname(store), exist_ok=True)
                    with open(store, "w") as f:
                        f.write(f"notifications {store_text} {SITE_URL}\n")
                self.site.routes["/"] = route
                app, full = self.ask("n", None, [])
                try:
                    self.site.wait_report(lambda r: r.get("kind") == "height" and int(r["h"]) < full)
                    self.session.run(["xdotool", "key", "F6"])
                    self.session.run(["xdotool", "key", "Escape"])
                    self.assertEqual(self.site.wait_report("answer")["answer"], "denied")
                    self.site.wait_report(lambda r: r.get("kind") == "height" and int(r["h"]) == full)
                    # Nothing was remembered, and a blocked kind stays blocked.
                    if store_text:
                        with open(store) as f:
                            self.assertEqual(f.read(), f"notifications block {SITE_URL}\n")
                    else:
                        self.assertFalse(os.path.exists(store))
                    wait_until(lambda: False, timeout=1)
                    self.assertNotIn("CRITICAL", app.output())
                    self.assertTrue(app.running())
                finally:
                    app.kill()
                    app.wait_exit()

    def ask(self, key, binary, args):
        """Starts the application on the asking page and presses `key` in it; returns the app and
        the page's height before any prompt."""
        self.site.forget()  # what the last run's page said as it went
        app = self.launch(binary=binary, args=args, env={"G_MESSAGES_DEBUG": "deskview"})
        full = int(self.site.wait_report("ready")["h"])
        win = app.wait_window()
        self.session.run(["xdotool", "windowactivate", "--sync", str(win)])
        self.session.run(["xdotool", "key", key])
        return app, full

    def test_notification_on_the_desktop_and_its_click(self):
        server, heard = self.start_service([NOTIFICATION_SERVER])

        def next_line(timeout=30):
            try:
                return heard.get(timeout=timeout)
            except queue.Empty:
                raise AssertionError("the notification service heard nothing more") from None

        # An earlier run allowed the site's notifications.
        os.makedirs(os.path.dirname(self.store(IDENTIFIER)), exist_ok=True)
        with open(self.store(IDENTIFIER), "w") as f:
            f.write(f"notifications allow {SITE_URL}\n")
        # In the user's language; the action brings the window forward and opens nothing: "查看".
        app = self.launch(env={"LANG": "zh_CN.UTF-8", "LANGUAGE": "zh_CN"})
        ready = self.site.wait_report("ready")
        self.assertEqual((ready["permission"], ready["state"]), ("granted", "granted"))
        shown = next_line()
        self.assertEqual(shown[0], "Notify", shown)
        _, nid, app_name, icon, summary, body, *actions = shown
        self.assertEqual((app_name, icon, summary, body), ("Quillon", IDENTIFIER.removesuffix(".desktop"),
                                                           "Hello", "from the site"))
        self.assertEqual(actions, ["default", "查看"])

        win = app.wait_window()
        self.session.run(["xdotool", "windowminimize", "--sync", str(win)])
        self.assertTrue(wait_until(lambda: win not in app.windows()), "the window was minimised")
        server.stdin.write(f"click {nid}\n")
        server.stdin.flush()
        self.site.wait_report("clicked")
        self.assertTrue(wait_until(lambda: self.session.active_window() == win), "the window came to the front")
        lines = [next_line() for _ in range(2)]
        self.assertIn(["Close", nid], lines, "the page's close() closed it")


if __name__ == "__main__":
    main()
