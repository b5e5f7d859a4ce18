"""The run configuration file ``__INPUT``: KEY<TAB>value lines."""

import math
import numbers

from .phases import MINERALS

CONFIG_FILE = "__INPUT"
COMPOSITION_FILE = "__COMPOS"

ROUTES = {"cryst": "CRYST", "therm": "THERM", "pec": "PEC", "primary": "PRIMARY"}
#: The program clamps its crystallization step to this range (fraction of the melt's moles).
STEP_MIN = 1e-5
STEP_MAX = 0.02
#: Keys set by a value of the program but not given by the user.
FLAG_KEYS = ("SF_SATURATED", "H2O_SATURATED")
FRACTIONATION_SUFFIX = "_FRACT"
#: Per-phase keys of __INPUT use the phase codes in capitals (OL_FRACT, ...).
PHASE_KEYS = tuple(code.upper() for code in MINERALS)


def route_key(route):
    """``CRYST``, ``THERM``, ``PEC`` or ``PRIMARY`` for "cryst", "therm", "pec" or "primary" (any letter case)."""
    key = ROUTES.get(str(route).strip().lower())
    if key is None:
        raise ValueError(f"route must be one of {sorted(ROUTES)}, not {route!r}")
    return key


def fractionation_share(fractional):
    """The share of each step's crystals removed: True 1, False 0, a float in 0..1, None as is."""
    if fractional is None or isinstance(fractional, bool):
        return None if fractional is None else float(fractional)
    share = float(fractional)
    if not 0.0 <= share <= 1.0:
        raise ValueError(f"fractional must be True, False or a share from 0 to 1, not {fractional!r}")
    return share


def config_text(*, route, n_samples, buffer, buffer_shift, step, max_fraction, fractional,
                fe_model, pressure_kbar, settings=None):
    """The text of ``__INPUT``; a None value leaves its key out (the program's default holds)."""
    lines = {
        "ROUTE": route_key(route),
        "NCOMPOS": int(n_samples),
        "FCOMPOS": COMPOSITION_FILE,
        "BUF_TITLE": buffer,
        "BUF_SHIFT": buffer_shift,
        "Fi_STEP": _checked_step(step),
        "Fi_MAX": _checked_max_fraction(max_fraction),
        "Fe_MODEL": fe_model,
        "P,kbar": pressure_kbar,
    }
    share = fractionation_share(fractional)
    for code in PHASE_KEYS:
        lines[code + FRACTIONATION_SUFFIX] = share
    for key, value in _extra_settings(settings, lines).items():
        lines[key] = value
    return "".join(f"{key}\t{_value(key, value)}\n" for key, value in lines.items() if value is not None)


def _checked_step(step):
    if step is None:
        return None
    if not STEP_MIN <= float(step) <= STEP_MAX:
        raise ValueError(f"step must be from {STEP_MIN:g} to {STEP_MAX:g} (a fraction of the melt's moles), not {step!r}")
    return float(step)


def _checked_max_fraction(max_fraction):
    if max_fraction is None:
        return None
    if not 0.0 < float(max_fraction) <= 1.0:
        raise ValueError(f"max_fraction must be above 0 and at most 1, not {max_fraction!r}")
    return float(max_fraction)


def _extra_settings(settings, managed):
    """Further keys (OL, OL_STOP, T,C, SF_SATURATED, ...), written as given.

    True and False are written T and F; a flag key such as SF_SATURATED is
    written when true and left out when false.
    """
    extra = {}
    for key, value in (settings or {}).items():
        key = str(key)
        if key in managed:
            raise ValueError(f"__INPUT key {key} is set by an argument of run(), not by settings")
        if not key or any(ch in key for ch in "\t\r\n") or any(ch in str(value) for ch in "\t\r\n"):
            raise ValueError(f"settings {key!r}: keys and values hold no TAB or line break")
        if key in FLAG_KEYS:
            value = "" if value else None
        extra[key] = value
    return extra


def _value(key, value):
    if isinstance(value, bool):
        return "T" if value else "F"
    if isinstance(value, numbers.Real) and not math.isfinite(value):
        raise ValueError(f"__INPUT key {key}: {value!r} is not a finite number")
    if isinstance(value, float):
        return _plain_number(value)
    return str(value)


def _plain_number(value):
    """A number without exponent (1e-05 is written 0.00001)."""
    text = f"{value:.12f}".rstrip("0").rstrip(".")
    return text if text not in ("", "-0") else "0"
