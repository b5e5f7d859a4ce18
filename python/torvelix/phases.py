"""The phases of the program: their codes in the result tables and their names."""

#: The melt's code in the result tables; the package calls it ``melt``.
MELT_CODE = "Lq"
MELT_PREFIX = "melt"

#: Mineral (and sulfide liquid) codes in the program's order, with their names.
MINERALS = {
    "Ol": "olivine",
    "Pl": "plagioclase",
    "Ag": "augite",
    "Pg": "pigeonite",
    "Op": "orthopyroxene",
    "Il": "ilmenite",
    "Mt": "magnetite",
    "Sf": "sulfide liquid",
}

SULFIDE = "Sf"
OLIVINE = "Ol"


def prefix(code):
    """Column prefix of a phase: ``melt`` for the melt, else its code."""
    return MELT_PREFIX if code == MELT_CODE else code
