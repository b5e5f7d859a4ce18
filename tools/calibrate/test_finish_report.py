import contextlib
import io
import tempfile
import unittest
from pathlib import Path

import finish_report

HASH = "0123456789abcdef" + "f" * 48
REPORT = (
    "# Validation\n"
    "<!-- thermometer-set-id -->\n"
    "Inline <!-- lld-section --> is text, not a marker.\n"
    "## Lines of descent\n"
    "<!-- lld-section -->\n"
    "## Equations\n"
)


class FinishReportTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = Path(tmp.name)
        self.report = self.dir / "validation.md"
        self.set_id = self.dir / "THERMOMETER_SET.txt"
        self.set_id.write_text(f"name torvelix-default-3\nsha256 {HASH}\n")
        self.lld = self.dir / "lld.md"
        self.lld.write_text("| series | ending |\n|---|---|\n| 01 | fi_max |\n\n\n")

    def run_finish(self, report, *options):
        self.report.write_text(report, encoding="utf-8")
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            status = finish_report.main([str(self.report), *options])
        return status, self.report.read_text(encoding="utf-8"), err.getvalue()

    def test_markers_become_the_id_line_and_the_section(self):
        status, text, err = self.run_finish(REPORT, "--set-id", str(self.set_id), "--lld", str(self.lld))
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(text, (
            "# Validation\n"
            "Thermometer set `torvelix-default-3`, sha256 `0123456789abcdef…`\n"
            "Inline <!-- lld-section --> is text, not a marker.\n"
            "## Lines of descent\n"
            "| series | ending |\n|---|---|\n| 01 | fi_max |\n"
            "## Equations\n"))

    def test_nothing_inserted_without_marker_or_content(self):
        id_line = "Thermometer set `torvelix-default-3`, sha256 `0123456789abcdef…`\n"
        cases = [
            ("no markers", "# Validation\n", ["--set-id", str(self.set_id), "--lld", str(self.lld)],
             "# Validation\n", ["thermometer-set-id", "lld-section"]),
            ("no line-of-descent report", REPORT, ["--set-id", str(self.set_id)],
             REPORT.replace("<!-- thermometer-set-id -->\n", id_line), ["lld-section"]),
        ]
        for label, report, options, expected, noted in cases:
            with self.subTest(label):
                status, text, err = self.run_finish(report, *options)
                self.assertEqual((status, text), (0, expected))
                for marker in noted:
                    self.assertIn(marker, err)

    def test_bad_input_fails_and_leaves_the_report(self):
        bad_set = self.dir / "bad_set.txt"
        bad_set.write_text(f"name torvelix-default-3\nsha256 {HASH[:40]}\n")
        cases = [
            ("marker twice", REPORT + "<!-- lld-section -->\n", ["--lld", str(self.lld)]),
            ("short hash", REPORT, ["--set-id", str(bad_set)]),
            ("missing set file", REPORT, ["--set-id", str(self.dir / "absent.txt")]),
        ]
        for label, report, options in cases:
            with self.subTest(label):
                status, text, err = self.run_finish(report, *options)
                self.assertEqual(status, 1)
                self.assertEqual(text, report)
                self.assertTrue(err)
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()),
                         ["THERMOMETER_SET.txt", "bad_set.txt", "lld.md", "validation.md"])


if __name__ == "__main__":
    unittest.main()
