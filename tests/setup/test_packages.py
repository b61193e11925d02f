"""scripts/packages.sh's installer: it installs only the packages that are missing, says which,
lets apt show its figures and progress, and runs neither apt-get nor sudo when nothing is
missing. apt-get, sudo, id and dpkg-query are stand-ins that record their calls."""

import os
import subprocess
import unittest

from support import REPO, temporary_folder, write

EXECUTABLE = 0o755


class InstallPackagesTest(unittest.TestCase):
    def setUp(self):
        self.tmp = temporary_folder(self, "quillon-packages-")
        self.log = os.path.join(self.tmp, "calls.log")
        bin_dir = os.path.join(self.tmp, "bin")
        # dpkg-query knows the packages named in $INSTALLED as installed, every other as unknown.
        write(os.path.join(bin_dir, "dpkg-query"),
              '#!/bin/bash\nfor p in $INSTALLED; do [ "$p" = "${!#}" ] && { echo installed; exit 0; }; done\n'
              'echo "dpkg-query: no packages found matching ${!#}" >&2; exit 1\n', EXECUTABLE)
        write(os.path.join(bin_dir, "apt-get"),
              f'#!/bin/sh\necho "apt-get $*" >> {self.log}\necho "Need to get 12.3 MB of archives."\n', EXECUTABLE)
        write(os.path.join(bin_dir, "sudo"), f'#!/bin/sh\necho "sudo $1" >> {self.log}\nexec "$@"\n', EXECUTABLE)
        write(os.path.join(bin_dir, "id"), '#!/bin/sh\necho "$FAKE_UID"\n', EXECUTABLE)
        self.path = bin_dir + os.pathsep + os.environ["PATH"]

    def install(self, packages, installed, uid, argv=None):
        env = dict(os.environ, PATH=self.path, INSTALLED=" ".join(installed), FAKE_UID=str(uid))
        script = f'source {REPO}/scripts/packages.sh && install_packages "$@"'
        r = subprocess.run(argv or ["bash", "-c", script, "install", *packages], env=env, capture_output=True,
                           text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        calls = []
        if os.path.exists(self.log):
            with open(self.log) as f:
                calls = f.read().splitlines()
            os.remove(self.log)
        return r.stdout, calls

    def test_only_missing_packages_are_installed_and_named(self):
        # [what is installed, user id, the calls expected]
        cases = [
            (["b", "a"], 0, []),
            (["a"], 0, ["apt-get update", "apt-get install -y --no-install-recommends b"]),
            ([], 0, ["apt-get update", "apt-get install -y --no-install-recommends a b"]),
            (["a", "b"], 1000, []),
            (["b"], 1000, ["sudo apt-get", "apt-get update", "sudo apt-get",
                           "apt-get install -y --no-install-recommends a"]),
        ]
        for installed, uid, expected in cases:
            with self.subTest(installed=installed, uid=uid):
                out, calls = self.install(["a", "b", "a"], installed, uid)
                self.assertEqual(calls, expected)
                if expected:
                    missing = sorted({"a", "b"} - set(installed))
                    self.assertIn(f"Installing {len(missing)} Debian packages", out)
                    self.assertIn(": " + " ".join(missing), out)
                    self.assertIn("Need to get 12.3 MB", out, "apt's own output shows")
                else:
                    self.assertEqual(out, "")

    def test_the_unit_set_installs_the_build_packages_and_googletest(self):
        _, calls = self.install([], ["cmake"], 0, ["bash", os.path.join(REPO, "scripts", "packages.sh"), "unit"])
        self.assertEqual(calls[0], "apt-get update")
        wanted = calls[1].split()
        for package in ("build-essential", "libwebkit2gtk-4.1-dev", "googletest", "libgtest-dev"):
            self.assertIn(package, wanted)
        self.assertNotIn("cmake", wanted, "what is installed is left alone")


if __name__ == "__main__":
    unittest.main(verbosity=2)
