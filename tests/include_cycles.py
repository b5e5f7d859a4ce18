"""The program's units include one another without a circle: in each layer
(modules, models, core) a unit (its .h and .cpp together) never reaches itself
through the headers it includes. A circle is printed and fails.

    include_cycles.py SOURCE_DIR
"""
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'#include "(?:modules|models|core)/([A-Za-z_0-9]+)\.h"')


def units(layer: Path) -> dict[str, set[str]]:
    deps: dict[str, set[str]] = {}
    for f in sorted(layer.glob("*.cpp")) + sorted(layer.glob("*.h")):
        deps.setdefault(f.stem, set()).update(INCLUDE.findall(f.read_text(encoding="utf-8")))
    return {u: {d for d in ds if d in deps and d != u} for u, ds in deps.items()}


def circle(deps: dict[str, set[str]]) -> list[str] | None:
    done: set[str] = set()

    def visit(u: str, path: list[str]) -> list[str] | None:
        for v in sorted(deps[u]):
            if v in path:
                return path[path.index(v):] + [v]
            if v not in done:
                found = visit(v, path + [v])
                if found:
                    return found
        done.add(u)
        return None

    for u in sorted(deps):
        if u not in done:
            found = visit(u, [u])
            if found:
                return found
    return None


def main() -> int:
    root = Path(sys.argv[1])
    failed = 0
    for layer in ("modules", "models", "core"):
        found = circle(units(root / layer))
        if found:
            print(f"{layer}/: the units include one another in a circle: {' -> '.join(found)}")
            failed = 1
    return failed


if __name__ == "__main__":
    sys.exit(main())
