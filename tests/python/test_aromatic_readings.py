"""Aromatic readings that are molecules.

A reading of a ring system drawn with `"1#a"` bonds is a candidate only when each of its aromatic systems, merged ones
included, pairs its one-electron atoms up by double bonds along the system's bonds; the charges of the open atoms rank
before the electron count (the net charge nearest zero first; under MostSaturated then the smallest charges, on
heteroatoms first); writing `#c0` on a neutral system changes no answer; aromatic marks no system holds beside an open
atom elsewhere leave the text open; and every ring component past a budget is named, in any writing and numbering.

Each row is a system drawn from RDKit's reading of its SMILES (its aromatic bonds `"1#a"`, its other bonds by order):
`i` charges written, hydrogens open on ring N, O, S, P; `ii` charges written, every hydrogen open; `iv` charges and
hydrogens open. It is resolved in its written numbering and in three random ones.
"""

import math
import random

import pytest

from vesk import (
    AromaticityFailurePolicy,
    AromaticityModel,
    AromaticityResolveConfig,
    AromaticityRule,
    AromaticityTieBreak,
    ChemistryModel,
    ContradictionError,
    Molecule,
    ResolveConfig,
    Solution,
    StereoResolveConfig,
    UnderdeterminedError,
    ValenceModel,
    ValenceTieBreak,
)

D = ChemistryModel.default()
MS = ChemistryModel(connectivity=D.connectivity, aromaticity=D.aromaticity, stereo=D.stereo,
                    valence=ValenceModel(candidates=D.valence.candidates, tie_break=ValenceTieBreak.MostSaturated))
NUMBERINGS = 4


def tag(q):
    return {0: "0", 1: "+", -1: "-"}.get(q, f"{q:+d}")


def drawing(smiles, setting, numbering=0):
    """The document of RDKit's reading of `smiles` in `setting`, its atoms renumbered at random unless numbering 0."""
    chem = pytest.importorskip("rdkit.Chem")
    mol = chem.MolFromSmiles(smiles)
    kekule = chem.Mol(mol)
    chem.Kekulize(kekule, clearAromaticFlags=True)
    ring = mol.GetRingInfo()
    n = mol.GetNumAtoms()
    place = list(range(n))
    if numbering:
        random.Random(numbering).shuffle(place)
    atoms = [None] * n
    for a in mol.GetAtoms():
        text = a.GetSymbol()
        if setting != "iv":
            text += "#c" + tag(a.GetFormalCharge())
        ring_heteroatom = ring.NumAtomRings(a.GetIdx()) > 0 and a.GetSymbol() in ("N", "O", "S", "P")
        if setting == "i" and not ring_heteroatom:
            text += f"#h{a.GetTotalNumHs()}"
        atoms[place[a.GetIdx()]] = f'"{text}"'
    bonds = []
    for b, k in zip(mol.GetBonds(), kekule.GetBonds()):
        order = "1#a" if b.GetIsAromatic() else str(int(k.GetBondTypeAsDouble()))
        bonds.append(f'[{place[b.GetBeginAtomIdx()]} {place[b.GetEndAtomIdx()]} "{order}"]')
    return "{:atoms [" + " ".join(atoms) + "] :bonds [" + " ".join(bonds) + "]}"


def pairs_up(molecule):
    """Whether every aromatic system's one-electron atoms pair up along its bonds (a Kekulé structure), over the
    resolved molecule's own electron counts."""
    bonds = {tuple(sorted(b.atom_ids)) for b in molecule.bonds}
    for system in molecule.aromatic_systems:
        ones = [a for a, e in zip(system.atom_ids, system.electrons.as_lit()) if e % 2]
        free = set(ones)

        def pair():
            if not free:
                return True
            a = min(free, key=lambda x: sum((min(x, y), max(x, y)) in bonds for y in free))
            free.discard(a)
            for b in sorted(free):
                if (min(a, b), max(a, b)) in bonds:
                    free.discard(b)
                    if pair():
                        return True
                    free.add(b)
            free.add(a)
            return False

        if not pair():
            return False
    return True


