"""Atom typing beyond the drug sets: closed-shell inorganic and organometallic species read as the default reading
reads them (hydrides, tetrylenes, thallium(I), trihalides, aromatic S-oxides, uranyl), bare neutral atoms in their
ground states, and skeletons beside them (salts, imidazoles and acids beside sodium) under MostSaturated."""

import pathlib
import random
import re

import pytest

from vesk import (
    AtomTypeRegistry,
    ChemistryModel,
    ContradictionError,
    Molecule,
    Solution,
    ValenceModel,
    ValenceTieBreak,
    UnderdeterminedError,
)

Chem = pytest.importorskip("rdkit.Chem")
RDLogger = pytest.importorskip("rdkit.RDLogger")
RDLogger.DisableLog("rdApp.*")

D = ChemistryModel.default()
TYPING_MOST_SATURATED = ChemistryModel(connectivity=D.connectivity, aromaticity=D.aromaticity, stereo=D.stereo,
                                       valence=ValenceModel(candidates=D.valence.candidates,
                                                            tie_break=ValenceTieBreak.MostSaturated))
ROOT = pathlib.Path(__file__).resolve().parents[2]


def atom_readings(m):
    """Each atom's element, charge, hydrogens, lone pairs and unpaired electrons."""
    return [(a.element.as_lit().symbol, a.charge.as_lit(), a.implicit_hydrogens.as_lit(), a.lone_pairs.as_lit(),
             a.unpaired_electrons.as_lit().count) for a in m.atoms]


def random_writings(smiles, count, seed):
    """Random writings by RDKit; none where RDKit refuses the text (a trihalide's central halogen)."""
    mol = Chem.MolFromSmiles(smiles)
    if mol is None:
        return []
    rng = random.Random(seed)
    out = set()
    for _ in range(4 * count):
        Chem.rdBase.SeedRandomNumberGenerator(rng.randrange(1 << 30))
        out.add(Chem.MolToSmiles(mol, doRandom=True))
        if len(out) == count:
            break
    return sorted(out)


def assert_read_alike(text):
    reference = Molecule.from_smiles(text)
    typed = Molecule.from_smiles(text, chemistry_model=D)
    assert atom_readings(typed) == atom_readings(reference), text
    assert typed.canonical_eq(reference), text


# Closed-shell species the SMILES valence reads, which atom typing refused: thallium(I) and indium(I), tetrylenes
# (a lone pair and two bonds), SnCl3- and its kin, trihalides and polyhalides, hydrides of the heavier main-group atoms
# and their anions, aromatic S-oxides, uranyl.
CLOSED_SHELLS = [
    "Cl[Tl]",
    "CC(=O)O[Tl]",
    "Cl[In]",
    "Cl[Sn-](Cl)Cl",
    "Cl[Ge-](Cl)Cl",
    "Cl[Pb-](Cl)Cl",
    "Cl[Sn-2](Cl)(Cl)(Cl)(Cl)Cl",
    "F[Ge-2](F)(F)(F)(F)F",
    "Cl[Tl-](Cl)(Cl)Cl",
    "I[Bi-](I)(I)I",
    "I[I-]I",
    "Cl[I-]Cl",
    "Br[Br-]Br",
    "Cl[I-](Cl)(Cl)Cl",
    "F[Br-](F)(F)F",
    "[K+].I[I-]I",
    "[Li+].[AlH4-]",
    "[Na+].[GaH4-]",
    "CC(C)C[AlH]CC(C)C",
    "[SbH3]",
    "[GeH2]",
    "C[SbH2]",
    "C[BiH2]",
    "[SeH-]",
    "[SiH2]",
    "[SnH2]",
    "Nc1n[s+]([O-])nc1N",
    "[O-][s+]1cccc1",
    "O=[U+2]=O",
    "C1C[Si]C1",
    "C[Si]C",
    "Cl[Si]Cl",
    "Cl[Ge]Cl",
    "Cl[Sn]Cl",
    "Cl[Pb]Cl",
    "C[Sb](C)(C)(Cl)Cl",
    "c1ccc(cc1)[Sb+](c1ccccc1)(c1ccccc1)c1ccccc1",
]


