"""check_links finds exactly the broken links of a small page."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_links  # noqa: E402

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")


class BrokenLinks(unittest.TestCase):
    def test_only_the_broken_ones_are_reported(self):
        self.assertEqual(
            list(check_links.broken_links(DATA, "page.md")),
            [
                "page.md:8: sub/missing.md: no such file",
                "page.md:9: sub/other.md#no-such-heading: no such heading",
                "page.md:10: sub/picture.svg#part: no such heading",
            ],
        )

    def test_headings_in_code_make_no_anchor(self):
        self.assertEqual(
            check_links.anchors(os.path.join(DATA, "sub", "other.md")),
            {"other", "a-stream-equalizer", "notes", "notes-1"},
        )


if __name__ == "__main__":
    unittest.main()