SMILES, OPEN, CONTRADICTION = "the molecule of its SMILES", "open", "contradictory"
MOLECULE = "a molecule, one in every numbering and the same as with every hydrogen open (setting ii)"
MODELS = {"default": D, "MostSaturated": MS}
ROWS = [
    # A merged system of an odd count (two rings of 4n + 2 sharing a two-electron atom) is no reading.
    ("c1cc2[nH]ccn2c1", "i", "default", SMILES),
    ("c1cc2[nH]ccn2c1", "i", "MostSaturated", SMILES),
    # The hydrogens setting i writes on the ring carbons are those every reading holds: the answer is setting ii's,
    # a molecule whose ring N-H MostSaturated may place on another nitrogen than the SMILES does.
    ("c1nc2nncn2[nH]1", "i", "MostSaturated", MOLECULE),
    ("c1nc2nncn2[nH]1", "i", "default", OPEN),
    ("c1nc2nnc3[nH]ncc3c2[nH]1", "i", "default", OPEN),
    ("O=c1[nH]c2ccccc2n2cncc12", "i", "default", SMILES),
    ("O=c1[nH]c2ccccc2n2cncc12", "i", "MostSaturated", SMILES),
    ("O=c1[nH]c2ccccc2n2cncc12", "iv", "MostSaturated", SMILES),
    ("O=c1[nH]c2ccccc2n2cncc12", "iv", "default", OPEN),
    # A reading whose one-electron atoms cannot pair up is no molecule.
    ("Cn1cnc2c(=O)[nH]c(=O)[nH]c21", "i", "MostSaturated", SMILES),
    ("O=c1[nH]nco1", "i", "MostSaturated", SMILES),
    ("O=c1[nH]c(=O)c2[nH]c(=O)[nH]c2[nH]1", "ii", "default", SMILES),
    ("C=c1sc2nncn2c1=O", "i", "default", CONTRADICTION),
    # The net charge nearest zero before the fewest electrons: no polycation; the default model does not choose
    # between the readings that place charges otherwise.
    ("c1cc2sccc2s1", "iv", "default", OPEN),
    ("c1cc2sccc2s1", "iv", "MostSaturated", SMILES),
    ("c1cc2ccsc2o1", "iv", "default", OPEN),
    ("c1cc2ccsc2o1", "iv", "MostSaturated", SMILES),
    ("c1cs[s+]c1", "iv", "default", OPEN),
    ("c1cs[s+]c1", "iv", "MostSaturated", SMILES),
    # Fused aromatic ions with their charges open read within the selection's budget.
    ("[O-][n+]1cccc2ccccc21", "iv", "MostSaturated", SMILES),
    ("[O-][n+]1cccc2ccccc21", "iv", "default", OPEN),
    ("C[n+]1cccc2ccccc21", "iv", "MostSaturated", SMILES),
    ("C[n+]1cccc2ccccc21.[I-]", "iv", "MostSaturated", SMILES),
    ("C[n+]1cccc2ccccc21.[I-]", "iv", "default", OPEN),
    ("C[n+]1cn(C)c2ccccc21.[I-]", "iv", "MostSaturated", SMILES),
    # The charge on N or on S: two molecules, as for a single thiazolium ring; open, not at the budget.
    ("C[n+]1csc2ccccc21.[I-]", "iv", "MostSaturated", OPEN),
    ("c1cc[n+]2ccsc2c1", "iv", "MostSaturated", OPEN),
    # An aryl anion reads its ring as the CH it replaces does and balances no charge of its own ring: the
    # cyclopropenyl cation, not a ring of C+ beside C-; fused cations the default model leaves open are read without
    # the anions' readings, within the budget.
    ("[cH+]1cc1", "iv", "MostSaturated", SMILES),
    ("[cH+]1cccccc1", "iv", "MostSaturated", SMILES),
    ("C[n+]1c[nH]c2nc3ccccc3nc21", "iv", "default", OPEN),
    ("Cn1c[n+](C)c2nc3ccccc3nc21", "iv", "default", OPEN),
    ("c1ccc2cc3ccccc3cc2c1", "iv", "default", OPEN),
]


@pytest.mark.parametrize("smiles, setting, model, expected", ROWS,
                         ids=[f"{s} {d} {m}" for s, d, m, _ in ROWS])
def test_a_reading_is_a_molecule_in_every_numbering(smiles, setting, model, expected):
    answers = []
    for numbering in range(NUMBERINGS):
        s = Molecule.parse(drawing(smiles, setting, numbering)).resolve(chemistry_model=MODELS[model])
        if expected == SMILES:
            assert type(s) is Solution.Determined, (numbering, s)
            assert pairs_up(s.molecule), numbering
            assert s.molecule.canonical_eq(Molecule.from_smiles(smiles)), numbering
        elif expected == MOLECULE:
            assert type(s) is Solution.Determined, (numbering, s)
            assert pairs_up(s.molecule), numbering
            every_hydrogen_open = Molecule.parse(drawing(smiles, "ii", numbering)).resolve(chemistry_model=MODELS[model])
            assert s.molecule.canonical_eq(every_hydrogen_open.molecule), numbering
            answers.append(s.molecule)
        elif expected == OPEN:
            assert type(s) is Solution.Underdetermined, (numbering, s)
            reasons = " ".join(why for _, why in s.report.left_open)
            assert "budget" not in reasons and "aromatic readings" not in reasons, (numbering, reasons)
            assert "odd number" not in reasons, (numbering, reasons)
            answers.append(sorted(len(c) for _, c in s.report.unresolved.items()))
        else:
            assert type(s) is Solution.Contradictory, (numbering, s)
    if expected == MOLECULE:
        assert all(a.canonical_eq(answers[0]) for a in answers)
    else:
        assert all(a == answers[0] for a in answers)