@pytest.mark.parametrize("smiles", CLOSED_SHELLS)
def test_closed_shell_species_read_as_the_default_reading(smiles):
    for text in [smiles] + random_writings(smiles, 3, seed=smiles):
        assert_read_alike(text)


# Rows that read alike before and still do.
READ_ALIKE_BEFORE = ["C[Sn](C)(C)C", "Cl[Al](Cl)Cl", "[Xe](F)F", "CC[Zn]CC", "Cl[Fe](Cl)Cl", "[Na+].[Cl-]",
                     "[Na+].[BH4-]", "F[B-](F)(F)F", "F[P-](F)(F)(F)(F)F", "CS(C)=O", "O=[PH2]O", "O=[PH](O)O",
                     "C[PH](C)=O", "C[Pb](C)(C)C", "CCCC[Sn](CCCC)(CCCC)Cl", "[O-][Cl+3]([O-])([O-])[O-]"]


@pytest.mark.parametrize("smiles", READ_ALIKE_BEFORE)
def test_species_read_alike_before_still_do(smiles):
    for text in [smiles] + random_writings(smiles, 3, seed=smiles):
        assert_read_alike(text)


SALT_METALS = "Li Be Na Mg K Ca Rb Sr Cs Ba Fr Ra Al Ga In Tl Pb Bi".split()


# Binary hydrides of the metals of the common salts: typed where the text writes the hydrogens, which a bracket atom
# does.
SALT_METAL_HYDRIDES = ["[LiH]", "[NaH]", "[KH]", "[CsH]", "[BeH2]", "[MgH2]", "[CaH2]", "[SrH2]", "[BaH2]", "[AlH3]",
                       "[GaH3]", "[InH3]", "[TlH3]", "[TlH]", "[PbH2]", "[PbH4]", "[BiH3]", "[Na+].[H-]", "[Li+].[AlH4-]"]


@pytest.mark.parametrize("smiles", SALT_METAL_HYDRIDES)
def test_salt_metal_hydrides_read_as_the_default_reading(smiles):
    assert_read_alike(smiles)


def test_the_metals_of_common_salts_have_no_bare_neutral_type():
    """A bare metal of the common salts would let a salt drawn without charges read as a neutral metal beside a
    neutral acid; such texts are refused and name the metal where the default reads a radical. With bonds, or with
    written hydrogens, they read; a bracket atom the default reads closed-shell ([Mg], two paired electrons) reads so,
    its charge and hydrogens being written."""
    for text, symbol in [("[Li]", "Li"), ("[Tl]", "Tl"), ("[Na]", "Na"), ("[Bi]", "Bi")]:
        with pytest.raises(ContradictionError,
                           match=rf"^no atom-typing match for AtomId\(0\) \(element {symbol}, charge Some\(0\)\)$"):
            Molecule.from_smiles(text, chemistry_model=D)
    for text in ["C[AlH2]", "Cl[Tl]", "C[BiH2]", "C[Pb]C", "C[Mg]Br", "[Na]C", "[NaH]", "[Mg]", "[Ca]", "[Ba]"]:
        assert_read_alike(text)


# The unpaired electrons of each element's ground term (2S), from the NIST atomic spectra database's ground levels;
# the metals of the common salts have no bare type (above).
GROUND_STATES = {
    "H": 1, "He": 0, "B": 1, "C": 2, "N": 3, "O": 2, "F": 1, "Ne": 0, "Al": 1, "Si": 2, "P": 3, "S": 2, "Cl": 1,
    "Ar": 0, "Sc": 1, "Ti": 2, "V": 3, "Cr": 6, "Mn": 5, "Fe": 4, "Co": 3, "Ni": 2, "Cu": 1, "Zn": 0, "Ga": 1,
    "Ge": 2, "As": 3, "Se": 2, "Br": 1, "Kr": 0, "Y": 1, "Zr": 2, "Nb": 5, "Mo": 6, "Tc": 5, "Ru": 4, "Rh": 3,
    "Pd": 0, "Ag": 1, "Cd": 0, "In": 1, "Sn": 2, "Sb": 3, "Te": 2, "I": 1, "Xe": 0, "La": 1, "Ce": 0, "Pr": 3,
    "Nd": 4, "Pm": 5, "Sm": 6, "Eu": 7, "Gd": 8, "Tb": 5, "Dy": 4, "Ho": 3, "Er": 2, "Tm": 1, "Yb": 0, "Lu": 1,
    "Hf": 2, "Ta": 3, "W": 4, "Re": 5, "Os": 4, "Ir": 3, "Pt": 2, "Au": 1, "Hg": 0, "Tl": 1, "Pb": 2, "Bi": 3,
    "Po": 2, "At": 1, "Rn": 0, "Ac": 1, "Th": 2, "Pa": 3, "U": 4, "Np": 5, "Pu": 6, "Am": 7, "Cm": 8, "Bk": 5,
    "Cf": 4, "Es": 3, "Fm": 2, "Md": 1, "No": 0, "Lr": 1, "Rf": 2, "Db": 3, "Sg": 4, "Bh": 5, "Hs": 4,
}


