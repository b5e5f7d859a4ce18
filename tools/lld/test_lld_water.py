"""Checks of the hydrous lines of descent: the input files of a hydrous series
(H2O given, a water-saturated series, a series without fO2 run twice), the dry
series' inputs as before, the water checks row by row, the phases of a series
set against its runs, and a small real run of the program checked for its
water (skipped when no built program is found: TORVELIX_BIN, else the build
directory ctest runs in).

    python3 -m unittest tools/lld/test_lld_water.py
"""

from __future__ import annotations

import json
import os
import sys
import tempfile
import unittest
from contextlib import redirect_stderr
from io import StringIO
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import lld_paths as lp  # noqa: E402
import lld_water as lw  # noqa: E402
from lld_table import Step  # noqa: E402

MELT = {"SiO2": 57.5, "TiO2": 1.0, "Al2O3": 17.6, "FeOt": 7.1, "MgO": 4.4, "CaO": 7.4, "Na2O": 3.3, "K2O": 1.6,
        "P2O5": None, "MnO": None, "Cr2O3": None, "Fe2O3": None, "FeO": None, "H2O": 5.9}


def hydrous(label, condition, h2o, dqfm=0.64, p_kbar=2.0, caveats=()):
    return {"citation": "Wet2000", "series": label, "P_kbar": p_kbar, "dQFM": dqfm, "H2O_condition": condition,
            "H2O_start": {"H2O": h2o, "from": "hottest liquid"}, "start_composition": dict(MELT),
            "caveats": list(caveats), "runs": []}


SATURATED = hydrous("sat", "H2O-saturated (aH2O about 1): liquid H2O 5.6-6.4 wt%", 5.9)
GIVEN = hydrous("given", "fixed bulk H2O: the sources give 5.1 wt% H2O for every run", 5.1, p_kbar=14.0)
NO_FO2 = hydrous("no fO2", "H2O-saturated runs", 5.9, dqfm=None)


def compos_cells(s):
    titles, row = lp.compos_text("x", s).splitlines()
    return dict(zip(titles.split("\t"), row.split("\t")))


def input_keys(s):
    return dict(ln.split("\t") for ln in lp.input_text(s, 0.01, 0.8).splitlines())


class HydrousInputTest(unittest.TestCase):
    def test_water_columns_of_the_composition_table(self):
        cases = [  # series, H2O cell, H2O_SATURATED cell (None: no such column)
            (SATURATED, "5.9", "1"),
            (GIVEN, "5.1", None),
            # "saturated" further on in the text does not make a series saturated
            (hydrous("u", "undersaturated; not H2O-saturated", 2.0), "2", None),
        ]
        for s, h2o, sat in cases:
            with self.subTest(series=s["series"]):
                cells = compos_cells(s)
                self.assertEqual(cells["H2O"], h2o)
                self.assertEqual(cells.get("H2O_SATURATED"), sat)
                self.assertEqual(cells["P,kbar"], lp.fmt_number(s["P_kbar"]))
                # the water goes in the table only: the run keys are those of a dry series
                self.assertEqual(set(input_keys(s)), {"ROUTE", "NCOMPOS", "FCOMPOS", "BUF_TITLE", "BUF_SHIFT",
                                                      "Fi_STEP", "Fi_MAX", "Fe_MODEL", "P,kbar"})

    def test_a_series_without_fo2_runs_at_qfm_and_qfm_plus_2(self):
        with tempfile.TemporaryDirectory() as d:
            f = Path(d) / "series.json"
            f.write_text(json.dumps([SATURATED, NO_FO2]))
            runs = lp.load_series(f)
        self.assertEqual(len(runs), 3)
        self.assertIs(runs[0].get("dQFM_assumed"), None)
        pair = runs[1:]
        self.assertEqual([input_keys(r)["BUF_SHIFT"] for r in pair], ["0", "2"])
        self.assertEqual([r["dQFM_assumed"] for r in pair], [True, True])
        self.assertEqual([r["series_given"] for r in pair], ["no fO2", "no fO2"])
        names = {lp.safe_name(k, r["citation"], r["series"]) for k, r in enumerate(pair, 2)}
        self.assertEqual(len(names), 2)
        self.assertTrue(all(compos_cells(r)["H2O_SATURATED"] == "1" for r in pair))
        self.assertIsNone(NO_FO2["dQFM"])   # the file's series is left as it was

    def test_the_dry_series_are_read_and_written_as_before(self):
        """Every dry series comes once, as its file gives it, and its table has no water column."""
        with open(lp.DEFAULT_SERIES_FILE, encoding="utf-8") as f:
            raw = json.load(f)
        self.assertEqual(lp.load_series(lp.DEFAULT_SERIES_FILE), raw)
        for k, s in enumerate(raw, 1):
            titles = lp.compos_text("x", s).splitlines()[0].split("\t")
            self.assertEqual(titles, ["SAMPLE", *lp.start_oxides(s["start_composition"]), "P,kbar"], k)

    def test_the_shipped_hydrous_file(self):
        runs = lp.load_series(lp.HYDROUS_SERIES_FILE)
        self.assertEqual(len(runs), 7)
        self.assertEqual(sum(lp.water_saturated(r) for r in runs), 6)   # Hesse2003 has its H2O given
        self.assertEqual([r["dQFM"] for r in runs if r.get("dQFM_assumed")], [0.0, 2.0])
        self.assertTrue(all(lp.start_h2o(r) and lp.start_h2o(r) > 0 for r in runs))


