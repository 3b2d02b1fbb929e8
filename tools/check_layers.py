"""Checks that no layer includes the headers of a layer above it.

The build already refuses such includes (a layer's include path holds only the
layers it links); this check names the offending line directly, and also covers
tests and relative includes.
"""

import pathlib
import re
import sys

# Each layer and the layers it may include (besides itself), transitively.
ALLOWED = {
    "base": set(),
    "graph": {"base"},
    "chem": {"base", "graph"},
    "ir": {"base", "graph", "chem"},
    "edn": {"base"},
    "notation": {"base", "graph", "chem", "ir", "edn"},
    "smiles": {"base", "graph", "chem", "ir", "edn", "notation"},
    "chemistry": {"base", "graph", "chem", "ir", "edn", "notation", "smiles"},
    "py": {"base", "graph", "chem", "ir", "edn", "notation", "smiles", "chemistry"},
}
FOLDER_LAYER = {"python": "py"}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]vesk/([a-z_]+)/')


def main(root: pathlib.Path) -> int:
    bad = []
    for top in ("src", "tests"):
        for folder in sorted((root / top).iterdir()):
            if not folder.is_dir():
                continue
            layer = FOLDER_LAYER.get(folder.name, folder.name)
            if layer not in ALLOWED:
                continue
            for path in sorted(folder.rglob("*")):
                if path.suffix not in {".hpp", ".cpp", ".h", ".inc"}:
                    continue
                for no, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                    m = INCLUDE.match(line)
                    if m and m.group(1) != layer and m.group(1) not in ALLOWED[layer]:
                        bad.append(f"{path.relative_to(root)}:{no}: layer '{layer}' includes '{m.group(1)}'")
    for b in bad:
        print(b)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[1]))