@pytest.mark.parametrize("symbol, unpaired", sorted((s, u) for s, u in GROUND_STATES.items() if s not in SALT_METALS))
def test_bare_neutral_atoms_take_their_ground_state(symbol, unpaired):
    atom = Molecule.from_smiles(f"[{symbol}]", chemistry_model=D).atoms[0]
    valence_electrons = 2 * atom.lone_pairs.as_lit() + atom.unpaired_electrons.as_lit().count
    assert atom.unpaired_electrons.as_lit().count == unpaired
    assert atom.implicit_hydrogens.as_lit() == 0
    # The electrons not unpaired are paired: as many as the default reading counts on the bare atom.
    default = Molecule.from_smiles(f"[{symbol}]").atoms[0]
    assert valence_electrons == 2 * default.lone_pairs.as_lit() + default.unpaired_electrons.as_lit().count


def resolved(doc, model=TYPING_MOST_SATURATED):
    return Molecule.parse(doc).resolve(chemistry_model=model)


# Skeletons of salts: the metal keeps its cation's charge beside the anion. A hydride type is taken only where the
# hydrogens are written: a metal drawn without hydrogens or charges stays the salt's cation, one drawn with them is the
# hydride.
SALT_SKELETONS = [
    ('{:atoms ["Na"]}', "[Na+]"),
    ('{:atoms ["Mg"]}', "[Mg+2]"),
    ('{:atoms ["Ca" "O" "O"]}', "[Ca+2].[OH-].[OH-]"),
    ('{:atoms ["Na#h"]}', "[NaH]"),
    ('{:atoms ["Ca#h2" "Cl"]}', "[CaH2].Cl"),
    ('{:atoms ["Al#h3"]}', "[AlH3]"),
    ('{:atoms ["Na" "Cl"]}', "[Na+].[Cl-]"),
    ('{:atoms ["K" "Br"]}', "[K+].[Br-]"),
    ('{:atoms ["Ca" "Cl" "Cl"]}', "[Ca+2].[Cl-].[Cl-]"),
    ('{:atoms ["Tl" "Cl"]}', "[Tl+].[Cl-]"),
    ('{:atoms ["Al" "Cl" "Cl" "Cl"]}', "[Al+3].[Cl-].[Cl-].[Cl-]"),
    ('{:atoms ["Li" "Al"]}', "[Li+].[AlH4-]"),
    ('{:atoms ["C" "C" "O" "O" "Na"] :bonds [[0 1 "1"] [1 2 "2"] [1 3 "1"]]}', "CC(=O)[O-].[Na+]"),
]


@pytest.mark.parametrize("doc, smiles", SALT_SKELETONS)
def test_salt_skeletons_stay_salts(doc, smiles):
    solution = resolved(doc)
    assert isinstance(solution, Solution.Determined), solution
    assert solution.molecule.canonical_eq(Molecule.from_smiles(smiles))


def skeleton(smiles, aromatic_bonds):
    """RDKit's molecule as a molecule document: elements and bonds, hydrogens and charges open; aromatic bonds "1#a"
    or Kekulé."""
    mol = Chem.MolFromSmiles(smiles)
    kekule = Chem.Mol(mol)
    Chem.Kekulize(kekule, clearAromaticFlags=True)
    atoms = " ".join(f'"{a.GetSymbol()}"' for a in mol.GetAtoms())
    bonds = " ".join(
        f'[{b.GetBeginAtomIdx()} {b.GetEndAtomIdx()} '
        f'"{"1#a" if aromatic_bonds and b.GetIsAromatic() else int(k.GetBondTypeAsDouble())}"]'
        for b, k in zip(mol.GetBonds(), kekule.GetBonds()))
    return mol, "{:atoms [" + atoms + "] :bonds [" + bonds + "]}"


