"""Atom typing against the default reading and RDKit: ring nitrogens with three bonds bring their pairs (uracils,
caffeine, 9-substituted purines), d-block metals with bonds, phosphines and the hypervalent states that take
hydrogens only where their bonds leave room; and rows that read alike before and after (pyrrole, imidazole, purine,
pyridine, phosphonium, phosphine oxides, sulfoxides)."""

import random

import pytest

from vesk import (
    AtomTypeRegistry,
    ChemistryModel,
    ContradictionError,
    Molecule,
    Solution,
    ValenceModel,
    ValenceTieBreak,
)

Chem = pytest.importorskip("rdkit.Chem")
RDLogger = pytest.importorskip("rdkit.RDLogger")
RDLogger.DisableLog("rdApp.*")

D = ChemistryModel.default()
TYPING_MOST_SATURATED = ChemistryModel(connectivity=D.connectivity, aromaticity=D.aromaticity, stereo=D.stereo,
                                       valence=ValenceModel(candidates=D.valence.candidates,
                                                            tie_break=ValenceTieBreak.MostSaturated))


def atom_readings(m):
    """Each atom's element, charge, hydrogens, lone pairs and unpaired electrons."""
    return [(a.element.as_lit().symbol, a.charge.as_lit(), a.implicit_hydrogens.as_lit(), a.lone_pairs.as_lit(),
             a.unpaired_electrons.as_lit().count) for a in m.atoms]


def pi_electrons(m):
    return sorted(sum(s.electrons.as_lit()) for s in m.aromatic_systems)


def random_writings(smiles, count, seed):
    mol = Chem.MolFromSmiles(smiles)
    rng = random.Random(seed)
    out = set()
    for _ in range(4 * count):
        Chem.rdBase.SeedRandomNumberGenerator(rng.randrange(1 << 30))
        out.add(Chem.MolToSmiles(mol, doRandom=True))
        if len(out) == count:
            break
    return sorted(out)


def skeleton(mol, aromatic_bonds, charges):
    """RDKit's molecule as a molecule document: its elements and bonds, hydrogens open; aromatic bonds "1#a" or
    Kekulé, charges written or open."""
    kekule = Chem.Mol(mol)
    Chem.Kekulize(kekule, clearAromaticFlags=True)
    atoms = []
    for a in mol.GetAtoms():
        q = a.GetFormalCharge()
        atoms.append(f'"{a.GetSymbol()}' + (f'#c{ {0: "0", 1: "+", -1: "-"}.get(q, f"{q:+d}")}' if charges else "")
                     + '"')
    bonds = []
    for b, k in zip(mol.GetBonds(), kekule.GetBonds()):
        order = "1#a" if aromatic_bonds and b.GetIsAromatic() else str(int(k.GetBondTypeAsDouble()))
        bonds.append(f'[{b.GetBeginAtomIdx()} {b.GetEndAtomIdx()} "{order}"]')
    return "{:atoms [" + " ".join(atoms) + "] :bonds [" + " ".join(bonds) + "]}"


def resolved(doc, model=TYPING_MOST_SATURATED):
    solution = Molecule.parse(doc).resolve(chemistry_model=model)
    assert isinstance(solution, Solution.Determined), (doc, solution)
    return solution.molecule


def rdkit_hydrogens(mol):
    return [a.GetTotalNumHs() for a in mol.GetAtoms()]


def reference(mol, aromatic_bonds):
    """The default reading of RDKit's molecule without its stereo, in RDKit's atom order: with aromatic bonds its
    aromatic writing, else its Kekulé writing (which keeps its double bonds and has no aromatic system)."""
    mol = Chem.Mol(mol)
    Chem.RemoveStereochemistry(mol)
    if not aromatic_bonds:
        Chem.Kekulize(mol, clearAromaticFlags=True)
    return Molecule.from_smiles(Chem.MolToSmiles(mol, canonical=False, kekuleSmiles=not aromatic_bonds))


# Row 1: a ring nitrogen with three sigma bonds brings its pair to the ring's system, as under the SMILES valence;
# the default model read these with the N-CH3 pairs kept out (2 and 6 electrons) and left caffeine open.
RING_NITROGENS = [
    ("1,3-dimethyluracil", "Cn1ccc(=O)n(C)c1=O", [6]),
    ("1,3-dimethylquinazolinedione", "Cn1c(=O)c2ccccc2n(C)c1=O", [10]),
    ("caffeine", "Cn1cnc2c1c(=O)n(C)c(=O)n2C", [10]),
    ("theophylline", "Cn1c(=O)c2[nH]cnc2n(C)c1=O", [10]),
    ("thymidine", "Cc1cn([C@H]2C[C@H](O)[C@@H](CO)O2)c(=O)[nH]c1=O", [6]),
]


