"""Every test carries the label of its suite, so that `ctest -L <suite>` runs one suite alone and
scripts/test runs each suite in its turn. Reads the test list of the build tree given."""

import json
import os
import re
import subprocess
import sys
import unittest

SUITES = {"unit", "i18n", "setup", "page", "e2e", "packaging", "sanitize", "fuzz", "win32"}
BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else None
REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


class LabelsTest(unittest.TestCase):
    def test_every_test_carries_its_suite_label(self):
        self.assertIsNotNone(BUILD, "usage: test_labels.py <build tree>")
        listing = subprocess.run(["ctest", "--test-dir", BUILD, "-N", "--show-only=json-v1"],
                                 capture_output=True, text=True, check=True)
        tests = json.loads(listing.stdout)["tests"]
        self.assertTrue(any(t["name"].startswith("unit.") for t in tests), "the unit tests are listed")
        for test in tests:
            labels = next((p["value"] for p in test.get("properties", []) if p["name"] == "LABELS"), [])
            with self.subTest(test=test["name"]):
                suite = test["name"].split(".")[0]
                self.assertEqual(SUITES & set(labels), {suite if suite != "instrumented" else "sanitize"}, labels)

    def test_scripts_test_runs_each_suite_once(self):
        with open(os.path.join(REPO, "scripts", "test")) as f:
            phases = re.findall(r"^suite '?([a-z0-9|]+)'? ", f.read(), re.M)
        run = [label for phase in phases for label in phase.split("|")]
        self.assertEqual(sorted(run), sorted(SUITES), phases)


if __name__ == "__main__":
    unittest.main(verbosity=2)
