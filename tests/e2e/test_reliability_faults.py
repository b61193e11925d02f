"""Faults around Quillon: a data folder it cannot write, a runtime directory it cannot use, and
a kill with SIGKILL right after the site set a cookie.

Read-only file systems are real ones: the launch runs in a private mount namespace (unshare)
where a tmpfs is mounted read-only, or a folder is bind-mounted read-only, over the path under
test. Permissions alone would not do, since these tests run as root. This needs root with
CAP_SYS_ADMIN; without it the tests fail and say so.
"""

import hashlib
import os
import shutil
import signal

from harness import E2ETestCase, build_identifier, main, QUILLON_BIN, settled, which

BUILD_FAILED = "Quillon桌面客户端启动失败"
LOG_DOMAIN = "quillon-single-instance"
UNGUARDED = "single_instance runs without a guard"


IDENTIFIER = build_identifier()

# Mounts, inside a private mount namespace, a read-only tmpfs over $1 ("tmpfs") or $1 itself
# bind-mounted read-only ("bind"), then runs the rest of the command line.
READ_ONLY_LAUNCHER = r"""
set -e
how=$1 path=$2
shift 2
if [ "$how" = tmpfs ]; then
  mount -t tmpfs -o ro,size=1m,mode=0700 quillon-test-ro "$path"
else
  mount --bind "$path" "$path"
  mount -o remount,bind,ro "$path"
fi
touch "$path/.probe" 2>/dev/null && { echo "read-only launcher: $path is still writable" >&2; exit 90; }
exec "$@"
"""

# The page sets a cookie when it has none, asks the site for /seen (whose request shows that the
# cookie reached the engine's store) and reports what it sees.
PAGE = """<!doctype html><html><head><title>faults</title></head><body><p>site</p><script>
addEventListener("load", async function () {
  var first = document.cookie;
  if (first.indexOf("session=") < 0) document.cookie = "session=kept-after-kill; max-age=86400; path=/";
  await fetch("/seen");
  fetch("/report?kind=ready&first=" + encodeURIComponent(first) + "&cookie=" + encodeURIComponent(document.cookie));
});
</script></body></html>"""


def tree_digest(root):
    """Every path under root with its content's hash: equal digests mean an unchanged tree."""
    entries = []
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(dirs):
            entries.append((os.path.relpath(os.path.join(folder, name), root), "dir"))
        for name in sorted(files):
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                entries.append((os.path.relpath(path, root), hashlib.sha256(f.read()).hexdigest()))
    return entries


def settled_digest(root):
    """tree_digest(root) once it has not changed for 3 seconds (at most 30 seconds)."""
    return settled(lambda: tree_digest(root), quiet=3.0)


class FaultTestCase(E2ETestCase):

    def setUp(self):
        self.cookie_headers = {"/": [], "/seen": []}
        self.site_routes = {"/": self._recording(PAGE), "/seen": self._recording("")}
        super().setUp()

    def _recording(self, body):
        """A route that serves body and records the Cookie header of each request."""
        def route(handler):
            self.cookie_headers[handler.path].append(handler.headers.get("Cookie") or "")
            return 200, "text/html; charset=utf-8", body
        return route

    def data_folder(self, data_home=None):
        return os.path.join(data_home or self.session.data_home, IDENTIFIER)

    def launch_read_only(self, how, path, env=None):
        """Launches Quillon with `path` read-only (see READ_ONLY_LAUNCHER)."""
        app = self.launch(binary=which("unshare"), env=env,
                          args=["--mount", "--propagation", "private", "sh", "-c", READ_ONLY_LAUNCHER,
                                "read-only-launcher", how, path, QUILLON_BIN])
        return app

    def assert_launcher_worked(self, app):
        out = app.output()
        self.assertNotIn("read-only launcher:", out)
        self.assertNotRegex(out, r"(?m)^(mount|unshare|sh): ",
                            "the read-only mount failed: these tests need root with CAP_SYS_ADMIN")

    def assert_fails_clearly(self, app, folder, reason):
        code = app.wait_exit(timeout=30)
        self.assert_launcher_worked(app)
        out = app.output()
        self.assertEqual(code, 101, out)
        self.assertIn(folder, out, "the report names the data folder")
        self.assertIn(reason, out)
        self.assertEqual(self.session.find_windows(name="^Quillon$"), [], "no window was shown")