@pytest.mark.parametrize("name, smiles, electrons", RING_NITROGENS, ids=[r[0] for r in RING_NITROGENS])
def test_ring_nitrogen_with_three_bonds_brings_its_pair(name, smiles, electrons):
    for text in [smiles] + random_writings(smiles, 6, seed=name):
        reference = Molecule.from_smiles(text)
        typed = Molecule.from_smiles(text, chemistry_model=D)
        assert typed.canonical_eq(reference), text
        assert atom_readings(typed) == atom_readings(reference), text
        assert pi_electrons(typed) == pi_electrons(reference) == electrons, text


# Row 2: the skeletons of 9-substituted purines, aromatic bonds "1#a", charges written, under atom typing with
# MostSaturated, come back with the molecule's own hydrogens (two more, on N3 and N7, before).
PURINES = [
    ("adenosine", "Nc1ncnc2c1ncn2[C@@H]1O[C@H](CO)[C@@H](O)[C@H]1O"),
    ("9-methyladenine", "Cn1cnc2c(N)ncnc21"),
    ("cladribine", "Nc1nc(Cl)nc2c1ncn2[C@H]1C[C@H](O)[C@@H](CO)O1"),
    ("9-benzyladenine", "Nc1ncnc2c1ncn2Cc1ccccc1"),
    ("vidarabine", "Nc1ncnc2c1ncn2[C@@H]1O[C@H](CO)[C@@H](O)[C@@H]1O"),
    ("9-methylpurine", "Cn1cnc2cncnc21"),
]


@pytest.mark.parametrize("name, smiles", PURINES, ids=[r[0] for r in PURINES])
def test_nine_substituted_purine_skeletons_keep_their_hydrogens(name, smiles):
    for text in [smiles] + random_writings(smiles, 5, seed=name):
        mol = Chem.MolFromSmiles(text)
        m = resolved(skeleton(mol, aromatic_bonds=True, charges=True))
        assert [a.implicit_hydrogens.as_lit() for a in m.atoms] == rdkit_hydrogens(mol), text
        assert m.canonical_eq(reference(mol, aromatic_bonds=True)), text


def test_nine_substituted_purines_of_chembl_keep_their_hydrogen_count(shared_data):
    """Every 9-substituted purine of the ChEMBL set as a "1#a" skeleton with charges written: as many hydrogens as
    RDKit gives it (a guanine may take its ring hydrogen on another nitrogen; the count holds)."""
    pattern = Chem.MolFromSmarts("*-n1cnc2c1ncnc2")
    orders = {Chem.BondType.SINGLE, Chem.BondType.DOUBLE, Chem.BondType.TRIPLE, Chem.BondType.AROMATIC}
    seen, wrong = 0, []
    for line in shared_data("molecules/chembl20_chiral.smi").read_text(encoding="utf-8").splitlines():
        if not line.strip():
            continue
        mol = Chem.MolFromSmiles(line.split()[0])
        if mol is None or not mol.HasSubstructMatch(pattern) or not all(b.GetBondType() in orders
                                                                          for b in mol.GetBonds()):
            continue
        seen += 1
        solution = Molecule.parse(skeleton(mol, True, True)).resolve(chemistry_model=TYPING_MOST_SATURATED)
        if not isinstance(solution, Solution.Determined) or sum(
                a.implicit_hydrogens.as_lit() for a in solution.molecule.atoms) != sum(rdkit_hydrogens(mol)):
            wrong.append(line)
    assert seen > 100
    assert wrong == []


