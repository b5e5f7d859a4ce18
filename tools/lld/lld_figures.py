"""Harker-type figures of one line of descent: the experiments' glasses as
points and the program's path as a line, liquid MgO against SiO2, Al2O3, CaO,
FeOt and against temperature, and the appearance of the phases.

Needs Debian's matplotlib (package python3-matplotlib) with the Agg backend.
The PNG carries no software or time stamp, so equal input gives equal bytes.
"""

from __future__ import annotations

from pathlib import Path
from typing import Sequence

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.lines import Line2D  # noqa: E402

from lld_markdown import figure_title  # noqa: E402
from lld_score import SeriesScore, experiment_liquid, normalized  # noqa: E402
from lld_table import PHASE_ORDER, Step  # noqa: E402

HARKER_OXIDES = ("SiO2", "Al2O3", "CaO", "FeOt")
X_OXIDE = "MgO"
DPI = 100
FIG_SIZE_IN = (13.0, 8.0)
EXP_STYLE = dict(color="black", marker="o", s=22, zorder=3, label="experiments")
PATH_STYLE = dict(color="tab:red", linewidth=1.4, label="program path")
PATH_BELOW_RUNS_C = 50.0   # the path is drawn down to this far below the coldest run


NOTE = ("Liquid MgO against SiO2, Al2O3, CaO and FeOt, and temperature against MgO (wt%, scaled to 100 "
        "over the oxides given); experiments as points, the program's path as a line, drawn down to "
        f"{PATH_BELOW_RUNS_C:.0f} °C below the coldest run. The last panel shows the experimental appearance "
        "intervals (bars; an arrow: already in the hottest run) and the path's first step with each phase "
        "(circles), extra phases included.")


def figure_name(number: int) -> str:
    return f"validation_lld_{number}.png"


def glass_points(series: dict) -> list[tuple[float, dict[str, float]]]:
    """(T, liquid scaled to 100 wt% over its given oxides) of every analysed run."""
    out = []
    for r in series["runs"]:
        glass = experiment_liquid(r.get("liquid") or {})
        if X_OXIDE in glass and all(o in glass for o in HARKER_OXIDES):
            out.append((float(r["T_C"]), normalized(glass, list(glass))))
    return out


def path_points(series: dict, path: Sequence[Step]) -> list[tuple[float, dict[str, float]]]:
    """(T, liquid) of the steps down to PATH_BELOW_RUNS_C below the coldest run,
    scaled over the oxides of the starting liquid."""
    basis = list(experiment_liquid(series["start_composition"]))
    t_min = min(float(r["T_C"]) for r in series["runs"]) - PATH_BELOW_RUNS_C
    return [(s.t_c, normalized(s.liquid, basis)) for s in path if s.t_c >= t_min]


def draw_liquid(ax, y_name: str, glass, path) -> None:
    def y(t, liq):
        return t if y_name == "T" else liq[y_name]
    if path:
        ax.plot([p[1][X_OXIDE] for p in path], [y(*p) for p in path], **PATH_STYLE)
    ax.scatter([g[1][X_OXIDE] for g in glass], [y(*g) for g in glass], **EXP_STYLE)
    ax.set_xlabel(f"{X_OXIDE} wt%")
    ax.set_ylabel("T °C" if y_name == "T" else f"{y_name} wt%")
    ax.invert_xaxis()


def draw_appearance(ax, score: SeriesScore, path: Sequence[Step]) -> None:
    phases = [p for p in PHASE_ORDER if p in score.appearances or p in score.extra or p in score.extra_unreported]
    for k, p in enumerate(phases):
        a = score.appearances.get(p)
        if a is not None:
            b = a.bracket
            if b.above_t is None:
                ax.annotate("", xy=(b.first_t + 25.0, k), xytext=(b.first_t, k),
                            arrowprops=dict(arrowstyle="->", color="tab:blue", lw=2))
            else:
                ax.plot([b.first_t, b.above_t], [k, k], color="tab:blue", linewidth=6, solid_capstyle="butt")
        t = a.t_pred if a is not None else score.extra.get(p, score.extra_unreported.get(p))
        if t is not None:
            ax.scatter([t], [k], color="tab:red", marker="o", s=30, zorder=3)
        elif a is not None:
            ax.text(a.bracket.first_t, k + 0.25, "missing", fontsize=7, color="tab:red")
    ax.set_yticks(range(len(phases)))
    ax.set_yticklabels(phases)
    # a free band above the phases holds the legend, so it never covers a bar or a point
    ax.set_ylim(-0.7, len(phases) + 0.6)
    ax.set_xlabel("T °C at which the phase appears")
    ax.invert_xaxis()
    ax.legend(handles=[Line2D([], [], color="tab:blue", linewidth=6, label="experiments: between these runs"),
                       Line2D([], [], color="tab:red", marker="o", linestyle="none", label="program path")],
              fontsize=7, loc="upper center", ncol=2)


