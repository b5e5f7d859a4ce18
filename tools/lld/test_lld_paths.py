"""Checks of lld_paths.py: the ending of a path from its console and result
rows, the working-directory files, and whole runs of a stand-in program
(regular end, program failure, a hung run with a child of its own).

    python3 -m unittest tools/lld/test_lld_paths.py
"""

import json
import os
import sys
import tempfile
import textwrap
import time
import unittest
from contextlib import redirect_stderr, redirect_stdout
from io import StringIO
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import lld_paths as lp  # noqa: E402

TOO_LOW = [
    "   [s]",
    " 41.00% 1005  -9.85 0.2782  Fo40|An54|    |    |    |    |    |    | s",
    "[error #1] Can't calculate phase proportion's. Stop calculation for current sample.",
    " [error] Temperature too low. Stop calculation for current sample.",
    " Program has used   0.6855290     seconds of CPU time.",
]
OVER = [" [error] MgO is over.",
        " [error] Can't calc equilibrium temperature & composition. Stop calculation for current sample."]

WARNED = ["[ERROR] Error during calculation equilbrium temperature for Plagioclase",
          "[ERROR] [calculateComposition]", "[ERROR] [TORVELIX_PhaseEquil]"]


class ClassifyTest(unittest.TestCase):
    def test_endings(self):
        cases = [  # console, exit status, timed out, last %cryst (mol), expected
            (["x"], 0, False, 80.16, "fi_max"),
            (["x"], 0, False, 79.995, "fi_max"),   # 80.00 as the table rounds it
            (["x"], 0, False, 79.0, "other"),
            (TOO_LOW, 0, False, 41.0, "error1"),   # the failed balance came first; "too low" is its note
            ([TOO_LOW[1], TOO_LOW[3]], 0, False, 41.0, "too_low"),
            ([" [note] The melt reaches quartz or alkali feldspar saturation, which the program does not model. Stop "
              "calculation for current sample. [sample s; step from 62.00 mol.% crystallized; normative Q+Or+Ab+Ne "
              "80.3 wt%, SiO2 68.1 wt%]"], 0, False, 62.0, "residua"),
            ([" [note] The melt's SiO2 falls below the range the thermometers were fitted on (a melt this poor in "
              "silica would crystallize nepheline or melilite, which the program does not model). Stop calculation "
              "for current sample. [sample s; step from 27.00 mol.% crystallized; SiO2 37.9 wt% (from 40.0), "
              "normative Ne 20.6 wt%]"], 0, False, 27.0, "silica_poor"),
            ([" [note] The melt's H2O rises above the range the thermometers were fitted on (a melt this wet would "
              "crystallize amphibole, which the program does not model). Stop calculation for current sample. "
              "[sample s; step from 28.00 mol.% crystallized; H2O 9.81 wt% (from 8.23), at most 9.80]"], 0, False,
             28.0, "too_wet"),
            (["[error #2] Can't calculate phase proportion's. [sample s; step from 3.00 mol.%]"], 0, False, 3.0,
             "error2"),
            ([" [error] Can't extract phases. Stop calculation for current sample."], 0, False, None, "extract"),
            (OVER, 0, False, 12.0, "equil"),
            ([" [error] Can't calculate phases solubility. Stop"], 0, False, 0.0, "solubility"),
            ([" [ERROR] __COMPOS, line 1: cannot read"], 0, False, None, "fatal"),
            # reported phase failures the program goes on after: the ending is what follows them
            (WARNED + OVER + TOO_LOW[3:], 0, False, 73.8, "equil"),
            (WARNED, 0, False, 80.1, "fi_max"),
            (OVER + WARNED, 0, False, 12.0, "fatal"),
            (["x"], 1, False, None, "fatal"),
            (["x"], -11, False, 50.0, "fatal"),
            (["x"], 1, False, 80.5, "fatal"),      # a failure after the last row still counts
            (["x"], -9, True, 80.5, "timeout"),
            # a step that could not be computed ends the run with status 1: the ending it names
            ([" [error] Can't extract phases. Stop calculation for current sample. [sample s; step from 0.00"], 1,
             False, None, "extract"),
            ([" [error] Can't calculate phases solubility. Stop"], 1, False, 0.0, "solubility"),
            ([" [error] Can't calculate phases solubility. Stop"], -11, False, 0.0, "fatal"),
        ]
        for console, status, timed_out, cryst, expected in cases:
            with self.subTest(console=console[-1], status=status, cryst=cryst):
                self.assertEqual(lp.classify(console, status, timed_out, cryst, 0.8), expected)

    def test_quiet_early_end_is_a_stop_only_with_stop_limits(self):
        self.assertEqual(lp.classify(["row"], 0, False, 30.0, 0.8, stops_configured=True), "stop")
        self.assertEqual(lp.classify(["row"], 0, False, 30.0, 0.8), "other")
        self.assertEqual(lp.classify(TOO_LOW, 0, False, 30.0, 0.8, stops_configured=True), "error1")

    def test_first_error_line_is_verbatim_and_cpu_line_is_read(self):
        self.assertEqual(lp.first_error_line(OVER), "[error] MgO is over.")
        self.assertEqual(lp.deciding_line(WARNED + OVER + TOO_LOW[3:], "equil"), OVER[1].strip())
        self.assertEqual(lp.deciding_line(OVER + WARNED, "fatal"), WARNED[-1])
        self.assertAlmostEqual(lp.reported_cpu(TOO_LOW), 0.685529)
        self.assertEqual(lp.last_lines(TOO_LOW, 1), ["[error] Temperature too low. Stop calculation for current sample."])


