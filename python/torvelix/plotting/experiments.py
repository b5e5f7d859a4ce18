"""Calculated liquid paths against experimental liquids."""

import pandas as pd
from matplotlib.lines import Line2D

from . import _style as S
from ..columns import melt_oxide
from ..compositions import column_key
from ..oxides import TOTAL_FEO, total_feo_wt

DEFAULT_OXIDES = ("SiO2", "Al2O3", "FeOt", "MgO", "CaO", "Na2O")
#: Prefixes the liquid oxides of experiment tables carry (``liq_SiO2``).
LIQUID_PREFIXES = ("liq_", "liquid_", "melt_", "glass_")
EXPERIMENT_X = "T_C"
EXPERIMENT_MARKER = "o"


def plot_vs_experiments(df, experiments, oxides=None, *, x="T_C", title="Calculated paths and experiments"):
    """Melt oxides of the calculated paths (lines) and of experimental liquids
    (points) against ``x`` (``T_C`` or an oxide), one panel per oxide.

    ``experiments`` holds ``T_C`` and liquid oxide columns, written ``SiO2`` or
    ``liq_SiO2`` (total iron ``FeOt``/``liq_FeOt``, or FeO and Fe2O3). With a
    ``sample`` column its points take the colour of that sample's path.
    Returns the Figure.
    """
    liquids = experimental_liquids(experiments)
    x_model = S.column_for(df, x)
    if x not in liquids.columns:
        raise ValueError(f"the experiments give no {x!r}")
    wanted = [o for o in (oxides or DEFAULT_OXIDES) if o in liquids.columns and o != x]
    if not wanted:
        raise ValueError(f"the experiments give none of the oxides {list(oxides or DEFAULT_OXIDES)}")
    samples = S.samples_of(df)
    colors = S.sample_colors(samples)
    fig, axes = S.panel_figure(len(wanted))
    used = list(axes.flat[: len(wanted)])
    point_colors = _point_colors(experiments, colors)
    phases_in = {sample: S.phase_in_rows(df[df["sample"] == sample]) for sample in samples}
    for ax, oxide in zip(used, wanted):
        y_model = S.column_for(df, oxide)
        for sample in samples:
            path = df[df["sample"] == sample]
            ax.plot(path[x_model], path[y_model], color=colors[sample], lw=S.LINE_WIDTH)
            S.mark_phase_in(ax, path, x_model, y_model, phases_in[sample])
        ax.scatter(liquids[x], liquids[oxide], c=point_colors, marker=EXPERIMENT_MARKER, s=22,
                   edgecolors="black", linewidths=0.6, zorder=3)
        ax.set_xlabel(S.label(x_model))
        ax.set_ylabel(S.label(melt_oxide(oxide)))
    codes = {code for first in phases_in.values() for code in first}
    handles = (S.sample_handles(colors) + _experiment_handles(experiments, colors)
               + S.phase_in_handles([c for c in S.PHASE_MARKERS if c in codes]))
    return S.finish(fig, used, title, handles)


def experimental_liquids(experiments):
    """T_C and the liquid oxides (wt%, FeOt included) of an experiment table."""
    if not isinstance(experiments, pd.DataFrame) or EXPERIMENT_X not in experiments.columns:
        raise ValueError(f"experiments must be a DataFrame with a {EXPERIMENT_X} column and liquid oxide columns")
    liquids = pd.DataFrame({EXPERIMENT_X: pd.to_numeric(experiments[EXPERIMENT_X], errors="coerce")})
    for title in experiments.columns:
        key = _liquid_key(title)
        if key is not None and key not in liquids.columns:
            liquids[key] = pd.to_numeric(experiments[title], errors="coerce")
    if TOTAL_FEO not in liquids.columns and "FeO" in liquids.columns:
        ferric = liquids["Fe2O3"].fillna(0.0) if "Fe2O3" in liquids.columns else 0.0
        liquids[TOTAL_FEO] = total_feo_wt(liquids["FeO"], ferric)
    return liquids


def _liquid_key(title):
    text = str(title)
    for liquid_prefix in LIQUID_PREFIXES:
        if text.lower().startswith(liquid_prefix):
            text = text[len(liquid_prefix):]
            break
    key = column_key(text)
    return key if key not in (None, EXPERIMENT_X) else None


def _point_colors(experiments, colors):
    if "sample" in experiments.columns:
        return [colors.get(s, "white") for s in experiments["sample"]]
    return "white"


def _experiment_handles(experiments, colors):
    if "sample" not in experiments.columns:
        return [_experiment_handle("white", "experiments")]
    named = [s for s in dict.fromkeys(experiments["sample"]) if s in colors]
    return [_experiment_handle(colors[s], f"{s}: experiments") for s in named]


def _experiment_handle(face, text):
    return Line2D([], [], ls="", marker=EXPERIMENT_MARKER, mfc=face, mec="black", label=text)