def test_no_nitrogen_anion_with_three_bonds_and_a_pi_electron():
    n = Molecule.from_smiles("N").atoms[0].element.as_lit()
    for p in AtomTypeRegistry.default().patterns_for_element_and_charge(n, -1):
        text = str(p)
        assert not ("#v3" in text and "#a" in text), text


# Skeletons of sodium salts beside an azole, charges and hydrogens open: the sodium is Na+ and the anion is the acid's,
# as RDKit reads the salt; or the azole's hydrogens are left open and named.
AZOLE_SALTS = [
    ("1-methylimidazole beside sodium acetate", "Cn1ccnc1.CC(=O)[O-].[Na+]"),
    # Its one ring CH balances the sodium, as a phenide does beside Li+: the net charge nearest zero comes first.
    ("1-methyltetrazole beside sodium", "Cn1[c-]nnn1.[Na+]"),
    ("5-phenyltetrazole sodium", "c1ccc(cc1)-c1nn[n-]n1.[Na+]"),
    ("5-methyltetrazole sodium", "Cc1nn[n-]n1.[Na+]"),
]


@pytest.mark.parametrize("name, smiles", AZOLE_SALTS, ids=[n for n, _ in AZOLE_SALTS])
def test_azole_skeletons_beside_sodium(name, smiles):
    mol, doc = skeleton(smiles, aromatic_bonds=True)
    solution = resolved(doc)
    if isinstance(solution, Solution.Underdetermined):
        assert "candidates" in str(solution.report)
        return
    assert isinstance(solution, Solution.Determined), solution
    got = solution.molecule
    assert [a.charge.as_lit() for a in got.atoms] == [a.GetFormalCharge() for a in mol.GetAtoms()]
    assert [a.implicit_hydrogens.as_lit() for a in got.atoms] == [a.GetTotalNumHs() for a in mol.GetAtoms()]
    assert got.canonical_eq(Molecule.from_smiles(smiles))


# Skeletons whose charges and hydrogens are open, beside the species they come out as: a trihalide beside its cation,
# an iodonium beside its anion, a thiophene S-oxide, a stannate; a halonium alone (a halide anion with bonds only
# among halogens); phosphorus doubly bonded to carbon or nitrogen with no
# hydrogen (a PH2 of five covalences only beside its P=O).
SKELETONS = [
    ('{:atoms ["C" "I" "C"] :bonds [[0 1 "1"] [1 2 "1"]]}', "C[I+]C"),
    ('{:atoms ["C" "Br" "C"] :bonds [[0 1 "1"] [1 2 "1"]]}', "C[Br+]C"),
    ('{:atoms ["Cl" "I" "Cl" "Cl" "Cl" "K"] :bonds [[0 1 "1"] [1 2 "1"] [1 3 "1"] [1 4 "1"]]}', "Cl[I-](Cl)(Cl)Cl.[K+]"),
    ('{:atoms ["C" "P" "C"] :bonds [[0 1 "1"] [1 2 "2"]]}', "CP=C"),
    ('{:atoms ["C" "N" "P" "C"] :bonds [[0 1 "1"] [1 2 "2"] [2 3 "1"]]}', "CN=PC"),
    ('{:atoms ["O" "P" "O"] :bonds [[0 1 "2"] [1 2 "1"]]}', "O=[PH2]O"),
    ('{:atoms ["S" "P" "O"] :bonds [[0 1 "2"] [1 2 "1"]]}', "S=[PH2]O"),
    ('{:atoms ["I" "I" "I" "K"] :bonds [[0 1 "1"] [1 2 "1"]]}', "[K+].I[I-]I"),
    ('{:atoms ["C" "I" "C" "Cl"] :bonds [[0 1 "1"] [1 2 "1"]]}', "C[I+]C.[Cl-]"),
    ('{:atoms ["O" "S" "C" "C" "C" "C"] :bonds [[0 1 "1"] [1 2 "1#a"] [2 3 "1#a"] [3 4 "1#a"] [4 5 "1#a"] [5 1 "1#a"]]}',
     "[O-][s+]1cccc1"),
    ('{:atoms ["Cl" "Sn" "Cl" "Cl" "N" "C" "C" "C" "C"] :bonds [[0 1 "1"] [1 2 "1"] [1 3 "1"] [4 5 "1"] [4 6 "1"]'
     ' [4 7 "1"] [4 8 "1"]]}', "Cl[Sn-](Cl)Cl.C[N+](C)(C)C"),
]


