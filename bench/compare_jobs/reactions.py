"""Reaction jobs: the amide coupling, natively and from Python, and reading reaction SMILES.

The "reaction" job applies an amide coupling (carboxylic acid plus amine, the
hydroxyl O leaving) to reactant pairs picked from the molecule file: vesk's
react_all in the native reaction_tool against RDKit's RunReactants, pair by
pair. The product sets of every pair are compared as canonical SMILES (RDKit
rebuilds vesk's products) before anything is timed. The "reaction_py" job does
the same coupling through the Python module (Molecule.react_all per pair, every
product set drawn) against RunReactants, and runs the native tool on the same
pairs, printing both ratios to RDKit; the numbers of product sets are reported,
not required to agree, since the matching semantics differ.

The reaction_smiles job times Reaction.from_reaction_smiles over the reaction
texts of uspto1000.rsmi (the part after the tab, agents dropped) against
RDKit's ReactionFromSmarts(text, useSmiles=True) followed by SanitizeRxn on the
same texts; refused texts are counted on both sides.
"""

from __future__ import annotations

import atexit
import os
import pathlib
import tempfile
import time

from harness import best_time, native_executable, tool_fields


def _amide_pairs(smiles: list[str]):
    """The reactant pairs and RDKit template of the amide coupling jobs (see
    run_reaction): up to 100 acids times up to 60 amines, stereo dropped."""
    from rdkit import Chem, RDLogger
    from rdkit.Chem import AllChem

    RDLogger.DisableLog("rdApp.*")
    acid_q = Chem.MolFromSmarts("[CX3](=O)[OX2H1]")
    ester_or_acid_q = Chem.MolFromSmarts("[#6](=O)[O;D1]")
    amine_q = Chem.MolFromSmarts("[NX3;!H0;!a;!$(N[#6]=[#7,#8,#16])]")
    acids, amines = [], []
    for s in smiles:
        m = Chem.MolFromSmiles(s)
        if m is None or len(Chem.GetMolFrags(m)) != 1 or m.GetNumAtoms() > 40:
            continue
        if any(a.GetFormalCharge() or a.GetIsotope() for a in m.GetAtoms()):
            continue
        Chem.RemoveStereochemistry(m)
        nitrogens = sum(a.GetAtomicNum() == 7 for a in m.GetAtoms())
        if nitrogens == 0 and len(m.GetSubstructMatches(acid_q)) == 1 and len(acids) < 100:
            acids.append(m)
        elif (nitrogens == 1 and len(m.GetSubstructMatches(amine_q)) == 1
              and not m.HasSubstructMatch(ester_or_acid_q) and len(amines) < 60):
            amines.append(m)
    pairs = [(a, b) for a in acids for b in amines]
    rxn = AllChem.ReactionFromSmarts("[C:1](=[O:2])[O;D1].[N;!H0:4]>>[C:1](=[O:2])[N:4]")

    return acids, amines, pairs, rxn


