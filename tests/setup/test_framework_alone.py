"""The framework stands on its own: a throw-away application that adds framework/ and sets only
the framework's own settings configures it and builds its portable core, with nothing of
Quillon's CMake files (cmake/) in reach."""

import os
import subprocess
import unittest

from support import REPO, temporary_folder, write


class FrameworkAloneTest(unittest.TestCase):
    def test_an_application_of_its_own_builds_the_framework(self):
        tmp = temporary_folder(self, "quillon-framework-alone-")
        write(os.path.join(tmp, "app", "CMakeLists.txt"),
              "cmake_minimum_required(VERSION 3.25)\nproject(OtherApp LANGUAGES C CXX)\n"
              f'set(DESKVIEW_PO_DIR "{REPO}/po")\nadd_subdirectory("{REPO}/framework" deskview)\n')
        build = os.path.join(tmp, "build")
        r = subprocess.run(["cmake", "-S", os.path.join(tmp, "app"), "-B", build, "-G", "Ninja"],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        r = subprocess.run(["cmake", "--build", build, "--target", "deskview_core", "deskview_translations", "-j2"],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertTrue(os.path.exists(os.path.join(build, "locale", "zh_CN", "LC_MESSAGES", "deskview.mo")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
