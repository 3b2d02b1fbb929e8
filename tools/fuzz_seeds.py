#!/usr/bin/env python3
"""Writes the seed corpora of fuzz/chemistry_ingest_fuzz and fuzz/chemistry_reaction_fuzz from the shared sets.

Both harnesses read their syntax flags from the first byte of an input (as smiles_reader_fuzz does: bit 0 the skip
flag for unknown CX tags, bits 1 to 3 the dialect bits), the text after it. A seed is that byte and the text, one
file per seed named by the SHA-1 of its bytes, as libFuzzer names its inputs.

- chemistry_ingest_fuzz: a small spread sample (every k-th line) of each molecule set, the SMILES only, under the
  OpenSMILES flags, and the same sample's first few under the lenient ones; then the texts other tools write that
  the reader has met: dative arrows at an imine nitrogen, at a phosphine and in chelates, an unspecified double bond
  between marked ones, ':' between upper-case atoms.
- chemistry_reaction_fuzz: a spread sample of the atom-mapped patent reactions, each as written (most carry
  agents, which the reading refuses) and with its agents left out (`A>B>C` as `A>>C`); some of the latter followed
  by a line feed and a host: the reactants written again without their atom maps.

    tools/fuzz_seeds.py [SHARED_DATA_DIR]   (default: ../shared/data beside the checkout)

The old seeds of both corpora are replaced.
"""

import hashlib
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
SETS = {"znp50k.smi": 40, "chembl20_chiral.smi": 40, "canon_long.smi": 40, "past_problems.smi": 20}
OPENSMILES, LENIENT = 0x00, 0x06
# Texts other tools write, each read under the flags it needs.
WRITTEN_ELSEWHERE = [
    (LENIENT, "C/C=[N](/C)->[Cu]"),
    (LENIENT, "C/C=[N](->[Cu])/C"),
    (LENIENT, "C/C=[N](<-[Cu])/C"),
    (LENIENT, "CCCCCC1N/[N]2=C/c3ccccc3[O-]->[Cu+2]<-2<-[O]=1"),
    (LENIENT, "C[P@](CC)(c1ccccc1)->[Pd]"),
    (LENIENT, "[Pd]1<-[P@](C)(c2ccccc2)CC[P@@](C)(c2ccccc2)->1"),
    (OPENSMILES, "CC=C(/C=C\\C)/C=C/C"),
    (OPENSMILES, "CC(C)=C\\C(=CC)/C"),
    (OPENSMILES, "F/C(\\F)=C/F"),
    (OPENSMILES, "C:1:C:C:C:C:C1"),
    (OPENSMILES, "C:C"),
    (OPENSMILES, "[CH]1:[CH]:[CH]:[CH]:[CH]:[CH]:1"),
]
REACTIONS = 60


def sample(lines, count):
    step = max(1, len(lines) // count)
    return lines[::step][:count]


def write(out, seeds):
    out.mkdir(parents=True, exist_ok=True)
    for old in out.iterdir():
        old.unlink()
    names = set()
    for data in seeds:
        name = hashlib.sha1(data).hexdigest()
        (out / name).write_bytes(data)
        names.add(name)
    print(f"{len(names)} seeds in {out.relative_to(ROOT)}")


def ingest_seeds(data):
    texts = []
    for name, count in SETS.items():
        lines = [line for line in (data / "molecules" / name).read_text().splitlines() if line.strip()]
        texts += [line.split()[0] for line in sample(lines, count)]
    seeds = [bytes([OPENSMILES]) + t.encode() for t in texts]
    seeds += [bytes([LENIENT]) + t.encode() for t in texts[::10]]
    seeds += [bytes([flags]) + t.encode() for flags, t in WRITTEN_ELSEWHERE]
    return seeds


def reaction_seeds(data):
    lines = [line.split()[1] for line in (data / "molecules" / "uspto1000.rsmi").read_text().splitlines()
             if line.strip()]
    seeds = []
    for k, text in enumerate(sample(lines, REACTIONS)):
        seeds.append(bytes([OPENSMILES]) + text.encode())
        reactants, agents, products = text.split(">")
        if agents:
            seeds.append(bytes([OPENSMILES]) + f"{reactants}>>{products}".encode())
        if k % 3 == 0:
            host = re.sub(r":\d+\]", "]", reactants)
            seeds.append(bytes([OPENSMILES]) + f"{reactants}>>{products}\n{host}".encode())
    return seeds


def main():
    data = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT.parent / "shared" / "data"
    write(ROOT / "fuzz" / "corpus" / "chemistry_ingest_fuzz", ingest_seeds(data))
    write(ROOT / "fuzz" / "corpus" / "chemistry_reaction_fuzz", reaction_seeds(data))


if __name__ == "__main__":
    main()
