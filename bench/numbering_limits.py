"""Calls whose cost may follow the numbering: time and outcome in random numberings.

    PYTHONPATH=build/python python bench/numbering_limits.py [--only SUBSTRING] [--timeout SECONDS] [--jobs N]

Each row runs in a fresh process (the child of bounded_work.py): the inputs are
built outside the clock, then one call is timed, printing its time, its peak
memory above the state after setup (MB), the process's whole peak (MB) and its
outcome (what the call returned, or the class and message of the error it
raised).

Row groups:
- chain: a chain of n carbons (100 to 10^4) numbered at random, matched
  against itself with every matcher;
- shapes: polymers, ladders, graphene ribbons and flakes and carbon nanotubes
  of about 10^4 atoms, each numbered at random, matched against itself with
  every matcher (the shapes have few self-matches, so a list never reaches the
  match limit: every end at the search budget is the search's own);
- canon: the canonical form of random regular graphs of bare carbons (degree 3
  to 6, 250 to 4,000 atoms), numbered at random; of plain rings of carbons
  read from SMILES (40,000 to 80,000 atoms), as written and in ten random
  numberings (seeds 1 to 10), and for 50,000 and 60,000 how many of 40
  numberings get a form;
- clar: parallelograms of n x n fused hexagons (n from 6 to 24) read as
  aromatic SMILES with open charges and hydrogens, numbered at random (seeds 1
  to 3), resolved under atom typing and the Clar rule with
  `aromatic_valence_failure=Keep`: the outcome (the sextet system's size, or
  the report past a budget of the rule), and for 20 x 20 and 21 x 21, on each
  side of the budget, how many of 30 numberings get the sextets; an acene of
  400 rings likewise;
- charges: the skeleton of sodium acetate (bare atoms and bonds) repeated 250
  to 8,192 times, numbered at random, resolved under atom typing with
  MostSaturated: the outcome (the charged atoms and the net charge, or the
  report past the budget of the choice of charges; tests/python/test_readme.py
  checks that 2,000 copies come back as the salt).

A shape is renumbered through its text form: the atoms and bonds shuffled,
each bond's ends in a random order.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import random
import re
import sys

from bounded_work import IMPORTS, hexagons, renumber_along, run_row, tube_graph
from budget_families import rolled_tube

MATCHERS = ("Vf2Rdkit()", "Vf2()", "Ri()", "ArcMatch(3)", "Ullmann()", "RayKirsch()")

# The child's setup: `renumbered(text, seed)` shuffles a molecule's text form.
RENUMBER = r'''
import random, re
def renumbered(text, seed):
    rng = random.Random(seed)
    atoms = re.search(r':atoms \[(.*?)\]( :bonds|\})', text).group(1)
    atoms = re.findall(r'"[^"]*"', atoms)
    bonds = re.findall(r'\[(\d+) (\d+) ("[^"]*"|:[a-z-]+)\]', text.split(":bonds", 1)[1]) if ":bonds" in text else []
    assert ":aromatic-systems" not in text and ":stereo" not in text, "plain atoms and bonds only"
    perm = list(range(len(atoms)))
    rng.shuffle(perm)
    new_atoms = [None] * len(atoms)
    for i, a in enumerate(atoms):
        new_atoms[perm[i]] = a
    out = []
    for a, b, form in bonds:
        ends = [perm[int(a)], perm[int(b)]]
        if rng.random() < 0.5:
            ends.reverse()
        out.append(f"[{ends[0]} {ends[1]} {form}]")
    rng.shuffle(out)
    return "{:atoms [" + " ".join(new_atoms) + "] :bonds [" + " ".join(out) + "]}"
'''

# How many of the molecules `ms` get a canonical form; the others end at the search budget.
FORMS = r'''
def forms(ms):
    got = 0
    for m in ms:
        try:
            m.canonicalize()
            got += 1
        except InvalidStructureError:
            pass
    return got
'''


def regular_graph(count: int, degree: int, seed: int) -> tuple[int, list[tuple[int, int]]]:
    """A random simple graph with every atom of `degree` bonds: a random pairing of bond ends, its loops and repeated
    bonds switched away against random other bonds."""
    rng = random.Random(seed)
    ends = [a for a in range(count) for _ in range(degree)]
    rng.shuffle(ends)
    bonds = [(ends[k], ends[k + 1]) for k in range(0, len(ends), 2)]
    while True:
        seen, bad = set(), []
        for k, (a, b) in enumerate(bonds):
            key = (min(a, b), max(a, b))
            if a == b or key in seen:
                bad.append(k)
            seen.add(key)
        if not bad:
            return count, bonds
        for k in bad:
            j = rng.randrange(len(bonds))
            (a, b), (c, d) = bonds[k], bonds[j]
            bonds[k], bonds[j] = (a, c), (b, d)


def document(graph: tuple[int, list[tuple[int, int]]]) -> str:
    count, bonds = graph
    return ("{:atoms [" + " ".join(['"C"'] * count) + "] :bonds ["
            + " ".join(f'[{a} {b} "1"]' for a, b in bonds) + "]}")


def ladder(rungs: int) -> tuple[int, list[tuple[int, int]]]:
    return renumber_along(2 * rungs, [(2 * i, 2 * i + 1) for i in range(rungs)]
                           + [(2 * i + s, 2 * i + 2 + s) for i in range(rungs - 1) for s in (0, 1)])


def repeat(unit: str, atoms: int, end: str = "") -> str:
    per = sum(1 for c in re.sub(r"\[[^\]]*\]", "X", unit) if c.isalpha() and c.isupper()) or 1
    return unit * (atoms // per) + end


def shapes() -> list[tuple[str, str]]:
    """(name, an expression giving its text form) of about 10^4 atoms each, none with rings that flip or alike arms
    beyond a few: polymers from SMILES, the other shapes as documents of bare carbons ("C", every field but the
    element open)."""
    out = [
        ("chain", "C" * 10_000),
        ("poly(vinyl alcohol)", repeat("CC(O)", 10_000)),
        ("polyglycine", repeat("NCC(=O)", 10_000, "O")),
        ("poly(ethylene glycol)", repeat("OCC", 10_000, "O")),
        ("polypropylene", repeat("CC(C)", 10_000)),
        ("poly(vinyl chloride)", repeat("CC(Cl)", 10_000)),
        ("polyacrylonitrile", repeat("CC(C#N)", 10_000)),
        ("nylon 6", repeat("NCCCCCC(=O)", 10_000, "O")),
        ("polyisoprene", repeat("CC(C)=CC", 10_000)),
        ("poly(lactic acid)", repeat("OC(C)C(=O)", 10_000, "O")),
        ("polyalanine", repeat("NC(C)C(=O)", 10_000, "O")),
        ("polybutadiene", repeat("CC=CC", 10_000)),
        ("polyoxymethylene", repeat("CO", 10_000)),
        ("poly(methyl methacrylate)", repeat("CC(C)(C(=O)OC)", 10_000)),
        ("poly(vinyl acetate)", repeat("CC(OC(C)=O)", 10_000)),
    ]
    graphs = [
        ("four-ring ladder", ladder(5_000)),
        ("acene", hexagons(1, 2_500)),
        ("ribbon, 2 wide", hexagons(2, 1_666)),
        ("ribbon, 4 wide", hexagons(4, 1_000)),
        ("graphene flake 70 x 70", hexagons(70, 70)),
    ]
    for n in range(3, 9):
        graphs.append((f"({n},{n}) armchair tube", tube_graph(n, 10_000 // (4 * n))))
    for n in range(4, 9):
        graphs.append((f"({n},0) zigzag tube", rolled_tube(n, 0, 10_000)))
    for n, m in ((4, 2), (5, 3), (6, 1)):
        graphs.append((f"({n},{m}) chiral tube", rolled_tube(n, m, 10_000)))
    # Documents of bare carbons: the flake's frontier holds more ring bonds than SMILES ring labels number.
    return [(name, f"Molecule.from_smiles({smiles!r}).render()") for name, smiles in out] + [
        (name, repr(document(g))) for name, g in graphs]


def self_match(text: str, matcher: str, seed: int) -> tuple[str, str]:
    setup = (IMPORTS + RENUMBER + "from vesk import SubgraphIsomorphismAlgorithm as SIA\n"
             f"m = Molecule.parse(renumbered({text}, {seed}))\n"
             f"config = SubstructureSearchConfig(subgraph_isomorphism_algorithm=SIA.{matcher})\n")
    return setup, "len(m.substructure_matches(m, config=config))"


CLAR_SETUP = r'''
d = ChemistryModel.default()
clar = AromaticityModel(scope=d.aromaticity.scope, rule=AromaticityRule.Clar(), tie_break=d.aromaticity.tie_break)
model = ChemistryModel(connectivity=d.connectivity, valence=d.valence, aromaticity=clar, stereo=d.stereo)
keep = ResolveConfig(aromaticity=AromaticityResolveConfig(aromatic_valence_failure=AromaticityFailurePolicy.Keep),
                     stereo=StereoResolveConfig())
def outcome(s):
    if isinstance(s, Solution.Determined):
        return "Determined, sextets of " + str([len(x.atom_ids) for x in s.molecule.aromatic_systems]) + " atoms"
    return type(s).__name__ + ": " + sorted({why for _, why in s.report.left_open})[0]
'''

CHARGES_SETUP = r'''
d = ChemistryModel.default()
model = ChemistryModel(connectivity=d.connectivity, aromaticity=d.aromaticity, stereo=d.stereo,
                       valence=ValenceModel(candidates=d.valence.candidates, tie_break=ValenceTieBreak.MostSaturated))
def outcome(s):
    if isinstance(s, Solution.Determined):
        charges = [a.charge.as_lit() for a in s.molecule.atoms]
        return f"Determined, {sum(q != 0 for q in charges)} charged atoms, net charge {sum(charges)}"
    return type(s).__name__ + ": " + sorted({why for _, why in s.report.left_open})[0]
'''


def acetates(copies: int) -> str:
    """The skeleton of sodium acetate, `copies` times, as a document: bare atoms, single and double bonds."""
    atoms = ['"C" "C" "O" "O" "Na"'] * copies
    bonds = [f'[{5 * k} {5 * k + 1} "1"] [{5 * k + 1} {5 * k + 2} "2"] [{5 * k + 1} {5 * k + 3} "1"]'
             for k in range(copies)]
    return "{:atoms [" + " ".join(atoms) + "] :bonds [" + " ".join(bonds) + "]}"


def rows() -> list[tuple[str, str, str, str]]:
    out = []
    for n in (100, 200, 300, 1_000, 10_000):
        for matcher in MATCHERS:
            out.append(("chain", f"{n} carbons {matcher}",
                        *self_match(f"Molecule.from_smiles({'C' * n!r}).render()", matcher, 1)))
    for name, text in shapes():
        for matcher in MATCHERS:
            out.append(("shapes", f"{name} {matcher}", *self_match(text, matcher, 1)))
    for degree in (3, 4, 5, 6):
        for count in (250, 500, 1_000, 2_000, 4_000):
            g = regular_graph(count, degree, 11)
            setup = IMPORTS + RENUMBER + f"m = Molecule.parse(renumbered({document(g)!r}, 1))\n"
            out.append(("canon", f"{degree}-regular {count}", setup, "len(m.canonicalize().atoms)"))
    for count in (40_000, 50_000, 60_000, 70_000, 80_000):
        ring = f"Molecule.from_smiles('C1' + 'C' * {count - 2} + 'C1')"
        out.append(("canon", f"plain ring {count}, as written", IMPORTS + f"m = {ring}\n",
                    "len(m.canonicalize().atoms)"))
        for seed in range(1, 11):
            setup = IMPORTS + RENUMBER + f"m = Molecule.parse(renumbered({ring}.render(), {seed}))\n"
            out.append(("canon", f"plain ring {count}, seed {seed}", setup, "len(m.canonicalize().atoms)"))
        if count in (50_000, 60_000):
            # Where every numbering tried gets a form, and past it: how many of 40 numberings get one.
            setup = (IMPORTS + RENUMBER + FORMS + f"text = {ring}.render()\n"
                     "ms = [Molecule.parse(renumbered(text, seed)) for seed in range(1, 41)]\n")
            out.append(("canon", f"plain ring {count}, 40 numberings", setup, "forms(ms)"))
    from bounded_work import graph_smiles

    for n in (6, 8, 12, 16, 20, 21, 24):
        # Lifted, not read: the SMILES's charges and hydrogens stay open, as in a drawing.
        flake = f"Molecule.parse(lift_smiles({graph_smiles(*hexagons(n, n), 'c')!r}).render()).render()"
        for seed in (1, 2, 3):
            setup = (IMPORTS + RENUMBER + CLAR_SETUP + "from _vesk_native_testing import lift_smiles\n"
                     + f"m = Molecule.parse(renumbered({flake}, {seed}))\n")
            out.append(("clar", f"{n} x {n} hexagons, seed {seed}", setup,
                        "outcome(m.resolve(chemistry_model=model, resolve_config=keep))"))
        if n in (20, 21):
            # On each side of the budget: how many of 30 numberings get the sextets (all or none).
            setup = (IMPORTS + RENUMBER + CLAR_SETUP + "from _vesk_native_testing import lift_smiles\n"
                     + f"text = {flake}\nms = [Molecule.parse(renumbered(text, seed)) for seed in range(1, 31)]\n")
            out.append(("clar", f"{n} x {n} hexagons, 30 numberings", setup,
                        "sum(isinstance(m.resolve(chemistry_model=model, resolve_config=keep), Solution.Determined)"
                        " for m in ms)"))
    acene = f"Molecule.parse(lift_smiles({graph_smiles(*hexagons(1, 400), 'c')!r}).render()).render()"
    for seed in (1, 2, 3):
        setup = (IMPORTS + RENUMBER + CLAR_SETUP + "from _vesk_native_testing import lift_smiles\n"
                 + f"m = Molecule.parse(renumbered({acene}, {seed}))\n")
        out.append(("clar", f"acene of 400 rings, seed {seed}", setup,
                    "outcome(m.resolve(chemistry_model=model, resolve_config=keep))"))
    for copies in (250, 500, 1_000, 2_000, 4_000, 8_191, 8_192):
        setup = IMPORTS + RENUMBER + CHARGES_SETUP + f"m = Molecule.parse(renumbered({acetates(copies)!r}, 1))\n"
        out.append(("charges", f"sodium acetate x {copies}", setup, "outcome(m.resolve(chemistry_model=model))"))
    return out


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--only", default="", help="run only rows whose group or name holds this text")
    ap.add_argument("--timeout", type=float, default=120.0)
    ap.add_argument("--jobs", type=int, default=1, help="rows run at once (times grow under load)")
    args = ap.parse_args(argv)
    chosen = [r for r in rows() if args.only in r[0] or args.only in r[1]]
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = [pool.submit(run_row, setup, call, args.timeout) for _, _, setup, call in chosen]
        for (group, name, _, _), future in zip(chosen, futures):
            got = future.result()
            if isinstance(got, str):
                print(f"{group:<7} {name:<44} {got}", flush=True)
                continue
            print(f"{group:<7} {name:<44} {got['time']:7.3f} s {got['mb']:7.1f} MB  {got['outcome']}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
