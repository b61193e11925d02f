"""scripts/test on a machine without what the Windows suites need: without `dotnet`, or with
no NuGet source enabled, it stops at once, before installing anything, with a message that
names what to install. The script runs from a copy of the repository's scripts/test, with a
PATH that holds only the tools it calls first, a stand-in dotnet and a stand-in installer."""

import os
import shutil
import subprocess
import unittest

from support import REPO, temporary_folder, write

EXECUTABLE = 0o755


class TestScriptTest(unittest.TestCase):
    def setUp(self):
        self.tmp = temporary_folder(self, "quillon-test-script-")
        os.makedirs(os.path.join(self.tmp, "scripts"))
        shutil.copy(os.path.join(REPO, "scripts", "test"), os.path.join(self.tmp, "scripts", "test"))
        self.log = os.path.join(self.tmp, "installed.log")
        # The installer stand-in records that the script got as far as installing, and stops it.
        write(os.path.join(self.tmp, "scripts", "packages.sh"),
              f'install_packages() {{ echo "install $*" >> {self.log}; exit 3; }}\n')
        self.bin = os.path.join(self.tmp, "bin")
        os.makedirs(self.bin)
        for tool in ("dirname", "grep"):
            os.symlink(shutil.which(tool), os.path.join(self.bin, tool))

    def run_script(self, dotnet_sources=None):
        if dotnet_sources is not None:
            write(os.path.join(self.bin, "dotnet"),
                  f'#!/bin/sh\n[ "$*" = "nuget list source" ] && printf "%s\\n" "{dotnet_sources}"\n', EXECUTABLE)
        return subprocess.run([shutil.which("bash"), os.path.join(self.tmp, "scripts", "test")],
                              env={"PATH": self.bin, "HOME": self.tmp}, capture_output=True, text=True, timeout=60)

    def test_what_the_windows_suites_need_is_checked_first(self):
        # [dotnet's list of sources (None: no dotnet), words the error must hold (None: no error)]
        cases = [
            (None, ["the .NET SDK", "dotnet-sdk-10.0", "`dotnet` is on PATH", "NuGet source"]),
            ("No sources found.", ["none enabled", "dotnet nuget add source"]),
            ("  1.  local [Disabled]", ["none enabled"]),
            ("  1.  nuget.org [Enabled]\n      https://api.nuget.org/v3/index.json", None),
        ]
        for sources, words in cases:
            with self.subTest(sources=sources):
                r = self.run_script(sources)
                said = " ".join(r.stderr.split())
                if words is None:
                    self.assertEqual(r.returncode, 3, r.stderr)
                    self.assertTrue(os.path.exists(self.log), "it went on to install the packages")
                    os.remove(self.log)
                    continue
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertTrue(said.startswith("error: the Windows suites"), said)
                for word in words:
                    self.assertIn(word, said)
                self.assertFalse(os.path.exists(self.log), "nothing was installed first")


if __name__ == "__main__":
    unittest.main(verbosity=2)
