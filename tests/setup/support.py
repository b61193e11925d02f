"""What the set-up tests share: the repository's folder, files written for a test, and a
temporary folder that goes with the test."""

import os
import tempfile

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def temporary_folder(test, prefix):
    """A folder removed when `test` ends."""
    tmp = tempfile.TemporaryDirectory(prefix=prefix)
    test.addCleanup(tmp.cleanup)
    return tmp.name