def row(h2o, sat, p=2.0, t=1000.0, fluid=0.0):
    return lw.WaterRow(t, p, h2o, sat, fluid)


class WaterCheckTest(unittest.TestCase):
    def test_rows_over_the_solubility_and_at_one_bar(self):
        cases = [  # rows, rows over H2Osat + 0.05, 1-bar rows, 1-bar rows over 0.2
            ([row(5.04, 5.0), row(5.0, 5.0)], 0, 0, 0),
            ([row(5.06, 5.0), row(4.0, 5.0)], 1, 0, 0),
            ([row(0.25, 0.06, p=0.001)], 1, 1, 1),
            ([row(0.19, 0.2, p=0.001), row(0.25, 3.5, p=1.0)], 0, 1, 0),   # 0.25 at 1 kbar is no 1-bar row
            ([row(0.0, 0.0)], 0, 0, 0),                                    # a dry melt
        ]
        for rows, over, one_bar, one_bar_over in cases:
            with self.subTest(rows=rows):
                c = lw.check_water(rows)
                self.assertEqual((c.over_sat, c.one_bar_rows, c.one_bar_over), (over, one_bar, one_bar_over))
                self.assertEqual(c.passed, over == 0 and one_bar_over == 0)
        self.assertAlmostEqual(lw.check_water([row(5.2, 5.0), row(4.0, 5.0)]).excess_max, 0.2)

    def test_reading_the_water_columns(self):
        with tempfile.TemporaryDirectory() as d:
            f = Path(d) / "r.txt"
            f.write_text("    T(C)\t  P(kb)\t   Lq.H2O(wt%)\t   Fl(wt%)\tH2Osat(wt%)\n"
                         " 1064.03\t  1.000\t   3.4009\t    0.0000\t   3.4009\n"
                         "     NaN\t  1.000\t   3.4\t    0.0\t   3.4\n"
                         " 1055.54\t  1.000\t   3.4437\t    0.1630\t   3.4437\n")
            self.assertEqual(lw.read_water_rows(f), [lw.WaterRow(1064.03, 1.0, 3.4009, 3.4009, 0.0),
                                                     lw.WaterRow(1055.54, 1.0, 3.4437, 3.4437, 0.163)])
            f.write_text("    T(C)\t  P(kb)\t   Lq.H2O(wt%)\n 1064\t1\t3.4\n")
            with self.assertRaisesRegex(ValueError, r"H2Osat\(wt%\), Fl\(wt%\)"):
                lw.read_water_rows(f)

    def test_the_targets_as_the_section_states_them(self):
        from types import SimpleNamespace as NS
        import lld_water_markdown as wm
        good, bad = lw.check_water([row(5.0, 5.0)]), lw.check_water([row(5.3, 5.0), row(5.2, 5.0)])
        one_bar = lw.check_water([row(0.06, 0.06, p=0.001)])
        cases = [  # paths, degassing paths, the two target lines' endings
            ([NS(water=good)], [NS(water=one_bar)], ("**met**.", "**met**.")),
            ([NS(water=good), NS(water=bad)], [NS(water=one_bar)], ("**not met**.", "**met**.")),
            ([NS(water=good)], [], ("**met**.", "**no 1-bar row**.")),
            ([NS(water=good)], [NS(water=lw.check_water([row(0.3, 0.3, p=0.001)]))], ("**met**.", "**not met**.")),
        ]
        for paths, degassing, expected in cases:
            with self.subTest(expected=expected):
                lines = wm.target_lines(paths, degassing)
                self.assertEqual(tuple(ln.rsplit(": ", 1)[1] for ln in lines[:2]), expected)
        self.assertIn("2 of 4 rows over, in 1 of 3 paths (largest H2O − H2Osat +0.30 wt%)",
                      wm.target_lines([NS(water=good), NS(water=bad)], [NS(water=one_bar)])[0])

    def test_melt_h2o_against_the_runs(self):
        rows = [row(4.0, 4.0, t=1100.0), row(5.0, 5.0, t=1000.0)]
        runs = [{"T_C": 1050.0, "H2O_liq": 4.0}, {"T_C": 1200.0, "H2O_liq": 4.0},   # above the path: not reached
                {"T_C": 1000.0, "H2O_liq": None}]
        self.assertEqual(lw.h2o_residuals(runs, rows), [0.5])


