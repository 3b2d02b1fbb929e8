"""Compares the fingerprints of two builds molecule by molecule.

    python bench/fingerprint_builds.py BEFORE_TOOL AFTER_TOOL [--data DIR] [FILE ...]

Each tool is a fingerprint_tool binary (bench/native/fingerprint_tool.cpp) of
one build, say one from main and one from a branch. For every line of each
file (default znp50k.smi, chembl20_chiral.smi, canon_long.smi,
chembl_rings.smi, past_problems.smi) both tools print, with `dump`, the 2048
pattern-fingerprint bits and digests of the counted WL (fixpoint and three
rounds), ECFP and Morgan features and of the structural keys of up to four
bonds. The script prints, per file and per fingerprint, how many molecules
agree and the first lines that differ; it exits with 1 when any differs.
"""

import argparse
import pathlib
import subprocess
import sys

COLUMNS = ("pattern", "wl_fixpoint", "wl_3", "ecfp_2", "morgan_2", "structural_4")
DEFAULT_FILES = ("znp50k.smi", "chembl20_chiral.smi", "canon_long.smi", "chembl_rings.smi", "past_problems.smi")


def dump(tool: str, path: pathlib.Path) -> list[list[str]]:
    out = subprocess.run([tool, "dump", str(path)], check=True, capture_output=True, text=True).stdout
    return [line.split(" ") for line in out.splitlines()]


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("before")
    ap.add_argument("after")
    ap.add_argument("files", nargs="*")
    ap.add_argument("--data", type=pathlib.Path,
                    default=pathlib.Path(__file__).resolve().parents[2] / "shared" / "data" / "molecules")
    ap.add_argument("--examples", type=int, default=5)
    args = ap.parse_args(argv)
    differs = False
    for name in args.files or DEFAULT_FILES:
        path = pathlib.Path(name) if pathlib.Path(name).exists() else args.data / name
        before, after = dump(args.before, path), dump(args.after, path)
        if len(before) != len(after):
            print(f"{path.name}: {len(before)} lines against {len(after)}")
            differs = True
            continue
        cells = []
        for c, column in enumerate(COLUMNS):
            lines = [i + 1 for i, (a, b) in enumerate(zip(before, after)) if a[c:c + 1] != b[c:c + 1]]
            differs |= bool(lines)
            cells.append(f"{column} {len(before) - len(lines)}/{len(before)}"
                         + (f" (differ at lines {lines[:args.examples]})" if lines else ""))
        print(f"{path.name}: " + ", ".join(cells))
    return 1 if differs else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
