"""The plots: figures with the panels, labels and legends they promise (Agg backend)."""

import pandas as pd
import pytest
from matplotlib.figure import Figure

import torvelix
from helpers import EXPERIMENTS
from torvelix.plotting.lld import DEFAULT_OXIDES


def visible_axes(figure):
    return [ax for ax in figure.axes if ax.get_visible()]


def legend_texts(figure):
    return {t.get_text() for legend in figure.legends for t in legend.get_texts()}


def test_harker_diagrams(fractional_path, tmp_path):
    figure = torvelix.plot_lld(fractional_path)
    assert isinstance(figure, Figure)
    axes = visible_axes(figure)
    assert len(axes) == len(DEFAULT_OXIDES)
    assert {ax.get_xlabel() for ax in axes} == {"MgO (wt%)"}
    assert [ax.get_ylabel() for ax in axes] == [f"{o} (wt%)" for o in DEFAULT_OXIDES]
    assert {"BIR-1", "MORB-Gale13", "olivine in", "plagioclase in"} <= legend_texts(figure)
    assert all(len(ax.get_lines()) >= 2 for ax in axes)  # one line per sample, and the markers
    figure.savefig(tmp_path / "lld.png")
    assert (tmp_path / "lld.png").stat().st_size > 0


def test_harker_diagrams_against_any_column(fractional_path):
    axes = visible_axes(torvelix.plot_lld(fractional_path, x="T_C", oxides=["MgO", "FeOt"]))
    assert [(ax.get_xlabel(), ax.get_ylabel()) for ax in axes] == [("T (°C)", "MgO (wt%)"), ("T (°C)", "FeOt (wt%)")]
    with pytest.raises(ValueError, match="Mg#"):
        torvelix.plot_lld(fractional_path, oxides=["Mg#"])


def test_path_panels(equilibrium_path, saturation):
    figure = torvelix.plot_path(equilibrium_path)
    axes = visible_axes(figure)
    assert len(axes) == 2 * equilibrium_path["sample"].nunique()
    top, bottom = axes[0], axes[2]
    assert top.get_ylabel() == "T (°C)" and top.get_title() == "BIR-1"
    assert bottom.get_xlabel() == "crystallized (wt%)" and bottom.get_ylim() == (0, 100)
    assert {"olivine", "plagioclase"} <= legend_texts(figure)
    with pytest.raises(ValueError, match="crystallization path"):
        torvelix.plot_path(saturation)


def test_against_experimental_liquids(equilibrium_path):
    table = pd.read_csv(EXPERIMENTS / "liquids_assemblages.csv")
    experiments = table[table["citation"] == "Thy2004"].head(12)
    figure = torvelix.plot_vs_experiments(equilibrium_path, experiments, oxides=["MgO", "FeOt", "CaO"])
    axes = visible_axes(figure)
    assert [ax.get_ylabel() for ax in axes] == ["MgO (wt%)", "FeOt (wt%)", "CaO (wt%)"]
    for ax, column in zip(axes, ["liq_MgO", "liq_FeOt", "liq_CaO"]):
        points = ax.collections[0].get_offsets()
        assert len(points) == len(experiments)
        assert sorted(points[:, 1]) == pytest.approx(sorted(experiments[column]))
    assert "experiments" in legend_texts(figure)


def test_experiments_without_total_iron_column(equilibrium_path):
    experiments = pd.DataFrame({"T_C": [1200.0, 1150.0], "FeO": [9.0, 10.0], "Fe2O3": [1.0, None],
                                "sample": ["BIR-1", "BIR-1"]})
    axes = visible_axes(torvelix.plot_vs_experiments(equilibrium_path, experiments, oxides=["FeOt"]))
    assert sorted(axes[0].collections[0].get_offsets()[:, 1]) == pytest.approx([9.0 + 0.8998, 10.0], abs=1e-3)
    with pytest.raises(ValueError, match="T_C"):
        torvelix.plot_vs_experiments(equilibrium_path, experiments.drop(columns="T_C"))
