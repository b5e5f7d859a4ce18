"""The configuration and the composition table read as the program reads them,
the split into shards, and the notes on rows one run would not compute.

    python3 -m unittest discover -s tools/batch -p "test_*.py"
"""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import batch_plan as bp  # noqa: E402
import batch_table as bt  # noqa: E402

ROW = b"A\t50\t1"


class LinesTest(unittest.TestCase):
    def test_line_ends(self):
        cases = [  # file, lines
            (b"a\nb\n", [b"a", b"b"]),
            (b"a\r\nb", [b"a", b"b"]),          # CR LF; a last line without its end
            (b"a\rb\r\n", [b"a\rb"]),           # a CR is a line end only before LF
            (b"a\r\r\nb\r", [b"a\r", b"b"]),     # one CR dropped; a CR before the end of the file too
            (b"\n\n", [b"", b""]),
        ]
        for data, lines in cases:
            self.assertEqual(bt.split_lines(data), lines, data)


class TableTest(unittest.TestCase):
    def test_rows_short_lines_and_the_end(self):
        data = b"T\n" + ROW + b"\nx\n" + ROW + b"2\n \t\n" + ROW + b"3\n\n   \n" + ROW + b"4\n\n" + ROW + b"5\n"
        t = bt.read_table(data, "__COMPOS")
        # one short line is passed over; " \t" has two characters before its trailing blanks: a row
        self.assertEqual(t.rows, [ROW, ROW + b"2", b" \t", ROW + b"3"])
        self.assertEqual(t.lines, [2, 4, 5, 6])
        self.assertEqual((t.end_line, t.lines_after_end), (8, 2))

    def test_a_line_counts_by_its_first_2048_characters(self):
        t = bt.read_table(b"T\n" + b" " * 2048 + b"AB\n" + b"\n" + ROW + b"\n", "t")
        self.assertEqual(t.rows, [])
        self.assertEqual(t.end_line, 3)

    def test_title_kept_as_it_stands(self):
        t = bt.read_table(bt.UTF8_BOM + b"SAMPLE\tSiO2\r\n" + ROW + b"\r\n", "t")
        self.assertEqual((t.title, t.rows), (bt.UTF8_BOM + b"SAMPLE\tSiO2", [ROW]))

    def test_tables_the_program_refuses(self):
        for data, words in [(b"", "empty"), (b"\xff\xfeT\0", "UTF-16"), (b"T\nA\0B\n", "NUL")]:
            with self.assertRaisesRegex(bt.InputError, words):
                bt.read_table(data, "t")


class ConfigTest(unittest.TestCase):
    def test_keys(self):
        c = bt.read_config(bt.UTF8_BOM + b"NCOMPOS\t5\nROUTE\tCRYST\nNCOMPOS  \t 12  \r\nFCOMPOS\t"
                           b"a_very_long_table_name.txt\nno key here\n\tNCOMPOS\n")
        self.assertEqual((c.ncompos, c.fcompos), (12, "a_very_long_tabl"))

    def test_limits(self):
        cases = [(b"", None, 9999, False), (b"NCOMPOS\t\n", 0, 10000, False),
                 (b"NCOMPOS\t-3\n", -3, 10000, False), (b"NCOMPOS\t+7\n", 7, 7, True)]
        for data, ncompos, limit, is_set in cases:
            c = bt.read_config(data)
            self.assertEqual((c.ncompos, c.limit(), c.limit_is_set()), (ncompos, limit, is_set), data)

    def test_unreadable_ncompos(self):
        for value in (b"5 0", b"0,5", b"1_0", b"99999999999"):
            with self.assertRaises(bt.InputError):
                bt.read_config(b"NCOMPOS\t" + value + b"\n")

    def test_shard_configuration_keeps_every_other_line_in_order(self):
        c = bt.read_config(b"Fi_STEP\t0.02\nNCOMPOS\t0\nFCOMPOS\trocks.txt\nFi_MAX\t0.1\nOL_FRACT\t1\n")
        self.assertEqual(bt.shard_config(c, 7, "__COMPOS"),
                         b"Fi_STEP\t0.02\nFi_MAX\t0.1\nOL_FRACT\t1\nNCOMPOS\t7\nFCOMPOS\t__COMPOS\n")


class PlanTest(unittest.TestCase):
    def test_shard_count(self):
        cases = [  # rows, workers, requested, shards
            (100, 4, None, 16), (5, 4, None, 5), (0, 4, None, 1), (10, 4, 7, 7), (10, 4, 70, 10),
            (25000, 1, 2, 3),  # no shard above 9 999 rows
        ]
        for rows, workers, requested, shards in cases:
            self.assertEqual(bp.shard_count(rows, workers, requested), shards, (rows, workers, requested))

    def test_split_is_consecutive_and_even(self):
        for rows, count in [(48, 7), (7, 7), (0, 1), (10001, 3)]:
            parts = bp.split(rows, count)
            self.assertEqual([p[0] for p in parts], [sum(n for _, n in parts[:i]) for i in range(count)])
            self.assertEqual(sum(n for _, n in parts), rows)
            self.assertLessEqual(max(n for _, n in parts) - min(n for _, n in parts), 1)

    def table(self, rows: int, tail: bytes = b"") -> bt.Table:
        return bt.read_table(b"T\n" + b"".join(b"R%d\n" % i for i in range(rows)) + tail, "__COMPOS")

    def test_rows_one_run_would_not_compute(self):
        cases = [  # configuration, rows, tail, rows split, notes (words of each)
            (b"NCOMPOS\t30\n", 40, b"", 30, ["10 rows of __COMPOS after its first 30"]),
            (b"NCOMPOS\t50\n", 40, b"\n\nR\n", 40, ["1 line of __COMPOS after line 43"]),
            (b"", 10000, b"", 10000, ["first 9999 of the 10000 rows"]),
            (b"NCOMPOS\t0\n", 10000, b"", 10000, []),
        ]
        for config, rows, tail, split_rows, notes in cases:
            plan = bp.make_plan(bt.read_config(config), self.table(rows, tail), 4, None)
            self.assertEqual(plan.rows, split_rows)
            self.assertEqual(len(plan.notes), len(notes), plan.notes)
            for note, words in zip(plan.notes, notes):
                self.assertIn(words, note)

    def test_shards_know_their_lines(self):
        plan = bp.make_plan(bt.read_config(b""), bt.read_table(b"T\nR1\nx\nR2\nR3\n", "t"), 1, 2)
        self.assertEqual([(s.name, s.first_row, s.rows, s.first_line, s.last_line) for s in plan.shards],
                         [("shard-001", 0, 2, 2, 4), ("shard-002", 2, 1, 5, 5)])


if __name__ == "__main__":
    unittest.main()
