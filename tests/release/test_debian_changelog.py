"""CHANGELOG.md to the packages' Debian changelog: dates across leap days and
centuries, and a small changelog with an unreleased section and two versions
against the expected text, which dpkg-parsechangelog (where installed) must
read without a warning."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "cmake"))
import debian_changelog  # noqa: E402

DATA = os.path.join(here, "data")


class DebianChangelog(unittest.TestCase):
    def test_dates(self):
        for iso, day in [("1970-01-01", "Thu, 01 Jan 1970"), ("2000-02-29", "Tue, 29 Feb 2000"),
                         ("2000-03-01", "Wed, 01 Mar 2000"), ("2024-12-31", "Tue, 31 Dec 2024"),
                         ("2026-12-23", "Wed, 23 Dec 2026"), ("2038-01-19", "Tue, 19 Jan 2038"),
                         ("2100-02-28", "Sun, 28 Feb 2100"), ("2100-03-01", "Mon, 01 Mar 2100")]:
            self.assertEqual(debian_changelog.rfc_date(iso), f"{day} 00:00:00 +0000", iso)

    def test_entries(self):
        with open(os.path.join(DATA, "CHANGELOG.md"), encoding="utf-8") as f:
            text = debian_changelog.debian_changelog(f.read(), "Test Maintainer <test@example.org>")
        with open(os.path.join(DATA, "changelog.expected"), encoding="utf-8") as f:
            self.assertEqual(text, f.read())
        parse = shutil.which("dpkg-parsechangelog")
        if not parse:
            self.skipTest("dpkg-parsechangelog is not installed (Debian: dpkg-dev)")
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "changelog")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            done = subprocess.run([parse, "-l", path, "--format", "rfc822", "--all"], capture_output=True,
                                  text=True, check=False)
        versions = [line.split(": ", 1)[1] for line in done.stdout.splitlines() if line.startswith("Version: ")]
        self.assertEqual((done.returncode, done.stderr, versions), (0, "", ["1.1.0", "1.0.0"]))


if __name__ == "__main__":
    unittest.main()