# Row 4: d-block metals with bonds read as the default reading reads them, atom by atom.
METALS = [
    "CC[Zn]CC",
    "C[Hg]Cl",
    "[Cu]Cl",
    "Cl[Fe](Cl)Cl",
    "Cl[Pt-2](Cl)([NH3+])[NH3+]",  # cisplatin with its dative bonds as separated charges
    "N#C[Fe-4](C#N)(C#N)(C#N)(C#N)C#N",  # ferrocyanide
    "N#C[Fe-3](C#N)(C#N)(C#N)(C#N)C#N",  # ferricyanide: one unpaired electron
    "N[Co](N)(N)(N)(N)Cl",
    "CN(C)C1=[S+][Zn]2(S1)SC(=[S+]2)N(C)C",
    "C[N+]12CCCC1C3=CC=C[N+](=C3)[Ni+2]245([N+]6=CC(=CC=C6)C7CCC[N+]47C)[N+]8=CC(=CC=C8)C9CCC[N+]59C",
    "O=C1O[Cu]2(NC3=C1C=CC=C3)NC4=C(C=CC=C4)C(=O)O2",
    "N1=C2C=C3[N+]4=C(C=C5C=CC(=N5)C=C6[N+](=C(C=C1C=C2)C=C6)[Zn-2]4)C=C3",
    "CC(=O)O[Hg]c1ccccc1",
    "Cl[Pd]Cl",
    "[Ag]C#N",
    "C[Au]",
    "[Zn+2]",
    "[Cu+]",
    # Main-group metals read alike before.
    "C[Mg]Br",
    "C[Sn](C)(C)C",
]


@pytest.mark.parametrize("smiles", METALS)
def test_metals_with_bonds_read_as_the_default_reading(smiles):
    for text in [smiles] + random_writings(smiles, 3, seed=smiles):
        reference = Molecule.from_smiles(text)
        typed = Molecule.from_smiles(text, chemistry_model=D)
        assert atom_readings(typed) == atom_readings(reference), text
        assert typed.canonical_eq(reference), text


D_BLOCK = ("Sc Ti V Cr Mn Fe Co Ni Cu Zn Y Zr Nb Mo Tc Ru Rh Pd Ag Cd Hf Ta W Re Os Ir Pt Au Hg").split()


@pytest.mark.parametrize("metal", D_BLOCK)
def test_every_d_block_metal_takes_bonds_in_its_charges(metal):
    """A d-block metal with one to four chlorines, neutral or charged from -2 to +3, reads alike under both models
    wherever the default reading reads it and the registry has a section for its charge (every charge from -4 to its
    highest common oxidation state); in a charge without one, a bracket atom reads so where the default reads it
    closed-shell, and typing names the metal where the default reads unpaired electrons."""
    element = Molecule.from_smiles(f"[{metal}]").atoms[0].element.as_lit()
    registry = AtomTypeRegistry.default()
    read = 0
    for charge in [0, -2, -1, 1, 2, 3]:
        written = {0: "", -1: "-", 1: "+"}.get(charge, f"{charge:+d}")
        for n in range(1, 5):
            text = f"[{metal}{written}]" + "(Cl)" * n
            try:
                default_reading = Molecule.from_smiles(text)
            except ContradictionError:
                continue  # more bonds than the charge leaves electrons for
            if not registry.patterns_for_element_and_charge(element, charge):
                if default_reading.atoms[0].unpaired_electrons.as_lit().count == 0:
                    assert atom_readings(Molecule.from_smiles(text, chemistry_model=D)) == \
                        atom_readings(default_reading), text
                    continue
                with pytest.raises(ContradictionError, match=rf"^no atom-typing match for AtomId\(0\) \(element {metal},"):
                    Molecule.from_smiles(text, chemistry_model=D)
                continue
            read += 1
            assert atom_readings(Molecule.from_smiles(text, chemistry_model=D)) == atom_readings(default_reading), text
    assert read >= 10


def test_a_neutral_ammine_with_four_covalences_is_refused():
    """Written with a neutral NH3 bonded to the metal, cisplatin's nitrogens have four covalences: the default
    reading makes each a radical, atom typing has no such type and names the nitrogen. The platinum itself types."""
    with pytest.raises(ContradictionError, match=r"^no atom-typing match for AtomId\(3\) \(element N, charge Some\(0\)\)$"):
        Molecule.from_smiles("Cl[Pt](Cl)([NH3])[NH3]", chemistry_model=D)
    assert Molecule.from_smiles("Cl[Pt](Cl)([NH3])[NH3]").atoms[3].unpaired_electrons.as_lit().count == 1
    typed = Molecule.from_smiles("Cl[Pt](Cl)(N)N", chemistry_model=D)
    assert atom_readings(typed) == atom_readings(Molecule.from_smiles("Cl[Pt](Cl)(N)N"))


def test_metal_types_take_no_hydrogens():
    """A skeleton's metal keeps the bonds it is drawn with: no hydrogens pile up on it under MostSaturated."""
    m = resolved('{:atoms ["C" "Zn" "C"] :bonds [[0 1 "1"] [1 2 "1"]]}')
    assert m.canonical_eq(Molecule.from_smiles("C[Zn]C"))
    assert m.atoms[1].implicit_hydrogens.as_lit() == 0