class FilesTest(unittest.TestCase):
    def test_result_rows_use_the_mol_fraction_and_the_last_row(self):
        with tempfile.TemporaryDirectory() as d:
            f = Path(d) / "r.txt"
            f.write_text("   #\tSample\t %cryst(wt%)\t%cryst(mol%)\t    T(C)\n"
                         "   1\ts\t  -0.00\t    0.00\t 1181.29\n"
                         "   1\ts\t  60.10\t   62.00\t 1110.00\n"
                         "   1\ts\t  57.30\t   59.34\t 1119.15\n"
                         "   1\ts\t  77.10\t   80.16\t 1087.01\n\n")
            r = lp.read_result_rows(f)
            self.assertEqual((r.rows, r.last_cryst, r.last_t, r.cryst_column, r.falls),
                             (4, 80.16, 1087.01, "%cryst(mol%)", 1))
            self.assertEqual(lp.read_result_rows(Path(d) / "missing").rows, 0)

    def test_safe_names(self):
        self.assertEqual(lp.safe_name(1, "Thy2006", "FG1-Am"), "01_Thy2006_FG1-Am")
        name = lp.safe_name(16, "Thy1991", "composition a (K2O/TiO2 0.2)")
        self.assertEqual(name, "16_Thy1991_composition-a-K2O-TiO2-0.2")
        self.assertLessEqual(len(lp.safe_name(52, "Villiger2004", "HK19 equilibrium crystallization, " * 3)), 60)

    def test_composition_row_has_total_iron_as_feo_and_no_unknown_oxides(self):
        s = {"P_kbar": 10.0, "dQFM": -0.0,
             "start_composition": {"SiO2": 48.0, "FeOt": 6.66, "FeO": 5.0, "Fe2O3": 1.84, "MnO": None,
                                   "MgO": 13.5, "Cr2O3": None}}
        titles, row = lp.compos_text("x", s).splitlines()
        self.assertEqual(dict(zip(titles.split("\t"), row.split("\t"))),
                         {"SAMPLE": "x", "SiO2": "48", "Fe2O3": "0", "FeO": "6.66", "MgO": "13.5", "P,kbar": "10"})
        inp = dict(ln.split("\t") for ln in lp.input_text(s, 0.01, 0.8).splitlines())
        self.assertEqual((inp["BUF_SHIFT"], inp["P,kbar"], inp["Fi_MAX"]), ("0", "10", "0.8"))
        self.assertFalse(any(k.endswith("_FRACT") for k in inp))

    def test_selection(self):
        self.assertEqual(lp.parse_selection("1,5,3-4,5", 80), [1, 5, 3, 4])
        self.assertEqual(lp.parse_selection(None, 3), [1, 2, 3])
        with self.assertRaises(ValueError):
            lp.parse_selection("81", 80)


