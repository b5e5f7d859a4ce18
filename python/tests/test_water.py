"""Water through the package: the saturation switch as a setting and as a
column, and the fluid columns of the results."""

import numpy as np
import pytest

import torvelix
from helpers import STEP

SHORT = dict(pressure_kbar=2, step=STEP, max_fraction=0.1)


def test_the_fluid_columns_close_the_mass_balance(morb, program):
    rows = torvelix.run({**morb, "H2O": 3.0}, pressure_kbar=0.001, step=STEP, max_fraction=0.1, program=program)
    total = rows["cryst_wt_pct"] + rows["melt_wt_pct"] + rows["fluid_wt_pct"]
    assert np.allclose(total, 100.0, atol=0.02)
    assert (rows["melt_H2O_wt"] <= rows["melt_H2O_saturation_wt"] + 1e-4).all()
    assert rows["fluid_wt_pct"].iloc[0] > 2.5, "a 1-bar melt degasses at once"


@pytest.mark.parametrize("how", ["setting", "column"])
def test_a_melt_set_at_water_saturation(morb, program, how):
    if how == "setting":
        rows = torvelix.run(morb, settings={"H2O_SATURATED": True}, program=program, **SHORT)
    else:
        rows = torvelix.run({"wet": {**morb, "H2O_saturated": 1}, "dry": {**morb, "H2O_saturated": 0}},
                            program=program, **SHORT)
        assert (rows.loc[rows["sample"] == "dry", "melt_H2O_wt"] == 0).all()
        rows = rows[rows["sample"] == "wet"]
    first = rows.iloc[0]
    assert first["melt_H2O_wt"] == pytest.approx(first["melt_H2O_saturation_wt"], abs=1e-4)
    assert 4.0 < first["melt_H2O_wt"] < 5.5, "a basalt at 2 kbar dissolves about 4.8 wt% H2O"


def test_a_saturation_cell_that_is_not_yes_or_no_is_refused(morb, program):
    with pytest.raises(ValueError, match="H2O_saturated.*not 1 or 0"):
        torvelix.run({**morb, "H2O_saturated": "maybe"}, program=program, **SHORT)