def run_reaction(smiles: list[str], repeat: int) -> int:
    """Amide coupling over reactant pairs: vesk's react_all (native
    reaction_tool) against RDKit's RunReactants with the template
    [C:1](=[O:2])[O;D1].[N;!H0:4]>>[C:1](=[O:2])[N:4]. Acids have one
    C(=O)[OH] group and no nitrogen; amines one nitrogen, an NH or NH2 that is
    not aromatic and not an amide, and no acid group, so that vesk's pattern
    (C(=O)O and N over the two reactants laid side by side) meets the same
    atoms as RDKit's templates, one reactant each. Stereo marks are dropped on
    both sides. Product sets are compared per pair as canonical SMILES, then
    both are timed; RDKit's products are not sanitised in the timing."""
    from rdkit import Chem

    tool = native_executable("reaction_tool")
    acids, amines, pairs, rxn = _amide_pairs(smiles)

    def canonical(m) -> str | None:
        try:
            Chem.SanitizeMol(m)
        except Exception:  # noqa: BLE001 - an unsanitisable product is reported, not fatal
            return None
        return Chem.MolToSmiles(m)

    rdkit_sets = []
    for a, b in pairs:
        rdkit_sets.append(sorted(str(canonical(Chem.Mol(p[0]))) for p in rxn.RunReactants((a, b))))

    def rdkit_run():
        t0 = time.perf_counter()
        for a, b in pairs:
            rxn.RunReactants((a, b))
        return time.perf_counter() - t0

    t_rdkit = best_time(rdkit_run, repeat)
    if tool is None:
        print(f"{'reaction':<10} {len(pairs):>7} {'—':>10} {t_rdkit:>10.3f} {'skipped':>8}  (reaction_tool not built)")
        return 0

    def kekule(m) -> str:
        k = Chem.Mol(m)
        Chem.Kekulize(k, clearAromaticFlags=True)
        return Chem.MolToSmiles(k, kekuleSmiles=True)

    fd, pairs_name = tempfile.mkstemp(suffix=".pairs")
    atexit.register(os.unlink, pairs_name)
    with os.fdopen(fd, "w") as f:
        f.write("\n".join(f"{kekule(a)} {kekule(b)}" for a, b in pairs) + "\n")
    fd, products_name = tempfile.mkstemp(suffix=".products")
    os.close(fd)
    atexit.register(os.unlink, products_name)
    fields = tool_fields(str(tool), pairs_name, str(repeat), products_name)

    vesk_sets: list[list[str]] = [[] for _ in pairs]
    with open(products_name) as f:
        for line in f:
            w = [int(x) for x in line.split()]
            i, n, nb = w[0], w[1], w[2]
            rw = Chem.RWMol()
            for k in range(n):
                z, charge, h = w[3 + 3 * k: 6 + 3 * k]
                atom = Chem.Atom(z)
                atom.SetFormalCharge(charge)
                if h >= 0:
                    atom.SetNumExplicitHs(h)
                    atom.SetNoImplicit(True)
                rw.AddAtom(atom)
            base = 3 + 3 * n
            orders = {1: Chem.BondType.SINGLE, 2: Chem.BondType.DOUBLE, 3: Chem.BondType.TRIPLE}
            for k in range(nb):
                a, b, order = w[base + 3 * k: base + 3 * k + 3]
                rw.AddBond(a, b, orders.get(order, Chem.BondType.SINGLE))
            vesk_sets[i].append(str(canonical(rw.GetMol())))
    vesk_sets = [sorted(v) for v in vesk_sets]
    agree = sum(v == r for v, r in zip(vesk_sets, rdkit_sets))
    t_vesk = float(fields["seconds"])
    print(f"{'reaction':<10} {len(pairs):>7} {t_vesk:>10.3f} {t_rdkit:>10.3f} {t_vesk / t_rdkit:>8.2f}")
    print(f"{'':<10} {len(acids)} acids x {len(amines)} amines; products vesk {fields['products']}, rdkit "
          f"{sum(len(r) for r in rdkit_sets)}; product sets agree on {agree}/{len(pairs)} pairs; "
          f"vesk errors {fields['errors']}, read failures {fields['read_failures']}")
    for (a, b), v, r in zip(pairs, vesk_sets, rdkit_sets):
        if v != r:
            print(f"{'':<10} differs: {Chem.MolToSmiles(a)} + {Chem.MolToSmiles(b)}: vesk {v}, rdkit {r}")
            break
    return 0 if agree == len(pairs) else 1