# A stand-in for the program: what it does is chosen by the series label in
# __COMPOS ("ok", "fatal", "hang"); it echoes LLD_TEST_MARK from its environment.
FAKE_PROGRAM = textwrap.dedent("""\
    #!/bin/sh
    echo "   [mark $LLD_TEST_MARK]"
    read -r line || true
    case "$(sed -n 2p __COMPOS)" in
      *_ok*)
        python3 -c "
    import time
    t = time.process_time()
    while time.process_time() - t < 0.3: pass"
        mkdir -p OUTPUT
        printf '   #\\tSample\\t%%cryst(mol%%)\\t    T(C)\\n   1\\ts\\t    0.00\\t 1200.00\\n   1\\ts\\t   80.10\\t 1090.50\\n' \\
          > OUTPUT/00000001.Z7.TXT
        echo " Program has used   0.3000000     seconds of CPU time." ;;
      *_fatal*)
        echo " [ERROR] _THERM_Ol.INF, line 1: cannot read a number"; exit 1 ;;
      *_hang*)
        sleep 300 & echo $! > child.pid
        sleep 300 ;;
    esac
    """)


def gone(pid: int, wait_s: float = 3.0) -> bool:
    """True once `pid` no longer runs (a zombie waiting for its reaper counts as gone)."""
    deadline = time.monotonic() + wait_s
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except FileNotFoundError:
            return True
        time.sleep(0.05)
    return False


class HeldOutSetTest(unittest.TestCase):
    """A series runs with the set fitted without its own publication, where there is one."""

    def test_set_of_the_series_publication(self):
        with tempfile.TemporaryDirectory() as tmp:
            default, held = Path(tmp) / "default", Path(tmp) / "held"
            (held / "Grove1982").mkdir(parents=True)
            cases = [({"citation": "Grove1982"}, held, held / "Grove1982"),
                     ({"citation": "Thy2006"}, held, default),   # no set without it: the shipped one
                     ({"citation": "Grove1982"}, None, default)]  # no held-out sets asked for
            for series, by_citation, expected in cases:
                with self.subTest(series=series, by_citation=by_citation):
                    self.assertEqual(lp.series_thermometers(series, default, by_citation), expected)


class WholeRunTest(unittest.TestCase):
    def test_runs_of_a_stand_in_program(self):
        with tempfile.TemporaryDirectory() as d:
            d = Path(d)
            prog = d / "fake"
            prog.write_text(FAKE_PROGRAM)
            prog.chmod(0o755)
            therm = d / "therm"
            therm.mkdir()
            (therm / "_THERM_Ol.INF").write_text("x\n")
            comp = {"SiO2": 50.0, "FeOt": 10.0, "MgO": 8.0}
            series = [{"citation": "Fake2000", "series": label, "P_kbar": 0.001, "dQFM": -0.5,
                       "start_composition": comp} for label in ("ok", "fatal", "hang")]
            (d / "series.json").write_text(json.dumps(series))
            out = d / "out"
            os.environ["LLD_TEST_MARK"] = "passed-through"
            try:
                with redirect_stdout(StringIO()) as report, redirect_stderr(StringIO()):
                    rc = lp.main(["--series-file", str(d / "series.json"), "--binary", str(prog),
                                  "--thermometers", str(therm), "--out", str(out), "--timeout", "1.5",
                                  "--jobs", "3"])
            finally:
                del os.environ["LLD_TEST_MARK"]
            self.assertEqual(rc, 0)
            summary = json.loads((out / "summary.json").read_text())
            by = {s["series"]: s for s in summary["series"]}
            self.assertEqual({k: v["ending"] for k, v in by.items()}, {"ok": "fi_max", "fatal": "fatal", "hang": "timeout"})

            ok = by["ok"]
            self.assertEqual((ok["rows"], ok["last_cryst_mol"], ok["last_T_C"], ok["exit_status"]), (2, 80.1, 1090.5, 0))
            self.assertGreater(ok["cpu_s"], 0.25)  # the child's own CPU time, taken from wait4
            work = Path(ok["work_dir"])
            self.assertIn("[mark passed-through]", (work / "console.txt").read_text())
            self.assertTrue((work / "_THERM_Ol.INF").is_file())
            self.assertIn("BUF_SHIFT\t-0.5\n", (work / "__INPUT").read_text())

            self.assertEqual(by["fatal"]["exit_status"], 1)
            self.assertEqual(by["fatal"]["first_error"], "[ERROR] _THERM_Ol.INF, line 1: cannot read a number")

            hang = by["hang"]
            self.assertLess(hang["wall_s"], 10)
            child = int((Path(hang["work_dir"]) / "child.pid").read_text())
            self.assertTrue(gone(child), "the program's child outlived the timeout")

            self.assertIn("| fi_max | 1 |", report.getvalue())
            self.assertEqual(len((out / "summary.csv").read_text().splitlines()), 4)


if __name__ == "__main__":
    unittest.main()