# Two imidazolium rings of one cyclophane, their charges open: a reflection exchanges each ring's nitrogens only by
# exchanging the other's too, so once one ring is chosen the other's charge gives two molecules (the charges syn or
# anti). No numbering reads one of them as the answer.
CYCLOPHANE = "O=S1(=O)c2ccc(cc2)Cn2cc[n+](c2)Cc2ccc(cc2)S(=O)(=O)c2ccc(cc2)C[n+]2ccn(c2)Cc2ccc1cc2"


def test_rings_a_symmetry_exchanges_only_together_are_not_chosen_one_by_one():
    for numbering in range(6):
        s = Molecule.parse(drawing(CYCLOPHANE, "iv", numbering)).resolve(chemistry_model=MS)
        assert type(s) is Solution.Underdetermined, (numbering, s)


# Writing the neutral charges the answer takes anyway changes nothing: the best reading with charges open is neutral,
# so it is the best with `#c0` written too. The tautomer MostSaturated takes is the same in every numbering.
NEUTRAL = ["c1nnc[nH]1", "c1ncc2[nH]cnc2n1", "Nc1nnn[nH]1", "Cc1nc2ccccc2[nH]1", "Cn1cnc2c(=O)[nH]c(=O)[nH]c21",
           "O=c1[nH]c2ccccc2n2cncc12"]


@pytest.mark.parametrize("smiles", NEUTRAL)
def test_writing_neutral_charges_changes_no_answer(smiles):
    first = None
    for setting in ("ii", "iv"):
        for numbering in range(NUMBERINGS):
            s = Molecule.parse(drawing(smiles, setting, numbering)).resolve(chemistry_model=MS)
            assert type(s) is Solution.Determined, (setting, numbering, s)
            assert pairs_up(s.molecule)
            assert all(a.charge.as_lit() == 0 for a in s.molecule.atoms)
            first = first or s.molecule
            assert s.molecule.canonical_eq(first), (setting, numbering)


# Aromatic marks that no system of the model holds read in Kekulé bonds under atom typing; beside an atom the model
# leaves open (a bare ion of several spin states, a carbene) the text is open, not a contradiction. Marks that no
# reading fills stay a contradiction beside it.
@pytest.mark.parametrize("text", ["c1ccpcc1.[Fe+2]", "O=c1c(=Cc2ccccc2)oc2ccccc12.[Fe+2]", "C=c1cccc1.[Co+2]",
                                  "c1ccpcc1.C[C]C", "C=c1cccc1.C[C]C"])
def test_marks_no_system_holds_beside_an_open_atom_leave_the_text_open(text):
    for alone in text.split("."):
        if alone.startswith(("c1ccpcc1", "O=c1", "C=c1")):
            Molecule.from_smiles(alone, chemistry_model=D)
    with pytest.raises(UnderdeterminedError):
        Molecule.from_smiles(text, chemistry_model=D)
    with pytest.raises(ContradictionError):
        Molecule.from_smiles("c1cccc1.[Fe+2]", chemistry_model=D)


# ---------------------------------------------------------------------------
# Every ring component past its budget is named: pairs of ring systems, each past its own budget, written A+B, B+A
# and numbered at random, leave open the atoms each leaves alone.


def honeycomb(centers):
    """Carbon graph of the hexagons at the given (i, j) lattice places (pointy-top hexagons of side 1)."""
    place, bonds = {}, set()
    for i, j in centers:
        cx, cy = math.sqrt(3) * (i + j / 2), 1.5 * j
        ring = []
        for k in range(6):
            angle = math.radians(30 + 60 * k)
            key = (round((cx + math.cos(angle)) * 1000), round((cy + math.sin(angle)) * 1000))
            ring.append(place.setdefault(key, len(place)))
        for k in range(6):
            a, b = ring[k], ring[(k + 1) % 6]
            bonds.add((min(a, b), max(a, b)))
    return len(place), sorted(bonds)