class DataFolderTest(FaultTestCase):

    def test_new_data_folder_on_read_only_filesystem(self):
        ro_home = os.path.join(self.session.tmp, "ro-data")
        os.makedirs(ro_home)
        app = self.launch_read_only("tmpfs", ro_home, env={"XDG_DATA_HOME": ro_home})
        self.assert_fails_clearly(app, self.data_folder(ro_home), "Read-only file system")
        self.assertEqual(self.cookie_headers["/"], [], "the site was never asked for")
        # The read-only failure left the guard free: the next start runs normally.
        self.start_and_wait_ready()

    def test_existing_data_folder_on_read_only_filesystem(self):
        # A first run leaves a data folder with a cookie in it.
        app, _ = self.start_and_wait_ready()
        app.close_window()
        self.assertEqual(app.wait_exit(), 0)
        folder = self.data_folder()
        # The engine's helper processes may still tidy the folder up for a moment after Quillon
        # itself ended.
        before = settled_digest(folder)
        self.assertTrue(before, "the first run created the data folder")

        app = self.launch_read_only("bind", folder)
        self.assert_fails_clearly(app, folder, "Read-only file system")
        self.assertEqual(tree_digest(folder), before, "the data folder is exactly as it was")

    def test_data_folder_whose_parent_is_a_file(self):
        blocker = os.path.join(self.session.tmp, "blocker")
        with open(blocker, "w") as f:
            f.write("a regular file where a folder should be\n")
        data_home = os.path.join(blocker, "share")
        before = tree_digest(self.session.data_home)
        app = self.launch(env={"XDG_DATA_HOME": data_home})
        self.assert_fails_clearly(app, self.data_folder(data_home), "Not a directory")
        self.assertEqual(tree_digest(self.session.data_home), before, "nothing went to the usual place either")
        with open(blocker) as f:
            self.assertEqual(f.read(), "a regular file where a folder should be\n")


class RuntimeDirectoryTest(FaultTestCase):

    def test_read_only_runtime_directory_runs_unguarded_with_a_warning(self):
        # (A missing runtime directory is covered with the guard's own tests.)
        def launch(env):
            app = self.launch_read_only("tmpfs", self.session.runtime_dir, env=env)
            self.site.wait_report("ready")
            app.wait_window()
            self.assert_launcher_worked(app)
            return app

        verbose = {"G_MESSAGES_DEBUG": LOG_DOMAIN}
        apps = [launch(verbose), launch(verbose)]
        for app in apps:
            self.assertTrue(app.running(), app.output())
            self.assertIn(f"{LOG_DOMAIN}-WARNING **", app.output(), "a warning-level diagnostic")
            self.assertIn(UNGUARDED, app.output())
        self.assertEqual(len(self.session.find_windows(name="^Quillon$")), 2, "both launches run")
        # With no receiver attached to the diagnostics, nothing is written.
        self.assertNotIn(UNGUARDED, launch({}).output())


class ModuleSearchTest(FaultTestCase):

    def test_a_copy_outside_the_build_tree_loads_no_module_from_it(self):
        # The build tree's module path is compiled into the executable; a copy elsewhere, with no
        # module of its own beside it, must not reach into that tree for code.
        elsewhere = os.path.join(self.session.tmp, "elsewhere")
        os.makedirs(elsewhere)
        copy = os.path.join(elsewhere, "quillon")
        shutil.copy2(QUILLON_BIN, copy)
        app = self.launch(binary=copy)
        self.assertEqual(app.wait_exit(timeout=30), 101, app.output())
        self.assertIn("cannot load the GTK backend: no deskview-gtk.so beside the executable or installed",
                      app.output())
        # With the module beside it, the same copy runs.
        shutil.copy2(os.path.join(os.path.dirname(QUILLON_BIN), "deskview-gtk.so"), elsewhere)
        app = self.launch(binary=copy)
        self.site.wait_report("ready")
        self.assertTrue(app.wait_window())


class CookieTest(FaultTestCase):

    def test_cookie_set_before_sigkill_is_there_at_next_start(self):
        app, report = self.start_and_wait_ready()
        self.assertEqual(report.get("first", ""), "", "a fresh data folder has no cookie")
        self.assertEqual(report["cookie"], "session=kept-after-kill")
        self.assertEqual(self.cookie_headers["/seen"], ["session=kept-after-kill"])

        app.kill(signal.SIGKILL)
        app.wait_exit()
        _, report = self.start_and_wait_ready()
        self.assertEqual(report["first"], "session=kept-after-kill")
        self.assertEqual(self.cookie_headers["/"], ["", "session=kept-after-kill"],
                         "the next start's very first request carries the cookie")


if __name__ == "__main__":
    main()