def renumbered_doc(doc, rng):
    """The skeleton document with its atoms in a random order and its bonds in another."""
    atoms = re.findall(r'"([^"]*)"', doc[doc.index("[") + 1:doc.index("]")])
    bonds = [(int(i), int(j), o) for i, j, o in re.findall(r'\[(\d+) (\d+) "([^"]*)"\]', doc)]
    order = list(range(len(atoms)))
    rng.shuffle(order)
    new = {old: k for k, old in enumerate(order)}
    bonds = [(new[i], new[j], o) if rng.random() < 0.5 else (new[j], new[i], o) for i, j, o in bonds]
    rng.shuffle(bonds)
    return ("{:atoms [" + " ".join(f'"{atoms[old]}"' for old in order) + "] :bonds ["
            + " ".join(f'[{i} {j} "{o}"]' for i, j, o in bonds) + "]}")


@pytest.mark.parametrize("doc, smiles", SKELETONS)
def test_skeletons_come_out_as_the_species(doc, smiles):
    rng = random.Random(doc)
    for text in [doc] + [renumbered_doc(doc, rng) for _ in range(4)]:
        solution = resolved(text)
        assert isinstance(solution, Solution.Determined), (text, solution)
        assert solution.molecule.canonical_eq(Molecule.from_smiles(smiles)), text


def test_a_written_charge_the_answer_holds_leaves_the_answer_open():
    """1-methylimidazole beside sodium: its ring CH or its methyl may balance the Na+ and they stay open; the sodium's
    own charge written changes nothing (the answer already holds it), so the same atoms stay open."""
    ring = ' :bonds [[0 1 "1"] [1 2 "1#a"] [2 3 "1#a"] [3 4 "1#a"] [4 5 "1#a"] [5 1 "1#a"]]}'
    rng = random.Random(7)
    answers = []
    for sodium in ["Na", "Na#c+"]:
        doc = '{:atoms ["C" "N" "C" "C" "N" "C" "%s"]' % sodium + ring
        for text in [doc] + [renumbered_doc(doc, rng) for _ in range(3)]:
            solution = resolved(text)
            assert isinstance(solution, Solution.Underdetermined), (text, solution)
        solution = resolved(doc)
        answers.append(sorted(atom for atom, _ in solution.report.unresolved.items()))
    assert answers[0] == answers[1] and answers[0], answers