# Row 5: skeletons with phosphorus (and its neighbours in the table) under atom typing with MostSaturated, charge
# written or open: PR3 comes back as itself, P-H stays where the bonds need it.
P_SKELETONS = [
    ("trimethylphosphine", "CP(C)C"),
    ("triphenylphosphine", "c1ccc(cc1)P(c1ccccc1)c1ccccc1"),
    ("trimethyl phosphite", "COP(OC)OC"),
    ("phosphorus trichloride", "ClP(Cl)Cl"),
    ("dimethylphosphine oxide", "C[PH](C)=O"),
    ("dimethyl phosphonate", "CO[PH](=O)OC"),
    ("hypophosphorous acid", "O=[PH2]O"),
    ("phenylphosphinic acid", "O=[PH](O)c1ccccc1"),
    ("trimethylphosphine oxide", "CP(C)(C)=O"),
    ("tetramethylphosphonium", "C[P+](C)(C)C"),
    ("methylphosphonic acid", "CP(=O)(O)O"),
    ("triphenylphosphonium ylide", "C=P(c1ccccc1)(c1ccccc1)c1ccccc1"),
    ("dimethyl sulfide", "CSC"),
    ("dimethyl sulfoxide", "CS(C)=O"),
    ("dimethyl sulfone", "CS(C)(=O)=O"),
    ("methanesulfonic acid", "CS(=O)(=O)O"),
    ("trimethylarsine", "C[As](C)C"),
    ("trimethylstibine", "C[Sb](C)C"),
    ("dimethyl selenide", "C[Se]C"),
    ("chloromethane", "CCl"),
    ("bromobenzene", "Brc1ccccc1"),
]


# A cation's charges are written (drawn without its counter-ion, its skeleton with open charges is a neutral
# molecule's); a neutral molecule's both ways.
P_CASES = [(name, smiles, charges) for name, smiles in P_SKELETONS for charges in (True, False)
           if charges or "+" not in smiles]


@pytest.mark.parametrize("name, smiles, charges", P_CASES,
                         ids=[f"{n}, charges {'written' if c else 'open'}" for n, _, c in P_CASES])
def test_kekule_skeletons_come_back_as_themselves(name, smiles, charges):
    mol = Chem.MolFromSmiles(smiles)
    for aromatic in ([False, True] if mol.GetAromaticAtoms() else [False]):
        m = resolved(skeleton(mol, aromatic, charges))
        assert [a.implicit_hydrogens.as_lit() for a in m.atoms] == rdkit_hydrogens(mol), aromatic
        assert m.canonical_eq(reference(mol, aromatic)), aromatic


# Rows that read alike before: the default model reads them as the default reading does, and their skeletons come
# back as themselves under atom typing with MostSaturated.
UNCHANGED = ["c1cc[nH]c1", "Cn1cccc1", "c1c[nH]cn1", "c1ncc2nc[nH]c2n1", "c1ccncc1", "C[P+](C)(C)C", "CP(C)(C)=O",
             "CS(C)=O"]


@pytest.mark.parametrize("smiles", UNCHANGED)
def test_rows_read_alike_before_still_do(smiles):
    for text in [smiles] + random_writings(smiles, 4, seed=smiles):
        default_reading = Molecule.from_smiles(text)
        typed = Molecule.from_smiles(text, chemistry_model=D)
        assert typed.canonical_eq(default_reading), text
        assert atom_readings(typed) == atom_readings(default_reading), text
        mol = Chem.MolFromSmiles(text)
        m = resolved(skeleton(mol, aromatic_bonds=False, charges=True))
        assert [a.implicit_hydrogens.as_lit() for a in m.atoms] == rdkit_hydrogens(mol), text
        assert m.canonical_eq(reference(mol, aromatic_bonds=False)), text
        if mol.GetAromaticAtoms():
            # Aromatic bonds leave open which ring nitrogen of imidazole or purine holds the hydrogen: as many
            # hydrogens, and the same pi electrons.
            m = resolved(skeleton(mol, aromatic_bonds=True, charges=True))
            assert sum(a.implicit_hydrogens.as_lit() for a in m.atoms) == sum(rdkit_hydrogens(mol)), text
            assert pi_electrons(m) == pi_electrons(default_reading), text
