"""The framework writes what its controls do under its own log domain, so that
G_MESSAGES_DEBUG=deskview shows every message of the backend, downloads' included, and the
start-up's steps from the entry point to the first page's DOMContentLoaded."""

import re

from harness import E2ETestCase, OFFSITE_URL, main, wait_until

# The site frames a document of another origin, which frames a file the server sends as an
# attachment: a download that the framework refuses, and says so.
SITE_PAGE = f"""<!doctype html><iframe src="{OFFSITE_URL}/foreign"></iframe>
<script>fetch("/report?kind=ready")</script>"""
FOREIGN_PAGE = """<!doctype html><iframe src="/file/attachment"></iframe>"""


def attachment(handler):
    return 200, "application/octet-stream", b"attachment", {"Content-Disposition": 'attachment; filename="a.bin"'}


class DebugMessagesTest(E2ETestCase):
    site_routes = {"/": SITE_PAGE, "/foreign": FOREIGN_PAGE, "/file/attachment": attachment}

    def test_download_messages_show_under_the_framework_domain(self):
        app = self.launch(env={"G_MESSAGES_DEBUG": "deskview"})
        self.site.wait_report("ready")
        refused = re.compile(r"deskview-DEBUG.*: refused a download of " + re.escape(OFFSITE_URL + "/file/attachment"))
        self.assertTrue(wait_until(lambda: refused.search(app.output()), timeout=30), app.output())
        self.assertTrue(app.running())

    def test_start_up_steps_in_order(self):
        app = self.launch(env={"G_MESSAGES_DEBUG": "deskview"})
        self.site.wait_report("ready")
        self.assertTrue(wait_until(lambda: "start-up: DOMContentLoaded at" in app.output(), timeout=30), app.output())
        step = re.compile(r"deskview-DEBUG.*: start-up: (.+?) at \+[0-9.]+ ms \(monotonic ([0-9.]+) ms\)")
        steps = {}
        for m in step.finditer(app.output()):
            steps.setdefault(m.group(1), float(m.group(2)))
        # The steps the framework passes itself, in the order start-up passes them.
        chain = ["main reached", "configuration built", "plug-ins set up", "GTK backend module loaded",
                 "GTK initialised", "web context made", "view made", "load asked for",
                 "first request on its way (load started)", "first response received (load committed)",
                 "DOMContentLoaded"]
        self.assertEqual([s for s in chain if s not in steps], [], app.output())
        self.assertEqual([steps[s] for s in chain], sorted(steps[s] for s in chain), app.output())
        # The engine's processes, which it starts without a word: their starts come from the kernel.
        for process in ("WebKitNetworkProcess", "WebKitWebProcess", "bwrap", "xdg-dbus-proxy"):
            self.assertIn(process + " started", steps, app.output())


if __name__ == "__main__":
    main()