# Atoms whose text writes the element, the charge and the hydrogens (bracket atoms) and that the SMILES valence reads
# closed-shell, which no type of the registry fits: each reads under typing as the default reads it. The rows run over
# phosphides, aryl carbanions, an NHC ylide, triazolides, silanides, hexahaloaluminates, tetrachloromagnesate,
# trialkyltin cations, arsonium, bare main-group ions, dialkyltin dications, protonated halides, a phosphoranide and a
# sulfide dianion with bonds.
WRITTEN_CLOSED_SHELLS = [
    "[P-3]",
    "[Na+].[Na+].[Na+].[P-3]",
    "[K+].[PH2-]",
    "[Li+].c1ccc(cc1)[P-]c1ccccc1",
    "[Li+].[c-]1ccccc1",
    "[Li+].Cc1cc[c-]cc1",
    "[Li+].[c-]1ccccn1",
    "[Li+].[c-]1cccs1",
    "Cn1cc[n+](C)[c-]1",
    "Cn1[c-][n+](C)c2ccccc12",
    "Cn1cn[n+](C)[c-]1",
    "[Na+].c1nc[n-]n1",
    "[Na+].c1c[n-]nn1",
    "C[Si-](C)C",
    "[K+].c1ccc(cc1)[Si-](c1ccccc1)c1ccccc1",
    "[K+].[SiH3-]",
    "F[Al-3](F)(F)(F)(F)F",
    "Cl[Al-3](Cl)(Cl)(Cl)(Cl)Cl",
    "[Na+].[Na+].[Na+].F[Al-3](F)(F)(F)(F)F",
    "F[Ga-3](F)(F)(F)(F)F",
    "Cl[Mg-2](Cl)(Cl)Cl",
    "[K+].[K+].Cl[Mg-2](Cl)(Cl)Cl",
    "CCCC[Sn+](CCCC)CCCC",
    "C[Sn+](C)C",
    "C[Pb+](C)C",
    "[AsH4+]",
    "[SbH4+]",
    "[Sb+5]",
    "[As+3]",
    "[Si+4]",
    "[Ge+4]",
    "[P+5]",
    "CC[Sn+2]CC",
    "C[Pb+2]C",
    "C[ClH+]",
    "[ClH2+]",
    "[BrH2+]",
    "C[P-](C)(C)C",
    "C[S-2]C",
    "C[Se-2]C",
    # Read before, and still: the neighbours of the rows above.
    "[Sb+3]",
    "[Sn+4]",
    "Cl[Sn]Cl",
    "C[SH2+]",
    "C[As+](C)(C)C",
]


def rdkit_readings(mol):
    return [(a.GetSymbol(), a.GetFormalCharge(), a.GetTotalNumHs(), a.GetNumRadicalElectrons())
            for a in mol.GetAtoms()]


def rdkit_non_bonding(mol):
    """Each atom's non-bonding electrons as RDKit counts them (its outer electrons less its charge and valence); None
    for an aromatic atom, whose share in its ring RDKit does not split off."""
    table = Chem.GetPeriodicTable()
    return [None if a.GetIsAromatic() else table.GetNOuterElecs(a.GetAtomicNum()) - a.GetFormalCharge()
            - a.GetTotalValence() for a in mol.GetAtoms()]


@pytest.mark.parametrize("smiles", WRITTEN_CLOSED_SHELLS)
def test_written_closed_shell_atoms_read_as_the_default_reading(smiles):
    for text in [smiles] + random_writings(smiles, 3, seed=smiles):
        assert_read_alike(text)
    typed = Molecule.from_smiles(smiles, chemistry_model=D)
    assert all(a.unpaired_electrons.as_lit().count == 0 for a in typed.atoms), smiles
    mol = Chem.MolFromSmiles(smiles)
    if mol is not None:
        assert [r[:3] for r in atom_readings(typed)] == [r[:3] for r in rdkit_readings(mol)], smiles
        electrons = [2 * a.lone_pairs.as_lit() + a.unpaired_electrons.as_lit().count for a in typed.atoms]
        assert [e if n is not None else None for e, n in zip(electrons, rdkit_non_bonding(mol))] == \
            rdkit_non_bonding(mol), smiles


# The same atoms drawn with their charge or hydrogens open keep today's answers: no closed-shell reading is offered
# where the text does not write both.
@pytest.mark.parametrize("doc, outcome", [
    ('{:atoms ["P#c-3#h0"]}', "[P-3]"),
    ('{:atoms ["Sb#c+5#h0"]}', "[Sb+5]"),
    ('{:atoms ["P#c-3"]}', Solution.Contradictory),
    ('{:atoms ["Sb#c+5"]}', Solution.Contradictory),
    ('{:atoms ["C" "S#c-2" "C"] :bonds [[0 1 "1"] [1 2 "1"]]}', Solution.Contradictory),
    ('{:atoms ["Mg"]}', "[Mg+2]"),
    ('{:atoms ["P"]}', "P"),
    ('{:atoms ["C" "S" "C"] :bonds [[0 1 "1"] [1 2 "1"]]}', "CSC"),
    ('{:atoms ["C" "Si" "C" "C"] :bonds [[0 1 "1"] [1 2 "1"] [1 3 "1"]]}', "C[SiH](C)C"),
])
def test_written_charge_and_hydrogens_are_needed(doc, outcome):
    rng = random.Random(doc)
    for text in [doc] + [renumbered_doc(doc, rng) for _ in range(4)]:
        solution = resolved(text)
        if isinstance(outcome, str):
            assert isinstance(solution, Solution.Determined), (text, solution)
            assert solution.molecule.canonical_eq(Molecule.from_smiles(outcome)), text
        else:
            assert isinstance(solution, outcome), (text, solution)
            assert "no atom-typing match" in str(solution.contradiction)


