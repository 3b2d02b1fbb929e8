#!/usr/bin/env python3
"""Writes the seed corpus of fuzz/chemistry_ingest_fuzz from the shared molecule sets.

A small spread sample (every k-th line) of each set, the SMILES only, one file
per molecule named by the SHA-1 of its bytes, as libFuzzer names its inputs.

    tools/fuzz_seeds.py [SHARED_DATA_DIR]   (default: ../shared/data beside the checkout)
"""

import hashlib
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
SETS = {"znp50k.smi": 40, "chembl20_chiral.smi": 40, "canon_long.smi": 40, "past_problems.smi": 20}


def main():
    data = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT.parent / "shared" / "data"
    out = ROOT / "fuzz" / "corpus" / "chemistry_ingest_fuzz"
    out.mkdir(parents=True, exist_ok=True)
    written = 0
    for name, count in SETS.items():
        lines = [l for l in (data / "molecules" / name).read_text().splitlines() if l.strip()]
        step = max(1, len(lines) // count)
        for line in lines[::step][:count]:
            smiles = line.split()[0].encode()
            (out / hashlib.sha1(smiles).hexdigest()).write_bytes(smiles)
            written += 1
    print(f"{written} seeds in {out.relative_to(ROOT)}")


if __name__ == "__main__":
    main()
