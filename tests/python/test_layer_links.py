"""The link check of tools/check_layers.py (`--links`) on three small layers built here.

`low` declares a class and a function; `high` links `low` and defines its own
function but also a member of `low`'s class; `side` links `low` only but calls
`high`'s function. The check names both faults, and passes the same layers
once they are mended.
"""

import json
import pathlib
import shutil
import subprocess
import sys

import pytest

_ROOT = pathlib.Path(__file__).resolve().parents[2]
_TOOL = _ROOT / "tools" / "check_layers.py"

_LOW_HEADER = """#pragma once
namespace vesk::low {
struct Thing {
  int value = 0;
  int twice() const;
};
int helper(int x);
}  // namespace vesk::low
"""
_LOW_SOURCE = '#include "vesk/low/low.hpp"\nint vesk::low::helper(int x) { return x + 1; }\n'
_HIGH_HEADER = "#pragma once\nnamespace vesk::high {\nint compute(int x);\n}  // namespace vesk::high\n"
_HIGH_SOURCE = """#include "vesk/high/high.hpp"
#include "vesk/low/low.hpp"
int vesk::high::compute(int x) { return vesk::low::helper(x) * 2; }
"""
_MEMBER = '#include "vesk/low/low.hpp"\nint vesk::low::Thing::twice() const { return value * 2; }\n'
_SIDE_SOURCE = """#include "vesk/low/low.hpp"
namespace vesk::high { int compute(int x); }
int side_entry(int x) { return vesk::high::compute(vesk::low::helper(x)); }
"""
_SIDE_CLEAN = '#include "vesk/low/low.hpp"\nint side_entry(int x) { return vesk::low::helper(x); }\n'


def _build(root: pathlib.Path, sources: dict[str, str]) -> pathlib.Path:
    """Writes the three layers under root/src, compiles each into root/build/libvesk_<layer>.a and writes the
    layer declarations beside them; the build folder."""
    files = {
        "src/low/include/vesk/low/low.hpp": _LOW_HEADER,
        "src/high/include/vesk/high/high.hpp": _HIGH_HEADER,
        **sources,
    }
    for rel, text in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    build = root / "build"
    build.mkdir(exist_ok=True)
    includes = ["-I", str(root / "src/low/include"), "-I", str(root / "src/high/include")]
    for layer in ("low", "high", "side"):
        objects = []
        for source in sorted((root / "src" / layer).glob("*.cpp")):
            obj = build / f"{layer}_{source.stem}.o"
            subprocess.run(["g++", "-std=c++20", "-c", *includes, str(source), "-o", str(obj)], check=True)
            objects.append(str(obj))
        archive = build / f"libvesk_{layer}.a"
        archive.unlink(missing_ok=True)
        subprocess.run(["ar", "rcs", str(archive), *objects], check=True)
    layers = [
        {"name": "low", "path": "low", "include": "low", "depends": [], "tests_depend": []},
        {"name": "high", "path": "high", "include": "high", "depends": ["low"], "tests_depend": []},
        {"name": "side", "path": "side", "include": "side", "depends": ["low"], "tests_depend": []},
    ]
    (build / "vesk_layers.json").write_text(json.dumps({"layers": layers}))
    return build


def _check(root: pathlib.Path, build: pathlib.Path):
    return subprocess.run([sys.executable, str(_TOOL), "--links", str(root), str(build)], capture_output=True,
                          text=True)


@pytest.mark.skipif(not all(shutil.which(t) for t in ("g++", "ar", "nm", "c++filt")), reason="needs g++ and binutils")
def test_link_check_names_a_foreign_member_and_an_undeclared_layer(tmp_path):
    build = _build(tmp_path, {
        "src/low/low.cpp": _LOW_SOURCE,
        "src/high/high.cpp": _HIGH_SOURCE,
        "src/high/thing.cpp": _MEMBER,
        "src/side/side.cpp": _SIDE_SOURCE,
    })
    result = _check(tmp_path, build)
    assert result.returncode == 1, result.stdout + result.stderr
    lines = result.stdout.splitlines()
    assert any("layer 'high' defines members of vesk::low::Thing, declared in layer 'low'" in line
               and "vesk::low::Thing::twice() const" in line for line in lines), lines
    assert any("layer 'side' uses 1 symbol(s) of layer 'high', which it does not link" in line
               and "vesk::high::compute(int)" in line for line in lines), lines
    assert len(lines) == 2, lines


@pytest.mark.skipif(not all(shutil.which(t) for t in ("g++", "ar", "nm", "c++filt")), reason="needs g++ and binutils")
def test_link_check_passes_layers_that_keep_to_their_declarations(tmp_path):
    build = _build(tmp_path, {
        "src/low/low.cpp": _LOW_SOURCE,
        "src/low/thing.cpp": _MEMBER,
        "src/high/high.cpp": _HIGH_SOURCE,
        "src/side/side.cpp": _SIDE_CLEAN,
    })
    result = _check(tmp_path, build)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout == ""