# A bare ion of several spin states stays open in every charge the default reads, as in the charges the registry
# lists: the high-spin state, then two unpaired electrons fewer each time. So too where the registry types one of its
# states alone for the metal's bonds (Fe+1, Ti+2, Mn+3, an anion's Ti-1): written bare, it is open over all of them.
@pytest.mark.parametrize("smiles, unpaired", [
    ("[Fe+4]", [4, 2, 0]), ("[Ru+4]", [4, 2, 0]), ("[Pd+4]", [4, 2, 0]), ("[Ni+4]", [4, 2, 0]), ("[Cu+3]", [2, 0]),
    ("[Fe+5]", [3, 1]), ("[Co+4]", [5, 3, 1]), ("[Fe+2]", [4, 2, 0]),
    ("[Co+]", [2, 0]), ("[Ti+2]", [2, 0]), ("[Mn+3]", [4, 2, 0]), ("[Fe+]", [3, 1]), ("[Pt+3]", [3, 1]),
    ("[Ti-]", [5, 3, 1]), ("[La+]", [2, 0]), ("[U+3]", [3, 1]), ("[Gd+2]", [6, 4, 2, 0]), ("[Rf+]", [3, 1]),
])
def test_bare_ions_of_several_spin_states_stay_open(smiles, unpaired):
    Molecule.from_smiles(smiles)  # the default reads it
    with pytest.raises(UnderdeterminedError, match=r"lone pairs, unpaired electrons of AtomId\(0\)"):
        Molecule.from_smiles(smiles, chemistry_model=D)
    solution = resolved('{:atoms ["' + smiles[1:-1].replace("+", "#c+").replace("-", "#c-") + '#h0"]}', D)
    assert isinstance(solution, Solution.Underdetermined), solution
    (candidates,) = [c for _, c in solution.report.unresolved.items()]
    assert [c.unpaired_electrons.as_lit().count for c in candidates] == unpaired
    # MostSaturated takes the lowest spin, as the default reading pairs the electrons.
    assert Molecule.from_smiles(smiles, chemistry_model=TYPING_MOST_SATURATED).canonical_eq(Molecule.from_smiles(smiles))


# A bare ion's written spin picks one of its states, whether the registry lists them or not; a spin the ion cannot
# take is refused. Written with its hydrogens open (a skeleton's atom), the ion is typed by the registry alone.
@pytest.mark.parametrize("atom, electrons", [
    ("Co#c+#h0#u2", (3, 2)), ("Co#c+#h0#u0", (4, 0)), ("Co#c+#h0#n3", (3, 2)),
    ("Fe#c+4#h0#u2", (1, 2)), ("Fe#c+4#h0#u4", (0, 4)), ("Fe#c+2#h0#u4", (1, 4)), ("Gd#c+2#h0#u4", (2, 4)),
    ("Fe#c+4#h0#u1", None), ("Co#c+#h0#u4", None), ("Cu#c+#h0#u2", None),
    ("Fe#c+", (3, 1)), ("Fe#c+#u3", None), ("Fe#c+#h0#u3", (2, 3)),
])
def test_a_written_spin_picks_a_bare_ions_state(atom, electrons):
    solution = resolved('{:atoms ["' + atom + '"]}', D)
    if electrons is None:
        assert isinstance(solution, Solution.Contradictory), solution
        assert "no atom-typing match for AtomId(0)" in str(solution.contradiction)
        return
    assert isinstance(solution, Solution.Determined), solution
    (got,) = solution.molecule.atoms
    assert (got.lone_pairs.as_lit(), got.unpaired_electrons.as_lit().count) == electrons
    assert got.unpaired_electrons.as_lit().multiplicity == electrons[1] + 1


