"""scripts/run after its build: without a display it starts a virtual one (Xvfb), says so, and
runs Quillon on it; with a display it runs Quillon there, silently. The script runs from a copy
of the repository's scripts/run, with stand-ins for the package installer, cmake and the built
program, which reports the display and the authority file it was given."""

import os
import shutil
import subprocess
import tempfile
import unittest

from support import REPO, write

SAID = "No display found: starting a virtual one (Xvfb) for Quillon."


class RunScriptTest(unittest.TestCase):
    def setUp(self):
        for tool in ("xvfb-run", "Xvfb", "xauth", "xdpyinfo"):
            if not shutil.which(tool):
                raise RuntimeError(f"the scripts/run test needs '{tool}' (Debian packages xvfb, x11-utils)")
        self.tmp = tempfile.mkdtemp(prefix="quillon-run-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        os.makedirs(os.path.join(self.tmp, "scripts"))
        shutil.copy(os.path.join(REPO, "scripts", "run"), os.path.join(self.tmp, "scripts", "run"))
        write(os.path.join(self.tmp, "scripts", "packages.sh"),
              "BUILD_PACKAGES=()\nRUN_PACKAGES=()\ninstall_packages() { :; }\n")
        self.cmake_log = os.path.join(self.tmp, "cmake.log")
        write(os.path.join(self.tmp, "bin", "cmake"), f'#!/bin/sh\necho "$@" >> {self.cmake_log}\n', 0o755)
        write(os.path.join(self.tmp, "build-run", "quillon"),
              '#!/bin/sh\necho "display=$DISPLAY"\necho "auth=$XAUTHORITY"\nxdpyinfo 2>/dev/null | grep dimensions: || echo "no X server"\n',
              0o755)

    def run_script(self, **env):
        base = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}
        base["PATH"] = os.path.join(self.tmp, "bin") + os.pathsep + base.get("PATH", "")
        base.update(env)
        return subprocess.run(["bash", os.path.join(self.tmp, "scripts", "run"), "-DQUILLON_SITE_URL=http://127.0.0.1:8080"],
                              env=base, capture_output=True, text=True, timeout=120)

    def test_without_a_display_a_virtual_one_is_started_and_announced(self):
        r = self.run_script()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(SAID, r.stderr)
        lines = r.stdout.splitlines()
        self.assertRegex(lines[0], r"^display=:\d+$")
        display = lines[0].removeprefix("display=")
        auth = os.path.join(self.tmp, "build-run", "Xauthority")
        self.assertEqual(lines[1], "auth=" + auth, "the authority file lies in the build folder, not hidden")
        # It names the display and its authority file, how to look at it and how to stop it.
        self.assertIn(f"Virtual display {display} (Xvfb, 1920x1080), its authority file {auth}.", r.stderr)
        self.assertIn(f"XAUTHORITY={auth} import -display {display} -window root quillon.png", r.stderr)
        self.assertIn("To stop it: close Quillon, or press Ctrl+C here", r.stderr)
        self.assertIn("1920x1080 pixels", r.stdout, "Quillon ran on the virtual display")
        with open(self.cmake_log) as f:
            self.assertIn("-DQUILLON_SITE_URL=http://127.0.0.1:8080", f.read(), "the options reach the build")

    def test_with_a_display_none_is_started(self):
        for env in ({"DISPLAY": ":4711"}, {"WAYLAND_DISPLAY": "wayland-7"}):
            with self.subTest(env=env):
                r = self.run_script(**env)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertNotIn("Xvfb", r.stderr)
                self.assertEqual(r.stdout.splitlines()[0], "display=" + env.get("DISPLAY", ""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
