"""The batch's rule for control characters in sample names, the program's
(modules/_lib_names): the same cases as tests/test_sample_names.cpp.

    python3 -m unittest discover -s tools/batch -p "test_*.py"
"""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import batch_names as names  # noqa: E402


class NamesTest(unittest.TestCase):
    def test_each_kind_of_character(self):
        cases = [  # name, as the tables hold it, as the console shows it
            ("BIR-1 (run 2)", "BIR-1 (run 2)", "BIR-1 (run 2)"),
            ("A\rB", "A_B", "A\\x0dB"),
            ("A\nB", "A_B", "A\\x0aB"),
            ("C\x1b[31mD\x1b[0m", "C_[31mD_[0m", "C\\x1b[31mD\\x1b[0m"),
            ("E\0F", "E_F", "E\\x00F"),
            ("G\x7fH", "G_H", "G\\x7fH"),
            ("\x01K\x1f", "_K_", "\\x01K\\x1f"),
            ("T\tU", "T\tU", "T\tU"),                      # TAB separates cells and is left alone
            ("IéJ\U0001f30b", "IéJ\U0001f30b", "IéJ\U0001f30b"),  # UTF-8 of two and four bytes
            ("\udcff\x9b", "\udcff\x9b", "\udcff\x9b"),     # a byte that is no UTF-8 (surrogateescape), C1's CSI
            ("a\\x41", "a\\x41", "a\\x41"),
            (" ~", " ~", " ~"),
        ]
        for name, safe, shown in cases:
            self.assertEqual((names.safe(name), names.shown(name)), (safe, shown), repr(name))


if __name__ == "__main__":
    unittest.main()