def run_reaction_py(smiles: list[str], repeat: int) -> int:
    """The amide coupling of the "reaction" job through the Python module:
    Molecule.react_all over each pair, every product set drawn (products
    split into components), against RDKit's RunReactants on the same pairs,
    beside the native reaction_tool on the same pairs. Both ratios are
    printed; the matching semantics of the two toolkits differ (vesk's pattern
    spans both reactants laid side by side, RDKit's templates take one
    reactant each), so the number of product sets is reported, not required
    to agree."""
    from rdkit import Chem

    from vesk._native import (AtomDelta, AtomForm, BondDelta, BondForm, Delta, Deltas, Element, Molecule,
                              NumForm, Reaction)

    acids, amines, pairs, rxn = _amide_pairs(smiles)

    def kekule(m) -> str:
        k = Chem.Mol(m)
        Chem.Kekulize(k, clearAromaticFlags=True)
        return Chem.MolToSmiles(k, kekuleSmiles=True)

    def vesk_of(m):
        try:
            return Molecule.from_smiles(kekule(m))
        except Exception:  # noqa: BLE001 - a molecule vesk refuses leaves its pairs out on both sides
            return None

    # C0(=O1)O2 + N3 -> C0(=O1)N3, as the native tool builds it.
    def atom(symbol):
        return AtomForm(Element(symbol))

    def bond(order):
        return BondForm(NumForm.Lit(order))

    lhs = Molecule.from_entries([atom("C"), atom("O"), atom("O"), atom("N")],
                                bonds=[(0, 1, bond(2)), (0, 2, bond(1))])
    reaction = Reaction(lhs, Deltas([Delta.Bond(BondDelta.Remove(1, (0, 2), bond(1))),
                                     Delta.Atom(AtomDelta.Remove(2, atom("O"))),
                                     Delta.Bond(BondDelta.Add(2, (0, 3), bond(1)))]))
    vesk_acids = {id(a): vesk_of(a) for a in acids}
    vesk_amines = {id(b): vesk_of(b) for b in amines}
    kept = [(a, b) for a, b in pairs if vesk_acids[id(a)] is not None and vesk_amines[id(b)] is not None]
    vesk_pairs = [[vesk_acids[id(a)], vesk_amines[id(b)]] for a, b in kept]

    def vesk_run():
        return [len(list(Molecule.react_all(p, reaction))) for p in vesk_pairs]

    def rdkit_run():
        return [len(rxn.RunReactants((a, b))) for a, b in kept]

    v_counts, r_counts = vesk_run(), rdkit_run()
    t_vesk = best_time(vesk_run, repeat)
    t_rdkit = best_time(rdkit_run, repeat)
    print(f"{'reaction_py':<12} {len(kept):>7} {t_vesk:>10.3f} {t_rdkit:>10.3f} {t_vesk / t_rdkit:>8.2f}")
    print(f"{'':<12} {len(acids)} acids x {len(amines)} amines, {len(kept)} pairs read by both; product sets "
          f"vesk {sum(v_counts)}, rdkit {sum(r_counts)}; counts agree on "
          f"{sum(v == r for v, r in zip(v_counts, r_counts))}/{len(kept)} pairs")
    tool = native_executable("reaction_tool")
    if tool is None:
        print(f"{'':<12} native reaction_tool not built: the native ratio is skipped")
        return 0
    fd, pairs_name = tempfile.mkstemp(suffix=".pairs")
    atexit.register(os.unlink, pairs_name)
    with os.fdopen(fd, "w") as f:
        f.write("\n".join(f"{kekule(a)} {kekule(b)}" for a, b in kept) + "\n")
    fd, products_name = tempfile.mkstemp(suffix=".products")
    os.close(fd)
    atexit.register(os.unlink, products_name)
    fields = tool_fields(str(tool), pairs_name, str(repeat), products_name)
    t_native = float(fields["seconds"])
    print(f"{'reaction':<12} {len(kept):>7} {t_native:>10.3f} {t_rdkit:>10.3f} {t_native / t_rdkit:>8.2f}")
    print(f"{'':<12} ratios to RDKit: Python {t_vesk / t_rdkit:.2f}, native {t_native / t_rdkit:.2f}; "
          f"Python over native {t_vesk / t_native:.2f}")
    return 0


def _without_agents(text: str) -> str:
    """The reaction SMILES with its agent part emptied ("a>b>c" -> "a>>c")."""
    first = text.index(">")
    second = text.index(">", first + 1)
    return text[: first + 1] + text[second:]


def read_reaction_smiles(path: pathlib.Path, limit: int) -> list[str]:
    """The reaction texts of an .rsmi file (the part after the tab), agents dropped."""
    out = []
    with path.open() as f:
        for line in f:
            line = line.rstrip("\n")
            if line:
                out.append(_without_agents(line[line.find("\t") + 1:]))
            if len(out) >= limit:
                break
    return out


def run_reaction_smiles(repeat: int, args) -> int:
    """Reaction SMILES ingest: vesk reads each text, lifts and resolves both
    sides and joins them under the atom map (Reaction.from_reaction_smiles);
    RDKit reads the same text as a reaction (ReactionFromSmarts with
    useSmiles=True) and sanitises it (SanitizeRxn). Every outcome is counted:
    a refused text is caught and the loop goes on on both sides."""
    from rdkit import RDLogger
    from rdkit.Chem import AllChem

    from vesk._native import Reaction

    RDLogger.DisableLog("rdApp.*")
    texts = read_reaction_smiles(args.data / "uspto1000.rsmi", args.limit)
    from_reaction_smiles = Reaction.from_reaction_smiles

    def vesk_run():
        failures = 0
        for t in texts:
            try:
                from_reaction_smiles(t)
            except Exception:  # noqa: BLE001 - a refused text is an outcome; the time still counts
                failures += 1
        vesk_run.failures = failures

    def rdkit_run():
        failures = 0
        for t in texts:
            try:
                rxn = AllChem.ReactionFromSmarts(t, useSmiles=True)
                AllChem.SanitizeRxn(rxn)
            except Exception:  # noqa: BLE001 - as above
                failures += 1
        rdkit_run.failures = failures

    t_vesk = best_time(vesk_run, repeat)
    t_rdkit = best_time(rdkit_run, repeat)
    print(f"{'rxn_smiles':<10} {len(texts):>7} {t_vesk:>10.3f} {t_rdkit:>10.3f} {t_vesk / t_rdkit:>8.2f}   "
          f"failures vesk {vesk_run.failures}, rdkit {rdkit_run.failures}; per reaction "
          f"{t_vesk / len(texts) * 1e6:.0f} us against {t_rdkit / len(texts) * 1e6:.0f} us")
    return 0