def plot_series(series: dict, score: SeriesScore, path: Sequence[Step], out_file: Path) -> None:
    glass = glass_points(series)
    line = path_points(series, path)
    fig, axes = plt.subplots(2, 3, figsize=FIG_SIZE_IN)
    panels = list(axes.flat)
    for ax, name in zip(panels, (*HARKER_OXIDES, "T")):
        draw_liquid(ax, name, glass, line)
    draw_appearance(panels[5], score, path)
    panels[0].legend(fontsize=8, loc="best")
    fig.suptitle(figure_title(score), fontsize=11)
    fig.tight_layout()
    fig.savefig(out_file, dpi=DPI, metadata={"Software": None})
    plt.close(fig)


# ---- the water of the hydrous paths -------------------------------------------------------

WATER_FIG_COLUMNS = 4
WATER_PANEL_IN = (3.4, 3.0)   # inches per panel
H2O_STYLE = dict(color="tab:red", linewidth=1.4, label="melt H2O (path)")
SAT_STYLE = dict(color="tab:gray", linewidth=1.0, linestyle="--", label="H2O solubility (H2Osat)")
FLUID_STYLE = dict(color="tab:blue", linewidth=1.0, linestyle=":", label="fluid exsolved, % of melt")
RUN_H2O_STYLE = dict(color="black", marker="o", s=22, zorder=3, label="runs: glass H2O")

WATER_NOTE = ("Melt H2O (wt%) against temperature along each hydrous path (line), with its solubility at the "
              "row's T and P (dashed), the fluid exsolved (dotted, % of the starting melt) and the H2O measured "
              "in the runs' glasses (points). The last panel holds the same starting melts at 1 bar (degassing "
              "check), drawn from the liquidus down.")


def water_figure_name() -> str:
    return "validation_lld_water.png"


def water_series_figure_name(number: int) -> str:
    """A hydrous series' Harker-type figure, named apart from the dry series' of the same number."""
    return f"validation_lld_water_{number}.png"


def draw_water(ax, title: str, rows, runs: Sequence[dict] = ()) -> None:
    ts = [r.t_c for r in rows]
    ax.plot(ts, [r.h2o for r in rows], **H2O_STYLE)
    ax.plot(ts, [r.h2o_sat for r in rows], **SAT_STYLE)
    ax.plot(ts, [r.fluid for r in rows], **FLUID_STYLE)
    measured = [(float(r["T_C"]), float(r["H2O_liq"])) for r in runs if r.get("H2O_liq") is not None]
    if measured:
        ax.scatter([m[0] for m in measured], [m[1] for m in measured], **RUN_H2O_STYLE)
    ax.set_title(title, fontsize=8)
    ax.set_xlabel("T °C", fontsize=8)
    ax.set_ylabel("wt%", fontsize=8)
    ax.tick_params(labelsize=7)
    ax.invert_xaxis()


def draw_degassing(ax, degassing_rows) -> None:
    """H2O of the 1-bar paths: one line each, labelled by number."""
    for number, rows in degassing_rows:
        ax.plot([r.t_c for r in rows], [r.h2o for r in rows], linewidth=1.0, label=f"#{number}")
    ax.set_title("the starting melts at 1 bar: melt H2O", fontsize=8)
    ax.set_xlabel("T °C", fontsize=8)
    ax.set_ylabel("wt%", fontsize=8)
    ax.tick_params(labelsize=7)
    ax.invert_xaxis()
    ax.legend(fontsize=6, ncol=2)


def plot_water(panels: Sequence[tuple[str, Sequence, Sequence[dict]]], degassing_rows, out_file: Path) -> None:
    """One panel per hydrous path ((title, water rows, runs)) and one of the 1-bar paths."""
    n = len(panels) + 1
    n_rows = -(-n // WATER_FIG_COLUMNS)
    fig, axes = plt.subplots(n_rows, WATER_FIG_COLUMNS, squeeze=False,
                             figsize=(WATER_PANEL_IN[0] * WATER_FIG_COLUMNS, WATER_PANEL_IN[1] * n_rows))
    flat = list(axes.flat)
    for ax, (title, rows, runs) in zip(flat, panels):
        draw_water(ax, title, rows, runs)
    draw_degassing(flat[len(panels)], degassing_rows)
    for ax in flat[n:]:
        ax.set_visible(False)
    flat[0].legend(fontsize=6, loc="best")
    fig.tight_layout()
    fig.savefig(out_file, dpi=DPI, metadata={"Software": None})
    plt.close(fig)
