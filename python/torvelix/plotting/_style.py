"""What every plot shares: phase markers and colours, axis labels, sample
colours, figure layout and the phase-in points of a path."""

import matplotlib
from matplotlib.figure import Figure
from matplotlib.lines import Line2D

from ..columns import melt_oxide
from ..phases import MINERALS

PANEL_WIDTH_IN = 3.4
PANEL_HEIGHT_IN = 2.9
MAX_COLUMNS = 4
TITLE_HEIGHT_IN = 0.45
LEGEND_ROW_IN = 0.24
LEGEND_PAD_IN = 0.3
LEGEND_ENTRY_WIDTH_IN = 1.6
LINE_WIDTH = 1.6
MARKER_SIZE_PT = 7

#: One marker shape and one colour per phase (colours for stacked areas).
PHASE_MARKERS = {"Ol": "o", "Pl": "s", "Ag": "^", "Pg": "v", "Op": "D", "Il": "P", "Mt": "X", "Sf": "*"}
PHASE_COLORS = {
    "Ol": "#6b8e23", "Pl": "#bdbdbd", "Ag": "#2e8b57", "Pg": "#8fbc8f",
    "Op": "#a0522d", "Il": "#404040", "Mt": "#1f1f7a", "Sf": "#daa520",
}
_LABELS = {
    "T_C": "T (°C)",
    "P_kbar": "P (kbar)",
    "cryst_wt_pct": "crystallized (wt%)",
    "cryst_mol_pct": "crystallized (mol%)",
    "cryst_vol_pct": "crystallized (vol%)",
    "melt_wt_pct": "melt (wt% of the start)",
    "log_fO2": "log fO2",
    "melt_Mg_number": "melt Mg#",
}


def column_for(frame, name):
    """The column a plot argument names: an oxide of the melt (``MgO``,
    ``FeOt``) or any column of the frame (``T_C``)."""
    for candidate in (name, melt_oxide(name)):
        if candidate in frame.columns:
            return candidate
    raise ValueError(f"no column for {name!r}: neither {name!r} nor {melt_oxide(name)!r} is in the table")


def label(column):
    """Axis label with its unit."""
    if column in _LABELS:
        return _LABELS[column]
    if column.startswith("melt_") and column.endswith("_wt"):
        return f"{column[len('melt_'):-len('_wt')]} (wt%)"
    return column


def sample_colors(samples):
    cycle = matplotlib.rcParams["axes.prop_cycle"].by_key()["color"]
    return {s: cycle[i % len(cycle)] for i, s in enumerate(samples)}


def samples_of(frame):
    if "sample" not in frame.columns or frame.empty:
        raise ValueError("the table holds no rows with a sample column")
    return list(dict.fromkeys(frame["sample"]))


def panel_figure(n_panels, *, columns=None, rows_per_panel=1, sharex=False):
    """A figure with a grid of panels and room for a title (``finish`` adds the legend's)."""
    n_cols = columns or -(-n_panels // -(-n_panels // MAX_COLUMNS))  # as few rows as possible, balanced
    n_rows = -(-n_panels // n_cols) * rows_per_panel
    fig = Figure(figsize=(n_cols * PANEL_WIDTH_IN, n_rows * PANEL_HEIGHT_IN + TITLE_HEIGHT_IN))
    axes = fig.subplots(n_rows, n_cols, squeeze=False, sharex="col" if sharex else False)
    return fig, axes


def finish(fig, axes_used, title, handles):
    """Hides unused panels, sets the title and puts the legend under the panels,
    in as many rows as the figure's width needs."""
    for ax in fig.axes:
        if ax not in axes_used:
            ax.set_visible(False)
    n_cols = max(1, min(len(handles), int(fig.get_figwidth() // LEGEND_ENTRY_WIDTH_IN)))
    legend_in = -(-len(handles) // n_cols) * LEGEND_ROW_IN + LEGEND_PAD_IN
    height = fig.get_figheight() + legend_in
    fig.set_figheight(height)
    fig.suptitle(title)
    fig.tight_layout(rect=(0, legend_in / height, 1, 1 - 0.5 * TITLE_HEIGHT_IN / height))
    if handles:
        fig.legend(handles=handles, loc="lower center", ncol=n_cols, frameon=False, fontsize="small")
    return fig


def sample_handles(colors):
    return [Line2D([], [], color=c, lw=LINE_WIDTH, label=s) for s, c in colors.items()]


def phase_in_handles(codes):
    return [Line2D([], [], ls="", marker=PHASE_MARKERS[c], mfc="white", mec="black", ms=MARKER_SIZE_PT,
                   label=f"{MINERALS[c]} in") for c in codes]


def phase_in_rows(path):
    """{code: row label} of the first row of one sample's path in which each mineral is present."""
    first = {}
    for code in MINERALS:
        column = f"{code}_present"
        if column in path.columns and path[column].any():
            first[code] = path.index[path[column].to_numpy().nonzero()[0][0]]
    return first


def mark_phase_in(ax, path, x, y, first_rows):
    for code, row in first_rows.items():
        ax.plot(path.at[row, x], path.at[row, y], ls="", marker=PHASE_MARKERS[code], mfc="white",
                mec="black", ms=MARKER_SIZE_PT, zorder=3)
