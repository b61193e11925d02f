"""The build settings' checks at configure time: cmake/Settings.cmake, included by a throw-away
project of its own, accepts each good value and refuses each bad one with a message that names
the setting and the value, and says that the value stays in the build tree's cache and how to
clear it."""

import os
import subprocess
import sys
import tempfile
import unittest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

# (setting, value, accepted?)
CASES = [
    ("QUILLON_SITE_URL", "https://example.com", True),
    ("QUILLON_SITE_URL", "https://www.site-1.example.org", True),
    ("QUILLON_SITE_URL", "http://127.0.0.1:8080", True),
    ("QUILLON_SITE_URL", "http://localhost:65535", True),
    ("QUILLON_SITE_URL", "https://example.com/", False),
    ("QUILLON_SITE_URL", "https://example.com:8443", False),
    ("QUILLON_SITE_URL", "https://example.com/app", False),
    ("QUILLON_SITE_URL", "https://Example.com", False),
    ("QUILLON_SITE_URL", "http://example.com", False),
    ("QUILLON_SITE_URL", "example.com", False),
    ("QUILLON_SITE_URL", "https://-example.com", False),
    ("QUILLON_SITE_URL", "http://127.0.0.1", False),
    ("QUILLON_SITE_URL", "http://127.0.0.1:0", False),
    ("QUILLON_SITE_URL", "http://127.0.0.1:65536", False),
    ("QUILLON_SITE_URL", "http://127.0.0.2:8080", False),
    ("QUILLON_OPERATOR_HOST", "www.example.com", True),
    ("QUILLON_OPERATOR_HOST", "m.example.com", True),
    ("QUILLON_OPERATOR_HOST", "https://www.example.com", False),
    ("QUILLON_OPERATOR_HOST", "www.example.com/", False),
    ("QUILLON_OPERATOR_HOST", "www.example.com:443", False),
    ("QUILLON_OPERATOR_HOST", "WWW.example.com", False),
    ("QUILLON_IDENTIFIER", "app.quillon.desktop", True),
    ("QUILLON_IDENTIFIER", "org.example.my-app.desktop", True),
    ("QUILLON_IDENTIFIER", "app.quillon", False),
    ("QUILLON_IDENTIFIER", "quillon.desktop", False),
    ("QUILLON_IDENTIFIER", "app/../quillon.desktop", False),
    ("QUILLON_IDENTIFIER", "App.Quillon.desktop", False),
    ("QUILLON_IDENTIFIER", "app..quillon.desktop", False),
]


DEFAULTS = {"QUILLON_SITE_URL": "https://example.com", "QUILLON_OPERATOR_HOST": "www.example.com",
            "QUILLON_IDENTIFIER": "app.quillon.desktop"}


class SettingsTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name
        self.source = os.path.join(self.tmp, "src")
        os.makedirs(self.source)
        with open(os.path.join(self.source, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.25)\nproject(SettingsCheck NONE)\n"
                    f'list(APPEND CMAKE_MODULE_PATH "{REPO}/cmake")\ninclude(Settings)\n')

    def configure(self, build, *options):
        return subprocess.run(["cmake", "-S", self.source, "-B", build, *options], capture_output=True, text=True)

    def assert_refused(self, r, name, value, build):
        self.assertNotEqual(r.returncode, 0, f"{value!r} was accepted")
        said = " ".join(r.stderr.split())
        self.assertIn(f"{name} is '{value}'", said)
        # Where the value came from, and how to clear it.
        self.assertIn(f"kept in this build tree's cache, {build}/CMakeCache.txt", said)
        self.assertIn(f"clear it with -U{name} to return to the default, {DEFAULTS[name]}", said)

    def test_each_setting_accepts_good_values_and_refuses_bad_ones(self):
        for n, (name, value, accepted) in enumerate(CASES):
            with self.subTest(setting=name, value=value):
                build = os.path.join(self.tmp, f"build-{n}")
                r = self.configure(build, f"-D{name}={value}")
                if accepted:
                    self.assertEqual(r.returncode, 0, r.stderr)
                else:
                    self.assert_refused(r, name, value, build)

    def test_a_refused_value_stays_in_the_cache_until_cleared(self):
        build = os.path.join(self.tmp, "build-cached")
        self.configure(build, "-DQUILLON_SITE_URL=http://example.com")
        # A later configure that names no site still meets the cached value, and says so.
        self.assert_refused(self.configure(build), "QUILLON_SITE_URL", "http://example.com", build)
        r = self.configure(build, "-UQUILLON_SITE_URL")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            self.assertIn("QUILLON_SITE_URL:STRING=https://example.com", f.read().splitlines())


if __name__ == "__main__":
    unittest.main(verbosity=2)
