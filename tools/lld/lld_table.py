"""The program's crystallization path as its result table gives it.

One step per row of OUTPUT/00000001.Z7.TXT: the temperature (column "T(C)"),
the liquid's oxides ("Lq.<oxide>(wt%)", total iron turned into FeOt) and the
minerals present at that step.  A mineral is present when its "<code>(SQ)"
cell is above 0: the program writes there the phase's place in its table when
the phase's amount is above 0, and 0 otherwise.

Python 3 standard library only.
"""

from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path
from typing import Sequence

from lld_paths import FEO_PER_FE2O3, to_float

# The experiments' phase codes and the program's codes for the same minerals,
# in the order the report lists them.  The experiments' "mag_sp" is any
# spinel; the program's "Mt" is Fe-Ti oxide only (see lld_score.py).
PHASES = (("ol", "Ol"), ("plag", "Pl"), ("cpx", "Ag"), ("pig", "Pg"), ("opx", "Op"), ("ilm", "Il"),
          ("mag_sp", "Mt"))
PHASE_ORDER = tuple(p for p, _ in PHASES)

# Oxides of a liquid as the experiments give them, total iron as FeOt.
LIQUID_OXIDES = ("SiO2", "TiO2", "Al2O3", "FeOt", "MgO", "CaO", "Na2O", "K2O", "P2O5", "MnO", "Cr2O3")

T_COLUMN = "T(C)"


@dataclass(frozen=True)
class Step:
    t_c: float
    liquid: dict[str, float]   # wt% as written, with FeOt = FeO + 0.8998 Fe2O3
    present: frozenset[str]    # experiment codes of the minerals present


def liquid_column(oxide: str) -> str:
    return f"Lq.{oxide}(wt%)"


def presence_column(code: str) -> str:
    return f"{code}(SQ)"


def table_oxides() -> tuple[str, ...]:
    """Oxides read from the table: those of LIQUID_OXIDES, FeOt as FeO and Fe2O3."""
    return tuple(o for o in LIQUID_OXIDES if o != "FeOt") + ("FeO", "Fe2O3")


def column_indices(titles: Sequence[str]) -> dict[str, int]:
    names = [T_COLUMN, *(liquid_column(o) for o in table_oxides()), *(presence_column(c) for _, c in PHASES)]
    stripped = [t.strip() for t in titles]
    missing = [n for n in names if n not in stripped]
    if missing:
        raise ValueError("result table without the column(s) " + ", ".join(missing))
    return {n: stripped.index(n) for n in names}


def parse_step(cells: Sequence[str], idx: dict[str, int]) -> Step | None:
    """One row as a step; None for a row whose temperature is not a number."""
    def value(name: str) -> float | None:
        i = idx[name]
        return to_float(cells[i]) if i < len(cells) else None
    t = value(T_COLUMN)
    if t is None:
        return None
    ox = {o: value(liquid_column(o)) or 0.0 for o in table_oxides()}
    liquid = {o: ox[o] for o in LIQUID_OXIDES if o != "FeOt"}
    liquid["FeOt"] = ox["FeO"] + FEO_PER_FE2O3 * ox["Fe2O3"]
    present = frozenset(p for p, c in PHASES if (value(presence_column(c)) or 0.0) > 0.0)
    return Step(t_c=t, liquid=liquid, present=present)


def result_lines(path: Path) -> list[str]:
    """The non-empty lines of a result table, title line first, without their line ends; no table, no lines."""
    if not path.is_file():
        return []
    with open(path, encoding="latin-1", newline="") as f:
        return [ln.rstrip("\r\n") for ln in f if ln.strip()]


def read_path(path: Path) -> list[Step]:
    """The steps of a result table in the order written; no table, no steps."""
    lines = result_lines(path)
    if not lines:
        return []
    idx = column_indices(lines[0].split("\t"))
    steps = (parse_step(ln.split("\t"), idx) for ln in lines[1:])
    return [s for s in steps if s is not None]
