"""Checks of the line-of-descent scoring (lld_score.py), of the reading of the
program's result table (lld_table.py) and of the Markdown section
(lld_markdown.py), on small hand-made series and paths.  No program runs.

    python3 -m unittest tools/lld/test_lld_report.py
"""

import math
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import lld_markdown as md  # noqa: E402
import lld_score as sc  # noqa: E402
from lld_score import Bracket  # noqa: E402
from lld_table import Step, read_path  # noqa: E402

BASALT = {"SiO2": 50.0, "TiO2": 1.0, "Al2O3": 15.0, "FeOt": 10.0, "MgO": 8.0, "CaO": 12.0, "Na2O": 3.0,
          "K2O": 1.0, "P2O5": None, "MnO": None, "Cr2O3": None, "Fe2O3": None, "FeO": None}  # sums to 100


def run(t, phases=(), not_reported=(), liquid=None, experiment=()):
    return {"T_C": t, "phases": list(phases), "phases_not_reported": list(not_reported),
            "liquid": liquid or dict(BASALT), "experiment": list(experiment)}


def series(runs, phase_in, p_kbar=0.001, citation="Test2000"):
    return {"citation": citation, "series": "A", "P_kbar": p_kbar, "dQFM": 0.0, "start_composition": dict(BASALT),
            "runs": runs, "phase_in": {k: {"first_T_C": a, "run_above_T_C": b} for k, (a, b) in phase_in.items()}}


def step(t, present=(), mgo=8.0):
    liquid = {o: v for o, v in BASALT.items() if v is not None}
    liquid["SiO2"] += 8.0 - mgo  # keeps the sum at 100
    liquid["MgO"] = mgo
    return Step(t, liquid, frozenset(present))


# A glass-only hottest run; olivine, then plagioclase and augite together, then spinel.
RUNS = [run(1200), run(1180, ["ol"]), run(1160, ["ol", "plag", "cpx"]), run(1140, ["ol", "plag", "cpx", "mag_sp"]),
        run(1120, ["ol", "plag", "cpx", "mag_sp"])]
PHASE_IN = {"ol": (1180, 1200), "plag": (1160, 1180), "cpx": (1160, 1180), "mag_sp": (1140, 1160)}


def spinel(t, kind, experiment="", p=0.001, citation="Test2000"):
    return sc.SpinelAnalysis(citation, experiment, t, p, kind)


class BracketTest(unittest.TestCase):
    def test_inside_is_zero_outside_is_the_signed_distance(self):
        b = Bracket(1180.0, 1200.0)
        for t, expected in [(1190, 0.0), (1180, 0.0), (1200, 0.0), (1210, 10.0), (1172.5, -7.5)]:
            with self.subTest(t=t):
                self.assertEqual(sc.bracket_error(t, b), expected)

    def test_a_phase_of_the_hottest_run_is_only_bounded_from_below(self):
        b = Bracket(1200.0, None)
        for t, expected in [(1260, 0.0), (1200, 0.0), (1190, -10.0)]:
            with self.subTest(t=t):
                self.assertEqual(sc.bracket_error(t, b), expected)

    def test_experimental_liquidus(self):
        cases = [  # phase_in, expected interval, phases
            (PHASE_IN, Bracket(1180, 1200), ("ol",)),
            ({"plag": (1160, 1180), "ol": (1160, 1180)}, Bracket(1160, 1180), ("ol", "plag")),
            ({"ol": (1200, None), "plag": (1180, 1200)}, Bracket(1200, None), ("ol",)),  # crystals in the hottest run
        ]
        for phase_in, interval, phases in cases:
            with self.subTest(phase_in=phase_in):
                brackets = sc.phase_brackets(series(RUNS, phase_in), mag_top=None)
                self.assertEqual(sc.experimental_liquidus(brackets), (interval, phases))


