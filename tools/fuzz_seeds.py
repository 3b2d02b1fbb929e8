#!/usr/bin/env python3
"""Writes the seed corpora of fuzz/chemistry_ingest_fuzz, fuzz/chemistry_reaction_fuzz and
fuzz/chemistry_resolve_fuzz.

The first two harnesses read their syntax flags from the first byte of an input (as smiles_reader_fuzz does: bit 0 the skip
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

The old seeds of every corpus are replaced.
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
# Salts, ionic liquids, metal compounds and ions, rings the aromaticity rules read differently, and rings closed
# over a chain bond.
RESOLVE_TEXTS = [
    "[Na+].[Cl-]", "[Na+].OC(=O)[O-]", "[Na+].[Na+].[O-]C([O-])=O", "CC(O)C(=O)[O-].[Na+]", "Cl[Fe](Cl)Cl",
    "O[Al](O)O", "N.N.Cl[Pt]Cl", "C[n+]1ccccc1.[I-]", "[O-][n+]1ccccc1", "Cn1cc[n+](C)c1.[Cl-]",
    "CCCC[n+]1ccn(C)c1.F[B-](F)(F)F", "C[P+](C)(C)C.[Cl-]", "CCCC[N+](CCCC)(CCCC)CCCC.[Br-]",
    "[K+].[O-][Mn](=O)(=O)=O", "[O-][Cr](=O)(=O)[O-].[K+].[K+]", "O=[Re](=O)(=O)[O-]", "[Ti+4]", "[Sn+4]",
    "[Li+].[c-]1ccccc1", "Cn1cc[n+](C)[c-]1", "C[Si-](C)C", "F[Al-3](F)(F)(F)(F)F", "Cl[Mg-2](Cl)(Cl)Cl",
    "CCCC[Sn+](CCCC)CCCC", "[AsH4+]", "[Na+].[Na+].[Na+].[P-3]", "[Fe+4]", "[Fe+2].c1cc[cH-]c1.c1cc[cH-]c1",
    "[Ca+2].CC(=O)[O-].CC(=O)[O-]", "[O-]S(=O)(=O)[O-].[Cu+2]", "CC(=O)[O-].[NH4+]", "OC(=O)C(F)(F)F.CCN(CC)CC",
    "c1ccc2cc3ccnn3c2cc1", "c1ccc2cccc2cc1", "c1ccc2c(c1)-c1cccc3cccc-2c13", "c1ccc2ccccc2c1", "O=[C@@](C)CC",
    "O=C1CC(c2ccccc2)N1", "C[C@H](N)C(=O)O", "F/C=C/F", "O=[N+]([O-])c1ccccc1", "c1cc[nH]c1", "C1=CC=CC=C1",
    "C1C1", "c1c$1",
]
RESOLVE_SAMPLE = {"znp50k.smi": 12, "chembl20_chiral.smi": 12}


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


def resolve_seeds(data):
    texts = list(RESOLVE_TEXTS)
    for name, count in RESOLVE_SAMPLE.items():
        lines = [line for line in (data / "molecules" / name).read_text().splitlines() if line.strip()]
        texts += [line.split()[0] for line in sample(lines, count)]
    # Each text under the four molecule forms (bits 6 and 7), the model and policies (bits 0 to 5) rotating.
    return [bytes([form << 6 | (k * 5 + form * 17) % 64]) + t.encode() for k, t in enumerate(texts) for form in range(4)]


def main():
    data = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT.parent / "shared" / "data"
    write(ROOT / "fuzz" / "corpus" / "chemistry_ingest_fuzz", ingest_seeds(data))
    write(ROOT / "fuzz" / "corpus" / "chemistry_reaction_fuzz", reaction_seeds(data))
    write(ROOT / "fuzz" / "corpus" / "chemistry_resolve_fuzz", resolve_seeds(data))


if __name__ == "__main__":
    main()
