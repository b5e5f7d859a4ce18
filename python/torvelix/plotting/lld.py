"""Harker diagrams of the liquid lines of descent."""

from . import _style as S

DEFAULT_OXIDES = ("SiO2", "TiO2", "Al2O3", "FeOt", "CaO", "Na2O", "K2O", "P2O5")


def plot_lld(df, x="MgO", oxides=None, *, title="Liquid lines of descent"):
    """Melt oxides against ``x`` (an oxide of the melt or a column such as
    ``T_C``), one panel per oxide and one line per sample; the first step at
    which each mineral is present is marked (open symbols). Returns the Figure.
    """
    x_column = S.column_for(df, x)
    wanted = [o for o in (oxides or DEFAULT_OXIDES) if S.column_for(df, o) != x_column]
    if not wanted:
        raise ValueError("no oxide to plot")
    y_columns = [S.column_for(df, o) for o in wanted]
    samples = S.samples_of(df)
    colors = S.sample_colors(samples)
    fig, axes = S.panel_figure(len(y_columns))
    used = list(axes.flat[: len(y_columns)])
    phases_in = {}
    for sample in samples:
        path = df[df["sample"] == sample]
        first = S.phase_in_rows(path)
        phases_in.update(first)
        for ax, y in zip(used, y_columns):
            ax.plot(path[x_column], path[y], color=colors[sample], lw=S.LINE_WIDTH)
            S.mark_phase_in(ax, path, x_column, y, first)
    for ax, y in zip(used, y_columns):
        ax.set_xlabel(S.label(x_column))
        ax.set_ylabel(S.label(y))
    handles = S.sample_handles(colors) + S.phase_in_handles([c for c in S.PHASE_MARKERS if c in phases_in])
    return S.finish(fig, used, title, handles)
