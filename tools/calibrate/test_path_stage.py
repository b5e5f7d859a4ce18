"""Checks of path_stage.py's sensitivity scale on a thermometer file: K is kept
at the reference temperature and 1 bar, the 1/T and pressure terms scale, the
composition terms and other minerals' files stay, and a saturation
temperature moves 1/s times as far for the same change of ln K.

    python3 -m unittest tools/calibrate/test_path_stage.py
"""

import math
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import path_stage as ps  # noqa: E402

DAT = ("Augite thermometer\n#En(1)\tMgO*1+SiO2*1\n\t-5.0\tCONST\n\t8000.0\t1/TK\n\t5.0\tP/TK\n\t0\tlogfO2\n"
       "\t3.9\tFeO\n#Al(1)\tAl2O3*2\n\t0.55\tCONST\n\t0\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n#\n")


def terms(path: Path) -> list[list[float]]:
    """Each end-member block's CONST, 1/TK, P/TK and its other coefficients."""
    blocks = []
    for line in path.read_text().split("\n"):
        if line.startswith("#"):
            blocks.append([])
        elif line.startswith("\t") and blocks:
            blocks[-1].append(float(line.split("\t")[1]))
    return [b for b in blocks if b]


class ScaledSetTest(unittest.TestCase):
    def test_scale_keeps_k_at_the_reference_and_scales_the_sensitivity(self):
        with tempfile.TemporaryDirectory() as tmp:
            src, dst = Path(tmp) / "src", Path(tmp) / "dst"
            src.mkdir()
            (src / "_THERM_Ag.DAT").write_text(DAT)
            (src / "_THERM_Ol.DAT").write_text(DAT.replace("Augite", "Olivine"))
            ps.scaled_set(src, dst, {"Ag": 0.8})
            before, after = terms(src / "_THERM_Ag.DAT"), terms(dst / "_THERM_Ag.DAT")
            (c1, a, b, *rest), (c1s, a_s, b_s, *rest_s) = before[0], after[0]
            self.assertAlmostEqual(c1s + a_s / ps.REF_T_K, c1 + a / ps.REF_T_K, places=12)
            self.assertAlmostEqual(a_s, 0.8 * a)
            self.assertAlmostEqual(b_s, 0.8 * b)
            self.assertEqual(rest_s, rest)
            # ln K = c1 + A/T: the T at which ln K has risen by d is, for small d, d T^2/A lower.
            d = 1e-4
            t_of = lambda c, aa, lnk: aa / (lnk - c)  # noqa: E731
            lnk_ref = c1 + a / ps.REF_T_K
            shift = ps.REF_T_K - t_of(c1, a, lnk_ref + d)
            shift_s = ps.REF_T_K - t_of(c1s, a_s, lnk_ref + d)
            self.assertAlmostEqual(shift_s / shift, 1 / 0.8, places=3)
            self.assertEqual(after[1], before[1])  # a partition coefficient: no temperature terms
            self.assertEqual((dst / "_THERM_Ol.DAT").read_text(), (src / "_THERM_Ol.DAT").read_text())
            self.assertTrue(math.isfinite(c1s))


if __name__ == "__main__":
    unittest.main()
