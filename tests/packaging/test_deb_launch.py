"""The Debian package's program, started as a desktop menu starts it: the package is unpacked into
a throw-away tree whose usr/bin is on PATH and whose usr/share is a system data folder; the
desktop entry is launched through GIO, its icon looked up in the icon theme through GTK.

Environment (set by CTest):
  QUILLON_DEB         the package
  QUILLON_IDENTIFIER  the application identifier: the desktop entry's file name
  QUILLON_SITE_URL    the site origin the package was built with: http://127.0.0.1:<port>
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

DEB = os.environ.get("QUILLON_DEB", "")
if not os.path.isfile(DEB):
    raise RuntimeError(f"QUILLON_DEB is '{DEB}', which is no file; run this test through CTest")
ROOT = tempfile.mkdtemp(prefix="quillon-deb-")
subprocess.run(["dpkg-deb", "-x", DEB, ROOT], check=True)
os.environ["QUILLON_BIN"] = os.path.join(ROOT, "usr", "bin", "quillon")

from harness import E2ETestCase, SYSTEM_PYTHON, SYSTEM_PYTHON_ENV, main, require_env, wait_until, which  # noqa: E402

IDENTIFIER = require_env("QUILLON_IDENTIFIER")
SHARE = os.path.join(ROOT, "usr", "share")
DESKTOP_FILE = os.path.join(SHARE, "applications", IDENTIFIER)

# Run in the session, where GTK has a display: what the desktop entry says and what the icon
# theme makes of its icon.
LOOKUP = r"""
import json, sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gio, Gtk
entry = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
icon = entry.get_icon()
name = icon.get_names()[0] if isinstance(icon, Gio.ThemedIcon) else None
info = Gtk.IconTheme.get_default().lookup_icon(name, 48, 0) if name else None
print(json.dumps({"exec": entry.get_executable(), "icon": name,
                  "icon_file": info.get_filename() if info else None,
                  "wm_class": entry.get_startup_wm_class()}))
"""


def alive(pid):
    """True while the process runs (a zombie waiting for its parent counts as ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class DesktopLaunchTest(E2ETestCase):
    site_root = "foundation"

    def setUp(self):
        super().setUp()
        system_share = self.session.extra_env["XDG_DATA_DIRS"]
        self.session.extra_env.update({
            "XDG_DATA_DIRS": f"{SHARE}:{system_share}",
            "PATH": f"{os.path.join(ROOT, 'usr', 'bin')}:{os.environ.get('PATH', '/usr/bin:/bin')}",
        })

    def test_desktop_entry_starts_the_packaged_program_with_its_icon(self):
        r = self.session.run([SYSTEM_PYTHON, "-c", LOOKUP, DESKTOP_FILE], env=SYSTEM_PYTHON_ENV)
        self.assertEqual(r.returncode, 0, r.stderr)
        entry = json.loads(r.stdout)
        self.assertEqual(entry["exec"], "quillon")
        self.assertEqual(entry["icon_file"],
                         os.path.join(SHARE, "icons", "hicolor", "48x48", "apps", entry["icon"] + ".png"),
                         "the icon theme resolves the entry's icon to the package's image")

        # What a menu does: launch the entry, which runs its Exec line through PATH.
        # The program inherits gio's output: a file, which (unlike a pipe) nobody waits to close.
        log_path = os.path.join(self.session.tmp, "launched.log")
        with open(log_path, "wb") as log:
            status = subprocess.run([which("gio"), "launch", DESKTOP_FILE], env=self.session.env(),
                                    stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                    timeout=30).returncode
        with open(log_path, encoding="utf-8", errors="replace") as f:
            self.assertEqual(status, 0, f.read())
        self.site.wait_report("ready", timeout=60)

        # The window carries the class the entry names, so the desktop matches them up.
        wins = wait_until(lambda: self.session.run(
            ["xdotool", "search", "--onlyvisible", "--class", entry["wm_class"]]).stdout.split(), timeout=30)
        self.assertTrue(wins, f"no visible window of class {entry['wm_class']}")
        pid = int(self.session.run(["xdotool", "getwindowpid", wins[0]]).stdout)
        self.addCleanup(lambda: alive(pid) and os.kill(pid, signal.SIGKILL))

        # The packaged binary runs, with the backend module from its own tree.
        self.assertEqual(os.readlink(f"/proc/{pid}/exe"), os.environ["QUILLON_BIN"])
        with open(f"/proc/{pid}/maps") as f:
            modules = {line.split()[-1] for line in f if line.rstrip().endswith("deskview-gtk.so")}
        multiarch = subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], capture_output=True,
                                   text=True, check=True).stdout.strip()
        self.assertEqual(modules, {os.path.join(ROOT, "usr", "lib", multiarch, "deskview", "deskview-gtk.so")})

        self.session.run(["wmctrl", "-i", "-c", hex(int(wins[0]))])
        self.assertTrue(wait_until(lambda: not alive(pid), timeout=30), "the program ends when its window closes")


if __name__ == "__main__":
    try:
        main()
    finally:
        shutil.rmtree(ROOT, ignore_errors=True)