class AgainstRunsTest(unittest.TestCase):
    PATH = [Step(1040.0, {}, frozenset()), Step(1030.0, {}, frozenset({"plag"})),
            Step(1000.0, {}, frozenset({"plag", "opx"})), Step(960.0, {}, frozenset({"plag", "opx", "cpx"}))]

    def test_the_path_at_a_run_temperature(self):
        cases = [(1050.0, ()), (1040.0, ()), (1035.0, ()), (1030.0, ("plag",)), (990.0, ("plag", "opx")),
                 (960.0, ("plag", "cpx", "opx")), (950.0, None)]
        for t, expected in cases:
            with self.subTest(t=t):
                self.assertEqual(lw.path_phases_at(self.PATH, t), expected)

    def test_runs_down_to_the_phase_the_program_lacks(self):
        import lld_water_run as wr
        s = {"runs": [{"T_C": 1025.0, "phases": []}, {"T_C": 975.0, "phases": ["plag", "ol"]}],
             "caveats": ["no fO2", "series cut above 970 °C: amph (a phase the program does not have) from there on"]}
        cut = wr.cut_below(s)
        self.assertEqual(cut, (970.0, "amphibole"))
        table = lw.phases_against_runs(s, self.PATH, cut[0])
        self.assertEqual([(r.t_c, r.runs, r.path) for r in table],
                         [(1025.0, (), ("plag",)), (975.0, ("ol", "plag"), ("plag", "opx")),
                          (970.0, None, ("plag", "opx"))])
        self.assertEqual(lw.path_order(self.PATH, 970.0), [("plag", 1030.0), ("opx", 1000.0)])
        self.assertIsNone(wr.cut_below({"caveats": ["spinel-group phase is titanomagnetite"]}))


def built_program() -> Path | None:
    """TORVELIX_BIN; else the program of the build directory ctest runs in (a
    directory at or above the working one with a CMakeCache.txt).  No guess
    beyond these: a program left from an older build would be checked instead."""
    named = os.environ.get("TORVELIX_BIN")
    if named:
        return Path(named)
    here = Path.cwd().resolve()
    for d in (here, *here.parents):
        if (d / "CMakeCache.txt").is_file():
            return d / "torvelix" if (d / "torvelix").is_file() else None
    return None