class OrderTest(unittest.TestCase):
    BRACKETS = {"ol": Bracket(1180, 1200), "plag": Bracket(1160, 1180), "cpx": Bracket(1160, 1180)}

    def test_cases(self):
        cases = [  # first step of each phase on the path, order right?
            ({"ol": 0, "plag": 3, "cpx": 5}, True),
            ({"ol": 0, "cpx": 3, "plag": 5}, True),    # plag and cpx join between the same two runs
            ({"ol": 2, "plag": 2, "cpx": 5}, False),   # same step for phases of different intervals
            ({"plag": 0, "ol": 3, "cpx": 5}, False),
            ({"ol": 0, "plag": 3}, False),             # cpx missing
        ]
        for first, expected in cases:
            with self.subTest(first=first):
                self.assertIs(sc.order_is_right(self.BRACKETS, first), expected)


class LiquidTest(unittest.TestCase):
    PATH = [step(1200, mgo=8.0), step(1190, ["ol"], mgo=7.0), step(1180, ["ol"], mgo=5.0)]

    def test_linear_in_temperature_between_steps(self):
        for t, mgo in [(1200, 8.0), (1195, 7.5), (1185, 6.0), (1180, 5.0)]:
            with self.subTest(t=t):
                self.assertAlmostEqual(sc.liquid_at(self.PATH, t)["MgO"], mgo)

    def test_outside_the_path_is_not_reached(self):
        self.assertIsNone(sc.liquid_at(self.PATH, 1201))
        self.assertIsNone(sc.liquid_at(self.PATH, 1179))
        self.assertIsNone(sc.liquid_at([], 1190))

    def test_a_path_that_runs_back_is_read_at_its_first_crossing(self):
        path = [step(1200, mgo=8.0), step(1180, mgo=6.0), step(1190, mgo=4.0), step(1170, mgo=3.0)]
        self.assertAlmostEqual(sc.liquid_at(path, 1185)["MgO"], 6.5)

    def test_residuals_compare_liquids_scaled_to_100(self):
        glass = {o: (None if v is None else v * 0.98) for o, v in BASALT.items()}  # total 98 wt%
        glass["MgO"] = 6.0 * 0.98                                                   # 6 wt% once scaled
        glass["SiO2"] = 52.0 * 0.98
        runs = [run(1185, liquid=glass), run(1250), run(1100)]
        residuals, analysed, unreached = sc.liquid_residuals(runs, self.PATH)
        self.assertEqual((analysed, unreached, len(residuals)), (3, 2, 1))
        for oxide in sc.SCORED_OXIDES:
            self.assertAlmostEqual(residuals[0][oxide], 0.0, places=9)


class SpinelTest(unittest.TestCase):
    def test_which_spinel_counts_as_magnetite(self):
        s = series(RUNS, PHASE_IN)
        cases = [  # spinel analyses, hottest magnetite run
            ([spinel(1140, "titanomagnetite"), spinel(1120, "magnetite")], 1140.0),
            ([spinel(1140, "Cr-spinel"), spinel(1120, "Al-spinel")], None),
            ([spinel(1140, "Cr-spinel"), spinel(1120.5, "titanomagnetite")], 1120.0),
            ([spinel(1118, "titanomagnetite")], None),                    # 2 degC off
            ([spinel(1140, "titanomagnetite", p=10.0)], None),            # another pressure
            ([spinel(1140, "titanomagnetite", citation="Other1999")], None),
        ]
        for analyses, top in cases:
            with self.subTest(analyses=analyses):
                self.assertEqual(sc.magnetite_top(s, analyses), top)

    def test_run_labels_must_agree_where_both_are_given(self):
        s = series([run(1200), run(1140, ["mag_sp"], experiment=["R-1"])], {"mag_sp": (1140, 1200)})
        self.assertEqual(sc.magnetite_top(s, [spinel(1140, "titanomagnetite", "R-1")]), 1140.0)
        self.assertIsNone(sc.magnetite_top(s, [spinel(1140, "titanomagnetite", "R-2")]))

    def test_magnetite_interval_starts_below_the_cr_spinel_runs(self):
        brackets = sc.phase_brackets(series(RUNS, PHASE_IN), mag_top=1120.0)
        self.assertEqual(brackets["mag_sp"], Bracket(1120.0, 1140.0))

    def test_left_out_spinel_is_not_scored_anywhere(self):
        # Cr-spinel alone in the hottest run: the liquidus is that of olivine below it.
        runs = [run(1220, ["mag_sp"]), run(1200, ["mag_sp"]), run(1180, ["ol", "mag_sp"])]
        s = series(runs, {"mag_sp": (1220, None), "ol": (1180, 1200)})
        path = [step(1230, ["mag_sp"]), step(1190, ["mag_sp", "ol"]), step(1170, ["mag_sp", "ol"])]
        score = sc.score_series(1, s, path, "fi_max", [spinel(1220, "Cr-spinel")])
        self.assertEqual(score.spinel, "left out")
        self.assertEqual((score.exp_liquidus, score.exp_liquidus_phases), (Bracket(1180, 1200), ("ol",)))
        self.assertEqual(list(score.appearances), ["ol"])
        self.assertEqual((score.extra, score.extra_unreported), ({}, {}))
        self.assertTrue(score.order_right)


