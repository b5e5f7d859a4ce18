"""Checks of cotectic_balance.py: the minerals built from Fo, An and Mg# are
stoichiometric, and the mass balance gives back the proportions a liquid was
made to crystallize.

    python3 -m unittest tools/calibrate/test_cotectic_balance.py
"""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import cotectic_balance as cb  # noqa: E402

COLD = {"SiO2": 50.5, "Al2O3": 13.5, "FeOt": 12.0, "MgO": 5.5, "CaO": 10.5, "Na2O": 2.8}


def run(t_c, liquid):
    return {"T_C": t_c, "phases": ["ol", "plag", "cpx"], "liquid": liquid,
            "olivine_Fo": 80.0, "plagioclase_An": 65.0, "augite_Mg#": 78.0}


class BalanceTest(unittest.TestCase):
    def test_minerals_weigh_a_hundred(self):
        for name, m in [("Fo85", cb.olivine(85)), ("An70", cb.plagioclase(70)), ("Mg#80", cb.augite(80))]:
            with self.subTest(name):
                self.assertAlmostEqual(sum(m.values()), 100.0, places=9)
        # Fo100 is Mg2SiO4: 57.3 wt% MgO (Deer, Howie & Zussman); An100 is CaAl2Si2O8: 20.2 wt% CaO.
        self.assertAlmostEqual(cb.olivine(100)["MgO"], 57.3, places=1)
        self.assertAlmostEqual(cb.plagioclase(100)["CaO"], 20.2, places=1)

    def test_the_proportions_a_liquid_crystallized_come_back(self):
        minerals = [cb.olivine(80), cb.plagioclase(65), cb.augite(78)]
        for shares in [(0.1, 0.5, 0.4), (0.3, 0.7, 0.0), (0.05, 0.45, 0.5)]:
            with self.subTest(shares=shares):
                f = 0.2  # the hot liquid is the cold one plus a fifth of crystals
                hot = {ox: (1 - f) * COLD[ox] + f * sum(p * m.get(ox, 0.0) for p, m in zip(shares, minerals))
                       for ox in COLD}
                series = {"P_kbar": 0.001, "runs": [run(1180, hot), run(1160, {**COLD}), run(1140, COLD)]}
                # The middle run is the cold liquid too: only the ends are balanced.
                got, nruns, t_hot, t_cold = cb.series_proportions(series)
                self.assertEqual((nruns, t_hot, t_cold), (3, 1180.0, 1140.0))
                for g, p in zip(got, shares):
                    self.assertAlmostEqual(g, 100 * p, delta=0.5)

    def test_a_short_interval_is_not_balanced(self):
        series = {"P_kbar": 0.001, "runs": [run(1150, COLD), run(1145, COLD), run(1140, COLD)]}
        self.assertIsNone(cb.series_proportions(series))


if __name__ == "__main__":
    unittest.main()
