"""The melt-inclusion correction in MgO against FeOt."""

import numpy as np
from matplotlib.lines import Line2D

from . import _style as S

#: Molar masses of FeO and MgO, g/mol (IUPAC 2007 atomic weights).
MOLAR_FEO = 71.8444
MOLAR_MGO = 40.3044
#: How far past the corrected melt the olivine-control line runs, as a share
#: of the way from the analysed to the corrected melt.
CONTROL_LINE_EXTENSION = 0.6
#: One panel, wide enough for its title and a legend of a few columns.
FIGURE_SIZE_IN = (6.8, 5.0)
REQUIRED = ("melt_MgO_wt", "melt_FeOt_wt", "melt_MgO_analysed_wt", "melt_FeOt_analysed_wt", "KD_FeMg_Ol_melt",
            "melt_Fe2_Fe_total", "Ol_added_wt_pct")


def equilibrium_feot(mgo_wt, fo, kd, fe2_fraction):
    """FeOt (wt%, all iron as FeO) of melts in equilibrium with olivine of Fo
    (mol%) at Kd(Fe-Mg) ``kd``, their iron ``fe2_fraction`` Fe2+."""
    x = fo / 100.0
    return mgo_wt * (MOLAR_FEO / MOLAR_MGO) * (1.0 - x) / (x * kd) / fe2_fraction


def plot_pec(df, *, title="Olivine-hosted melt inclusions, corrected"):
    """MgO against FeOt of the result rows of :func:`torvelix.pec` (or
    :func:`torvelix.primary`): each inclusion as analysed (open) and corrected
    (filled), joined by its olivine-control line (the olivine added, continued
    past the corrected melt), and the line of the melts in equilibrium with its
    host (its Fo at the row's Kd and Fe2+/Fe). Returns the Figure."""
    missing = [c for c in REQUIRED if c not in df.columns]
    if missing:
        raise ValueError(f"not a table of the olivine routes: no {', '.join(missing)}")
    fo_column = "Fo_host" if "Fo_host" in df.columns else "Fo_target"
    samples = S.samples_of(df)
    colors = S.sample_colors(samples)
    fig, axes = S.panel_figure(1, columns=1)
    fig.set_size_inches(*FIGURE_SIZE_IN)
    ax = axes[0, 0]
    mgo_top = 1.15 * max(df["melt_MgO_wt"].max(), df["melt_MgO_analysed_wt"].max())
    for sample in samples:
        row = df[df["sample"] == sample].iloc[0]
        color = colors[sample]
        x0, y0 = row["melt_MgO_analysed_wt"], row["melt_FeOt_analysed_wt"]
        x1, y1 = row["melt_MgO_wt"], row["melt_FeOt_wt"]
        ax.plot([x0, x1 + CONTROL_LINE_EXTENSION * (x1 - x0)], [y0, y1 + CONTROL_LINE_EXTENSION * (y1 - y0)],
                color=color, lw=1.0, ls="--")
        mgo = np.linspace(0.5 * min(x0, x1), mgo_top, 20)
        ax.plot(mgo, equilibrium_feot(mgo, row[fo_column], row["KD_FeMg_Ol_melt"], row["melt_Fe2_Fe_total"]),
                color=color, lw=0.8, ls=":")
        ax.plot(x0, y0, ls="", marker="o", mfc="white", mec=color, ms=S.MARKER_SIZE_PT)
        ax.plot(x1, y1, ls="", marker="o", color=color, ms=S.MARKER_SIZE_PT)
    ax.set_xlabel(S.label("melt_MgO_wt"))
    ax.set_ylabel(S.label("melt_FeOt_wt"))
    ax.set_xlim(left=0)
    handles = S.sample_handles(colors) + [
        Line2D([], [], ls="", marker="o", mfc="white", mec="black", ms=S.MARKER_SIZE_PT, label="as analysed"),
        Line2D([], [], ls="", marker="o", color="black", ms=S.MARKER_SIZE_PT, label="corrected"),
        Line2D([], [], color="black", lw=1.0, ls="--", label="olivine control"),
        Line2D([], [], color="black", lw=0.8, ls=":", label="in equilibrium with the host"),
    ]
    return S.finish(fig, [ax], title, handles)
