"""The build settings' checks at configure time: cmake/Settings.cmake, included by a throw-away
project of its own, accepts each good value and refuses each bad one with a message that names
the setting and the value."""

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


class SettingsTest(unittest.TestCase):
    def test_each_setting_accepts_good_values_and_refuses_bad_ones(self):
        with tempfile.TemporaryDirectory() as tmp:
            source = os.path.join(tmp, "src")
            os.makedirs(source)
            with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
                f.write("cmake_minimum_required(VERSION 3.25)\nproject(SettingsCheck NONE)\n"
                        f'list(APPEND CMAKE_MODULE_PATH "{REPO}/cmake")\ninclude(Settings)\n')
            for n, (name, value, accepted) in enumerate(CASES):
                with self.subTest(setting=name, value=value):
                    r = subprocess.run(["cmake", "-S", source, "-B", os.path.join(tmp, f"build-{n}"),
                                        f"-D{name}={value}"], capture_output=True, text=True)
                    if accepted:
                        self.assertEqual(r.returncode, 0, r.stderr)
                    else:
                        self.assertNotEqual(r.returncode, 0, f"{value!r} was accepted")
                        said = " ".join(r.stderr.split())
                        self.assertIn(f"{name} is '{value}'", said)


if __name__ == "__main__":
    unittest.main(verbosity=2)