class SeriesScoreTest(unittest.TestCase):
    def test_a_whole_series(self):
        s = series(RUNS, PHASE_IN)
        path = [step(1195, ["ol"], mgo=8.0), step(1185, ["ol"], mgo=7.0), step(1175, ["ol", "cpx"], mgo=6.0),
                step(1165, ["ol", "cpx", "plag"], mgo=5.0), step(1150, ["ol", "cpx", "plag", "pig"], mgo=4.0),
                step(1135, ["ol", "cpx", "plag", "pig"], mgo=3.0)]
        score = sc.score_series(7, s, path, "fi_max", [spinel(1140, "titanomagnetite")])
        self.assertEqual((score.t_liquidus, score.liquidus_error), (1195, 0.0))
        self.assertEqual(score.pred_liquidus_phases, ("ol",))
        self.assertTrue(score.liquidus_phase_right)
        self.assertEqual({p: a.error for p, a in score.appearances.items()},
                         {"ol": 0.0, "plag": 0.0, "cpx": 0.0, "mag_sp": None})
        self.assertFalse(score.appearances["mag_sp"].unreached)  # the path went below 1140 without it
        self.assertEqual(score.missing, ["mag_sp"])
        self.assertFalse(score.order_right)                        # because of the missing spinel
        self.assertEqual(score.extra, {"pig": 1150})
        # runs at 1200 (above the path) and 1120 (below it) are not reached; the path's MgO at
        # 1180, 1160 and 1140 is 6.5, 4 2/3 and 3 1/3 against 8 in every glass
        self.assertEqual((len(score.residuals), score.runs_not_reached), (3, 2))
        self.assertAlmostEqual(score.rmse("MgO"), math.sqrt((1.5 ** 2 + (10 / 3) ** 2 + (14 / 3) ** 2) / 3))

    def test_liquidus_phase_must_be_among_the_phases_of_the_first_interval(self):
        s = series([run(1200), run(1180, ["ol", "plag"])], {"ol": (1180, 1200), "plag": (1180, 1200)})
        cases = [(["plag"], True), (["ol", "plag"], True), (["cpx"], False), (["ol", "cpx"], False)]
        for first, right in cases:
            with self.subTest(first=first):
                path = [step(1190, first), step(1170, ["ol", "plag", "cpx"])]
                self.assertIs(sc.score_series(1, s, path, "fi_max", []).liquidus_phase_right, right)

    def test_extra_needs_a_run_that_reports_the_phase_absent(self):
        cases = [  # runs, path phase at 1150, extra, unreported
            ([run(1200), run(1140, ["ol"])], {"pig": 1150}, {}),
            ([run(1200), run(1140, ["ol"], not_reported=["pig"])], {}, {"pig": 1150}),
            ([run(1200), run(1160, ["ol"])], {}, {}),  # the path has it only below the coldest run
        ]
        for runs, extra, unreported in cases:
            with self.subTest(runs=runs):
                s = series(runs, {"ol": (runs[1]["T_C"], 1200)})
                path = [step(1190, ["ol"]), step(1150, ["ol", "pig"]), step(1130, ["ol", "pig"])]
                score = sc.score_series(1, s, path, "fi_max", [])
                self.assertEqual((score.extra, score.extra_unreported), (extra, unreported))

    def test_a_phase_the_path_ends_before_is_missing_and_unreached(self):
        s = series(RUNS, PHASE_IN)
        score = sc.score_series(1, s, [step(1195, ["ol"]), step(1170, ["ol", "plag"])], "error2", [])
        self.assertEqual({p: (a.error, a.unreached) for p, a in score.appearances.items()},
                         {"ol": (0.0, False), "plag": (0.0, False), "cpx": (None, True)})


