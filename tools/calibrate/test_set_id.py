import contextlib
import io
import tempfile
import unittest
from pathlib import Path

import set_id

# sha256 of "_THERM_C.DAT\0" "3\0" "abc" "_THERM_b.INF\0" "0\0", computed with sha256sum.
GOLDEN = "09ee87651e2c949a1ed40e4ae1def5cc1b54af8b631fbd18fd2b1f7d73479222"


class SetIdTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = Path(tmp.name)
        # Written in the opposite of byte order; byte order puts "C" before "b".
        (self.dir / "_THERM_b.INF").write_bytes(b"")
        (self.dir / "_THERM_C.DAT").write_bytes(b"abc")

    def test_file_format_and_golden_hash(self):
        # Files outside the set, an earlier id file among them, do not count.
        (self.dir / "THERMOMETER_SET.txt").write_text("stale\n")
        (self.dir / "notes.txt").write_text("x")
        with contextlib.redirect_stdout(io.StringIO()) as shown:
            self.assertEqual(set_id.main([str(self.dir)]), 0)
        expected = f"name torvelix-default-4\nsha256 {GOLDEN}\n"
        self.assertEqual((self.dir / "THERMOMETER_SET.txt").read_bytes(), expected.encode())
        self.assertEqual(shown.getvalue(), expected)

    def test_every_kind_of_change_changes_the_hash(self):
        changes = {
            "content": lambda d: (d / "_THERM_C.DAT").write_bytes(b"abd"),
            "rename": lambda d: (d / "_THERM_C.DAT").rename(d / "_THERM_D.DAT"),
            # Same bytes overall, moved from one file to the other.
            "boundary": lambda d: ((d / "_THERM_C.DAT").write_bytes(b"ab"),
                                   (d / "_THERM_b.INF").write_bytes(b"c")),
            "added file": lambda d: (d / "_THERM_Z.DAT").write_bytes(b""),
        }
        for label, change in changes.items():
            with self.subTest(label), tempfile.TemporaryDirectory() as other:
                other = Path(other)
                for f in self.dir.iterdir():
                    (other / f.name).write_bytes(f.read_bytes())
                change(other)
                self.assertNotEqual(set_id.set_digest(other), GOLDEN)

    def test_directory_without_thermometer_files_fails(self):
        for f in self.dir.iterdir():
            f.unlink()
        with contextlib.redirect_stderr(io.StringIO()):
            self.assertEqual(set_id.main([str(self.dir)]), 1)
        self.assertFalse((self.dir / "THERMOMETER_SET.txt").exists())


if __name__ == "__main__":
    unittest.main()
