"""Temperature and crystallizing assemblage along each sample's path."""

import numpy as np
from matplotlib.patches import Patch

from . import _style as S
from ..phases import MINERALS

X_COLUMN = "cryst_wt_pct"


def plot_path(df, *, title="Crystallization paths"):
    """For each sample (one column of panels): temperature against the
    fraction crystallized, with the first step of each mineral marked, and
    below it each step's crystals divided among the minerals (``<code>_prop_pct``,
    stacked; a mineral that is being resorbed counts as zero). Returns the Figure.
    """
    if X_COLUMN not in df.columns:
        raise ValueError("plot_path needs a crystallization path (route 'cryst'), not saturation temperatures")
    samples = S.samples_of(df)
    phases = [c for c in MINERALS if f"{c}_prop_pct" in df.columns and (df[f"{c}_prop_pct"] > 0).any()]
    fig, axes = S.panel_figure(len(samples), columns=len(samples), rows_per_panel=2, sharex=True)
    phases_in = {}
    for column, sample in enumerate(samples):
        path = df[df["sample"] == sample]
        top, bottom = axes[0, column], axes[1, column]
        first = S.phase_in_rows(path)
        phases_in.update(first)
        top.plot(path[X_COLUMN], path["T_C"], color="black", lw=S.LINE_WIDTH)
        S.mark_phase_in(top, path, X_COLUMN, "T_C", first)
        top.set_title(sample)
        top.set_ylabel(S.label("T_C"))
        shares = [np.clip(path[f"{c}_prop_pct"].to_numpy(), 0.0, None) for c in phases]
        bottom.stackplot(path[X_COLUMN], shares, colors=[S.PHASE_COLORS[c] for c in phases],
                         edgecolor="white", linewidth=0.3)
        bottom.set_ylim(0, 100)
        bottom.set_xlabel(S.label(X_COLUMN))
        bottom.set_ylabel("share of the step's crystals (wt%)")
    handles = [_area_handle(c) for c in phases] + S.phase_in_handles([c for c in S.PHASE_MARKERS if c in phases_in])
    return S.finish(fig, list(axes.flat), title, handles)


def _area_handle(code):
    return Patch(facecolor=S.PHASE_COLORS[code], edgecolor="none", label=MINERALS[code])
