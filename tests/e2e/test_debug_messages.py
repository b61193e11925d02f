"""The framework writes what its controls do under its own log domain, so that
G_MESSAGES_DEBUG=deskview shows every message of the backend, downloads' included."""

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


if __name__ == "__main__":
    main()