# Phosphonium salts drawn without charges come back as their ions, as ammonium salts do: phosphorus of five
# covalences takes open hydrogens only beside a doubly bonded chalcogen. H-phosphonates and secondary phosphine
# oxides keep P-H.
PHOSPHONIUM_SKELETONS = [
    ('{:atoms ["C" "P" "C" "C" "C" "Cl"] :bonds [[0 1 "1"] [1 2 "1"] [1 3 "1"] [1 4 "1"]]}', "C[P+](C)(C)C.[Cl-]"),
    ('{:atoms ["C" "N" "C" "C" "C" "Cl"] :bonds [[0 1 "1"] [1 2 "1"] [1 3 "1"] [1 4 "1"]]}', "C[N+](C)(C)C.[Cl-]"),
    ('{:atoms ["C" "P" "C" "C" "C"] :bonds [[0 1 "1"] [1 2 "1"] [1 3 "1"] [1 4 "1"]]}', "C[P+](C)(C)C"),
    ('{:atoms ["C" "C" "C" "C" "P" "C" "C" "C" "C" "Br"] :bonds [[0 1 "1"] [1 2 "1"] [2 3 "1"] [3 4 "1"] [4 5 "1"]'
     ' [4 6 "1"] [4 7 "1"] [7 8 "1"]]}', "CCCC[P+](C)(C)CC.[Br-]"),
    ('{:atoms ["O" "P" "O" "O"] :bonds [[0 1 "2"] [1 2 "1"] [1 3 "1"]]}', "O=[PH](O)O"),
    ('{:atoms ["C" "P" "C" "O"] :bonds [[0 1 "1"] [1 2 "1"] [1 3 "2"]]}', "C[PH](C)=O"),
    ('{:atoms ["C" "P" "C" "S"] :bonds [[0 1 "1"] [1 2 "1"] [1 3 "2"]]}', "C[PH](C)=S"),
    ('{:atoms ["O" "P" "O"] :bonds [[0 1 "2"] [1 2 "1"]]}', "O=[PH2]O"),
    ('{:atoms ["C" "P" "C"] :bonds [[0 1 "1"] [1 2 "2"]]}', "CP=C"),
]


@pytest.mark.parametrize("doc, smiles", PHOSPHONIUM_SKELETONS)
def test_phosphonium_skeletons_come_back_as_their_ions(doc, smiles):
    rng = random.Random(doc)
    expected = Molecule.from_smiles(smiles)
    mol = Chem.MolFromSmiles(smiles)
    for text in [doc] + [renumbered_doc(doc, rng) for _ in range(4)]:
        solution = resolved(text)
        assert isinstance(solution, Solution.Determined), (text, solution)
        got = solution.molecule
        assert got.canonical_eq(expected), text
        by_element = sorted((a.element.as_lit().symbol, a.charge.as_lit(), a.implicit_hydrogens.as_lit(),
                             a.unpaired_electrons.as_lit().count) for a in got.atoms)
        assert by_element == sorted(rdkit_readings(mol)), text


@pytest.mark.parametrize("smiles", ["O=[PH](O)O", "C[PH](C)=O", "O=[PH2]O", "C[PH](C)(C)C", "C[P+](C)(C)C"])
def test_written_phosphorus_hydrogens_still_read(smiles):
    assert_read_alike(smiles)


@pytest.mark.parametrize("smiles", ["c1ccc(cc1)[P+](c1ccccc1)(c1ccccc1)c1ccccc1.[Br-]", "C[P+](C)(C)Cc1ccccc1.[Cl-]",
                                    "CCOP(=O)(OCC)[O-].CCCC[P+](CCCC)(CCCC)CCCC", "O=[PH](c1ccccc1)c1ccccc1"])
def test_aryl_phosphonium_skeletons_with_aromatic_bonds(smiles):
    mol, doc = skeleton(smiles, aromatic_bonds=True)
    rng = random.Random(smiles)
    for text in [doc] + [renumbered_doc(doc, rng) for _ in range(4)]:
        solution = resolved(text)
        assert isinstance(solution, Solution.Determined), (text, solution)
        assert solution.molecule.canonical_eq(Molecule.from_smiles(smiles)), text
        assert sorted((a.element.as_lit().symbol, a.charge.as_lit(), a.implicit_hydrogens.as_lit(),
                       a.unpaired_electrons.as_lit().count) for a in solution.molecule.atoms) == \
            sorted(rdkit_readings(mol)), text