def acene(rings):
    return honeycomb([(i, 0) for i in range(rings)])


def degrees(n, bonds):
    out = [0] * n
    for a, b in bonds:
        out[a] += 1
        out[b] += 1
    return out


def carbons(graph, hydrogens_open):
    n, bonds = graph
    deg = degrees(n, bonds)
    return n, bonds, ["C#c0" if hydrogens_open else f"C#c0#h{3 - deg[i]}" for i in range(n)]


def aza_acene(rings, nitrogens):
    """An acene whose first `nitrogens` peripheral atoms past the first two are bare nitrogens, their hydrogens open."""
    n, bonds = acene(rings)
    deg = degrees(n, bonds)
    aza = set([i for i in range(n) if deg[i] == 2][2:2 + nitrogens])
    return n, bonds, ["N#c0" if i in aza else f"C#c0#h{3 - deg[i]}" for i in range(n)]


def document(parts, place):
    atoms, bonds, offset = [], [], 0
    for n, part_bonds, texts in parts:
        atoms += texts
        bonds += [(a + offset, b + offset) for a, b in part_bonds]
        offset += n
    written = [None] * len(atoms)
    for i, text in enumerate(atoms):
        written[place[i]] = f'"{text}"'
    return "{:atoms [%s] :bonds [%s]}" % (" ".join(written),
                                         " ".join(f'[{place[a]} {place[b]} "1#a"]' for a, b in bonds))


def left_open(parts, place, model, config):
    s = Molecule.parse(document(parts, place)).resolve(chemistry_model=model, resolve_config=config)
    assert type(s) is Solution.Underdetermined, s
    return {atom for atom, _ in s.report.left_open}


def with_aromaticity(rule, tie_break, valence=D.valence):
    return ChemistryModel(connectivity=D.connectivity, valence=valence, stereo=D.stereo,
                          aromaticity=AromaticityModel(scope=D.aromaticity.scope, rule=rule, tie_break=tie_break))


DEFAULTS = ResolveConfig(aromaticity=AromaticityResolveConfig(), stereo=StereoResolveConfig())
KEEP = ResolveConfig(aromaticity=AromaticityResolveConfig(aromatic_valence_failure=AromaticityFailurePolicy.Keep),
                     stereo=StereoResolveConfig())
MS_VALENCE = ValenceModel(candidates=D.valence.candidates, tie_break=ValenceTieBreak.MostSaturated)
PAIRS = [
    # Two aza-acenes of 40 and 50 rings, 13 and 14 nitrogens of open hydrogens: more readings than the selection
    # tries, under the Strict aromatic tie-break, which ranks none.
    pytest.param(lambda: [aza_acene(40, 13), aza_acene(50, 14)],
                 with_aromaticity(D.aromaticity.rule, AromaticityTieBreak.Strict), DEFAULTS, id="selection"),
    # Two acenes of 1,402 and 1,522 atoms, each one π system past the molecular-orbital budget of its component.
    pytest.param(lambda: [carbons(acene(350), False), carbons(acene(380), False)],
                 with_aromaticity(AromaticityRule.Hmo(stabilization_threshold=0.0), D.aromaticity.tie_break),
                 DEFAULTS, id="hmo"),
    # A 21 x 21 parallelogram flake beside a hexagonal flake of 864 atoms, hydrogens open: each past the Clar search's
    # budget of its ring system.
    pytest.param(lambda: [carbons(honeycomb([(i, j) for i in range(21) for j in range(21)]), True),
                          carbons(honeycomb([(i, j) for i in range(-11, 12) for j in range(-11, 12)
                                             if abs(i + j) <= 11]), True)],
                 with_aromaticity(AromaticityRule.Clar(), D.aromaticity.tie_break, MS_VALENCE), KEEP, id="clar"),
]


@pytest.mark.parametrize("make, model, config", PAIRS)
def test_every_component_past_its_budget_is_named_in_every_writing(make, model, config):
    a, b = make()
    na, nb = a[0], b[0]
    alone_a = left_open([a], list(range(na)), model, config)
    alone_b = left_open([b], list(range(nb)), model, config)
    assert alone_a and alone_b
    expected = alone_a | {na + x for x in alone_b}
    assert left_open([a, b], list(range(na + nb)), model, config) == expected
    # B first: B's atoms take the first numbers.
    b_first = left_open([b, a], list(range(na + nb)), model, config)
    assert b_first == {nb + x for x in alone_a} | alone_b
    place = list(range(na + nb))
    random.Random(7).shuffle(place)
    assert left_open([a, b], place, model, config) == {place[x] for x in expected}