class RealRunTest(unittest.TestCase):
    """The andesite at water saturation (#1), the absarokite with its H2O given (#5) and the
    series without fO2 at QFM and QFM+2 (#6, #7) of the shipped file, and that series'
    andesite at saturation from 1 wt% H2O (#8), with the shipped thermometers, each also
    at 1 bar."""

    CHOSEN = [1, 5, 6, 7, 8]

    @classmethod
    def setUpClass(cls):
        binary = built_program()
        if binary is None or not os.access(binary, os.X_OK):
            raise unittest.SkipTest("no built program (set TORVELIX_BIN)")
        import lld_water_run as wr
        cls.tmp = tempfile.TemporaryDirectory()
        cls.work = Path(cls.tmp.name)
        cls.series = lp.load_series(lp.HYDROUS_SERIES_FILE)
        dry_start = {**cls.series[6], "series": "from 1 wt% H2O", "H2O_start": {"H2O": 1.0}}
        cls.series.append(dry_start)
        spinels = lp.REPO / "data" / "experiments_hydrous" / "spinel.csv"
        with redirect_stderr(StringIO()):
            cls.result = wr.run_hydrous(cls.CHOSEN, cls.series, cls.work, binary, lp.DEFAULT_THERMOMETERS, 120.0, 4,
                                     spinels)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_every_row_holds_at_most_the_melt_solubility(self):
        for p in self.result.paths:
            with self.subTest(series=p.score.number):
                self.assertGreater(p.water.rows, 10)
                self.assertEqual(p.water.over_sat, 0, f"excess up to {p.water.excess_max}")
        for d in self.result.degassing:
            with self.subTest(one_bar=d.number):
                self.assertGreater(d.water.one_bar_rows, 10)
                self.assertEqual((d.water.over_sat, d.water.one_bar_over), (0, 0))
                # nearly all the starting H2O has left the melt as fluid
                self.assertGreater(d.water.fluid_last, 0.9 * (d.h2o_start - lw.ONE_BAR_MAX_H2O_WT))

    def test_the_melt_starts_as_the_series_asks(self):
        by = {p.score.number: p for p in self.result.paths}
        first = {k: self.result.rows[k][0] for k in self.CHOSEN}
        for k in (1, 6, 7, 8):   # at saturation at the liquidus: H2O = its solubility there
            with self.subTest(series=k):
                self.assertTrue(by[k].saturated)
                self.assertAlmostEqual(first[k].h2o, first[k].h2o_sat, delta=0.01)
        # a melt given less than it dissolves is raised to saturation, not left at 1 wt%
        self.assertGreater(first[8].h2o, 3.0)
        self.assertAlmostEqual(first[8].h2o, first[7].h2o, delta=0.1)
        # given H2O: 5.1 wt% of a table scaled to 100 wt%, far below its solubility at 14 kbar
        self.assertFalse(by[5].saturated)
        total = sum(lp.start_oxides(self.series[4]["start_composition"]).values()) + 5.1
        self.assertAlmostEqual(first[5].h2o, 5.1 * 100 / total, delta=0.02)
        self.assertLess(first[5].h2o, first[5].h2o_sat - 1.0)
        self.assertEqual(first[5].fluid, 0.0)

    def test_the_series_without_fo2_runs_twice_and_is_set_against_its_runs(self):
        inputs = {k: (self.work / lp.safe_name(k, self.series[k - 1]["citation"], self.series[k - 1]["series"])
                      / "__INPUT").read_text() for k in (6, 7)}
        self.assertIn("BUF_SHIFT\t0\n", inputs[6])
        self.assertIn("BUF_SHIFT\t2\n", inputs[7])
        by = {p.score.number: p for p in self.result.paths}
        for k in (6, 7):
            with self.subTest(series=k):
                self.assertTrue(by[k].assumed_fo2)
                self.assertEqual(by[k].cut, (950.0, "amphibole"))
                self.assertEqual([r.t_c for r in by[k].against_runs], [1050.0, 1025.0, 1000.0, 975.0, 950.0])
        self.assertFalse(by[1].assumed_fo2)

        from lld_water_markdown import section
        text = section(self.result.paths, self.result.degassing, ["setting"], "spinel.csv", self.result.orders)
        self.assertTrue(text.startswith("## Lines of descent with water\n"))
        self.assertIn("| 950 | amphibole joins (not modelled) |", text)
        self.assertIn("| Botcharnikov2008 at QFM+2 (no fO2; not a target) | 1 |", text)
        self.assertIn("| targets (series with fO2) | 2 |", text)


if __name__ == "__main__":
    unittest.main()