class ClassTest(unittest.TestCase):
    def test_composition_classes(self):
        # Irvine & Baragar curve at Na2O + K2O = 4: SiO2 48.184 (worked out by hand)
        cases = [(48.1, 4.0, "alkalic"), (48.3, 4.0, "basalt"), (51.9, 3.0, "basalt"),
                 (52.0, 3.0, "basaltic andesite"), (57.0, 4.0, "andesite–dacite"), (47.0, 6.0, "alkalic")]
        for sio2, alkalis, expected in cases:
            with self.subTest(sio2=sio2, alkalis=alkalis):
                comp = {"SiO2": sio2, "Na2O": alkalis, "K2O": 0.0, "FeOt": None, "FeO": 5.0, "Fe2O3": None,
                        "MgO": 100.0 - sio2 - alkalis - 5.0}
                self.assertEqual(sc.composition_class(comp), expected)

    def test_composition_is_scaled_to_100_first(self):
        comp = {"SiO2": 24.05, "Na2O": 2.0, "K2O": 0.0, "MgO": 23.95}  # 48.1 SiO2 and 4 alkalis once scaled
        self.assertEqual(sc.composition_class(comp), "alkalic")


def score(number, p_kbar=0.001, klass="basalt", **kw):
    s = sc.SeriesScore(number=number, citation="Test2000", series=f"S{number}", P_kbar=p_kbar, dQFM=0.0,
                       klass=klass, ending="fi_max", spinel="", steps=10)
    for k, v in kw.items():
        setattr(s, k, v)
    return s


class GroupTest(unittest.TestCase):
    def test_group_figures(self):
        a = score(1, exp_liquidus=Bracket(1180, 1200), liquidus_error=-20.0, liquidus_phase_right=True,
                  appearances={"ol": sc.Appearance(Bracket(1180, 1200), 1190, 0.0),
                               "cpx": sc.Appearance(Bracket(1140, 1160), 1110, -30.0),
                               "plag": sc.Appearance(Bracket(1160, 1180), unreached=True)},
                  residuals=[{o: 1.0 for o in sc.SCORED_OXIDES}, {o: -1.0 for o in sc.SCORED_OXIDES}],
                  order_right=False)
        b = score(2, exp_liquidus=Bracket(1200, None), liquidus_error=-25.0, extra={"pig": 1150.0},
                  residuals=[{o: 2.0 for o in sc.SCORED_OXIDES}], order_right=True, steps=0)
        g = sc.summarize("x", [a, b])
        self.assertEqual((g.series, g.no_path, g.liquidus_scored, g.liquidus_within, g.liquidus_phase_right),
                         (2, 1, 2, 1, 1))
        self.assertEqual((g.appearance_mean, g.appearance_inside, g.missing, g.missing_unreached),
                         (15.0, 1, 1, 1))
        self.assertEqual((g.order_right, g.extra, g.runs_scored), (1, 1, 3))
        self.assertAlmostEqual(g.rmse["MgO"], math.sqrt(6.0 / 3.0))  # pooled over the three runs

    def test_high_pressure_series_are_kept_apart(self):
        scores = [score(1), score(2, p_kbar=5.0, klass="alkalic"), score(3, p_kbar=10.0), score(4, p_kbar=12.5)]
        members = {label: [s.number for s in ss] for label, ss in sc.groups(scores)}
        self.assertEqual(members["all series"], [1, 2, 3, 4])
        self.assertEqual(members["≤ 10 kbar"], [1, 2, 3])
        self.assertEqual(members["> 10 kbar"], [4])
        self.assertEqual(members["≤ 10 kbar, basalt"], [1, 3])
        self.assertEqual(members["≤ 10 kbar, alkalic"], [2])
        self.assertEqual(members["≤ 10 kbar, 1 atm"], [1])
        self.assertEqual(members["≤ 10 kbar, above 1 atm"], [2, 3])


