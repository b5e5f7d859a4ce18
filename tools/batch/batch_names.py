"""Control characters in sample names, by the program's rule (modules/_lib_names):
CR, LF, ESC, NUL, the rest of C0 but TAB, and DEL. The result tables and file
names hold a name with each of them as "_"; a console line shows them as \\xNN.
TAB is none of them: the composition table's cells are cut at TABs before a
name is read, and a console line keeps the TABs of its layout. Every other
character, non-ASCII UTF-8 included, is kept as it is.
"""

from __future__ import annotations

import re

CONTROL = re.compile("[\x00-\x08\x0a-\x1f\x7f]")
REPLACEMENT = "_"


def safe(name: str) -> str:
    """`name` as the result tables and file names hold it."""
    return CONTROL.sub(REPLACEMENT, name)


def shown(text: str) -> str:
    """`text` as a console line shows it: each control character as \\xNN, never sent raw."""
    return CONTROL.sub(lambda m: f"\\x{ord(m.group()):02x}", text)
