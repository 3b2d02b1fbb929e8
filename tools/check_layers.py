"""Checks that no layer includes the headers of a layer it does not link.

The build already refuses such includes (a layer's include path holds only the
layers it links); this check names the offending line directly, and also covers
tests and relative includes.

The layers and their dependencies come from the one declaration in
CMakeLists.txt (`vesk_layer(...)`), which CMake writes to
<build>/vesk_layers.json:

    check_layers.py [ROOT [LAYERS_JSON]]     (default: ROOT/build/vesk_layers.json)
"""

import json
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]vesk/([a-z_/]+)/')
SUFFIXES = {".hpp", ".cpp", ".h", ".c", ".inc"}


def closure(start, layers):
    """The layers reachable from `start` through their dependencies."""
    seen, stack = set(), list(start)
    while stack:
        dep = stack.pop()
        if dep in seen or dep not in layers:
            continue
        seen.add(dep)
        stack.extend(layers[dep]["depends"])
    return seen


def load(path: pathlib.Path):
    """Returns the layers by name and, per layer, the names its sources and its tests may include
    (the transitive closure of its dependencies; for tests also of the targets its tests depend on)."""
    layers = {entry["name"]: entry for entry in json.loads(path.read_text())["layers"]}
    allowed, allowed_in_tests = {}, {}
    for name in layers:
        allowed[name] = closure(layers[name]["depends"], layers)
        allowed_in_tests[name] = allowed[name] | closure(layers[name].get("tests_depend", []), layers)
    return layers, {"src": allowed, "tests": allowed_in_tests}


def owner(rel: pathlib.PurePosixPath, layers) -> str | None:
    """The layer whose folder holds rel (a path under src/ or tests/), the deepest one."""
    best, depth = None, -1
    for name, entry in layers.items():
        parts = pathlib.PurePosixPath(entry["path"]).parts
        if rel.parts[: len(parts)] == parts and len(parts) > depth:
            best, depth = name, len(parts)
    return best


def included_layer(prefix: str, by_include) -> str | None:
    """The layer whose header folder vesk/<...>/ is the longest prefix of the include."""
    parts = prefix.split("/")
    for n in range(len(parts), 0, -1):
        name = by_include.get("/".join(parts[:n]))
        if name is not None:
            return name
    return None


def main(root: pathlib.Path, declared: pathlib.Path) -> int:
    if not declared.is_file():
        print(f"check_layers: {declared} not found (configure with CMake first)")
        return 2
    layers, allowed = load(declared)
    by_include = {entry["include"]: name for name, entry in layers.items()}
    bad = []
    for top in ("src", "tests"):
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in SUFFIXES or not path.is_file():
                continue
            layer = owner(pathlib.PurePosixPath(path.relative_to(root / top).as_posix()), layers)
            if layer is None:
                continue
            for no, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = included_layer(m.group(1), by_include)
                if target is not None and target != layer and target not in allowed[top][layer]:
                    bad.append(f"{path.relative_to(root)}:{no}: layer '{layer}' includes '{target}'")
    for b in bad:
        print(b)
    return 1 if bad else 0


if __name__ == "__main__":
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[1]
    declared = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else root / "build" / "vesk_layers.json"
    sys.exit(main(root, declared))