class TableTest(unittest.TestCase):
    TITLES = ["#", "Sample", "%cryst(mol%)", "T(C)", *(f"Lq.{o}(wt%)" for o in (
        "SiO2", "TiO2", "Al2O3", "Fe2O3", "FeO", "MnO", "MgO", "CaO", "Na2O", "K2O", "P2O5", "Cr2O3")),
        *(f"{c}(SQ)" for c in ("Ol", "Pl", "Ag", "Pg", "Op", "Il", "Mt", "Sf"))]

    def write(self, d, rows, titles=None):
        f = Path(d) / "t.txt"
        f.write_text("\t".join(f"{t:>10}" for t in titles or self.TITLES) + "\t\n"
                     + "".join("\t".join(r) + "\t\n" for r in rows), encoding="latin-1")
        return f

    def test_steps_from_the_result_table(self):
        row = ["1", "s", "0.00", "1181.29", "48.8", "2.0", "14.1", "2.0", "11.0", "0.2", "7.1", "11.6", "1.9",
               "0.7", "0.2", "0.0", "0", "2", "0", "0", "0", "6", "0", "8"]
        bad = ["1", "s", "1.00", "********", *row[4:]]
        with tempfile.TemporaryDirectory() as d:
            steps = read_path(self.write(d, [row, bad]))
        self.assertEqual(len(steps), 1)
        self.assertEqual(steps[0].t_c, 1181.29)
        self.assertAlmostEqual(steps[0].liquid["FeOt"], 11.0 + 0.89981 * 2.0, places=4)
        self.assertEqual(steps[0].present, frozenset({"plag", "ilm"}))  # the sulfide is not a phase scored

    def test_no_table_no_steps_and_a_missing_column_is_an_error(self):
        with tempfile.TemporaryDirectory() as d:
            self.assertEqual(read_path(Path(d) / "none.txt"), [])
            with self.assertRaises(ValueError):
                read_path(self.write(d, [], [t for t in self.TITLES if t != "Mt(SQ)"]))


class MarkdownTest(unittest.TestCase):
    def test_section_cells(self):
        s = score(3, exp_liquidus=Bracket(1200, None), exp_liquidus_phases=("ol",), t_liquidus=1194.6,
                  liquidus_error=-5.4, pred_liquidus_phases=("ol", "plag"), spinel="left out",
                  appearances={"ol": sc.Appearance(Bracket(1200, None), 1194.6, -5.4),
                               "cpx": sc.Appearance(Bracket(1140, 1160), unreached=True)},
                  extra={"pig": 1150.2}, extra_unreported={"ilm": 1101.0})
        text = md.section([s], ["set-up line"])
        self.assertTrue(text.startswith("## Whole crystallization paths\n"))
        row = next(ln for ln in text.splitlines() if ln.startswith("| 3 |"))
        cells = [c.strip() for c in row.strip("|").split("|")]
        got = dict(zip(md.SERIES_HEAD, cells))
        self.assertEqual([got[k] for k in ("liquidus exp °C", "pred °C", "ΔT", "liq. phase exp", "pred", "right")],
                         ["≥ 1200", "1195", "-5", "ol", "ol+plag", "no"])
        self.assertEqual([got[k] for k in ("ol", "plag", "cpx", "pig", "ilm", "mag")],
                         ["-5", "", "miss*", "extra 1150", "(1101)", "n.s."])
        self.assertEqual(text, md.section([s], ["set-up line"]))


class FigureTitleTest(unittest.TestCase):
    def test_the_pressure_is_given_once(self):
        from types import SimpleNamespace

        score = SimpleNamespace(number=52, citation="Villiger2004", P_kbar=10.0, dQFM=-1.65, klass="basalt",
                                ending="fi_max")
        for series, expected in (("HK19 equilibrium crystallization, 10 kbar", "10 kbar: ΔQFM -1.65"),
                                 ("HK19", "HK19: 10 kbar, ΔQFM -1.65")):
            title = md.figure_title(SimpleNamespace(**vars(score), series=series))
            self.assertIn(expected, title)
            self.assertEqual(title.count("10 kbar"), 1, title)


if __name__ == "__main__":
    unittest.main()

