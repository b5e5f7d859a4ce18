"""Plots of result tables; each function returns a matplotlib Figure made
without pyplot (no window, safe under the Agg backend): save it with
``fig.savefig("path.png")``."""

from .experiments import plot_vs_experiments
from .lld import plot_lld
from .path import plot_path
from .pec import plot_pec

__all__ = ["plot_lld", "plot_path", "plot_pec", "plot_vs_experiments"]
