"""SMILES as RDKit and public databases write it: a double bond without configuration between marked ones, cis/trans
at the nitrogen of an imine that donates to a metal, and ':' between atoms written in upper case.

- An unmarked double bond between two marked ones (the middle bond of a triene) gets no configuration, and the two
  marks at its end are the flanking bonds' own: the text reads, the flanking bonds keep their configurations, and
  the same marks at an end of a bond marked at its other end are still refused.
- An imine nitrogen that donates to a metal reads with the configuration of the plain imine, whichever way the
  dative bond is written (`->` or `<-`, the metal before or after the substituent, a chelate's ring closure):
  every writing gives one canonical form. So does a stereo centre that donates (a phosphine or a sulfoxide on a
  metal): it has the configuration of the free ligand, its lone pair where the metal is.
  An amine nitrogen with one hydrogen on a metal keeps its configuration too: its hydrogen and the lone pair it
  gives stand as the hydrogen and the fourth carbon of the ammonium ion that has a carbon in the metal's place.
- A '@' that the stereo frame cannot keep (a thioether sulfur, which gives one of two lone pairs; a metal taking
  pairs) is refused, and the message says where it stands and to write it without '@'.
- A dative bond anywhere in the molecule leaves the aromatic reading of the rest as it is without the bond.
- A double bond whose both ends donate to one metal keeps its configuration (the metal closes no ring of ordinary
  bonds).
- ':' next to an atom written in upper case (which reads as not aromatic), bracket atoms included, is refused, and
  the message says where the ':' stands and what to write instead.
"""

import random

import _vesk_native_testing as nt
import pytest

from test_canonical_user import renumber_text
from vesk import (
    ContradictionError,
    Molecule,
    ModelConversionError,
    Reaction,
    SmilesIoConfig,
    StereoCoset,
)

LENIENT = SmilesIoConfig.lenient()


def read(text):
    return Molecule.from_smiles(text, io_config=LENIENT)


def same_side(m, x, y):
    """Whether atoms x and y, neighbours of the two ends of a double bond with a stereo bond, lie on one side of
    it; None when the bond holds no stereo bond. Coset 0 puts frame positions 0 and 2 on one side."""
    for sb in m.stereo_bonds:
        atoms = [lig.atom_id for lig in sb.ligands]
        if x in atoms[:2] and y in atoms[2:]:
            i, j = atoms.index(x), atoms.index(y, 2)
        elif y in atoms[:2] and x in atoms[2:]:
            i, j = atoms.index(y), atoms.index(x, 2)
        else:
            continue
        return (sb.configuration.coset == StereoCoset.Lit(0)) == (i == j - 2)
    return None


def _rdkit():
    Chem = pytest.importorskip("rdkit.Chem")
    from rdkit import RDLogger

    RDLogger.DisableLog("rdApp.*")
    return Chem


# ---------------------------------------------------------------- an unmarked double bond between marked ones

# (text, the middle bond's ends, {(x, y): whether x and y lie on one side of a flanking bond}).
TRIENES = [
    ("CC=C(/C=C\\C)/C=C/C", (1, 2), {(2, 5): True, (2, 8): False}),
    ("C/C=C\\C(=CC)/C=C/C", (3, 4), {(0, 3): True, (3, 8): False}),
    ("C/C=C\\C(=NC)/C=C/C", (3, 4), {(0, 3): True, (3, 8): False}),
    ("C/C=C\\C(=[O+]C)/C=C/C", (3, 4), {(0, 3): True, (3, 8): False}),
    ("CC(C)=C\\C(=CC)/C", (1, 3), {}),
]


@pytest.mark.parametrize("text,middle,flanking", TRIENES, ids=[t for t, _, _ in TRIENES])
def test_triene_with_an_unmarked_middle_bond_reads(text, middle, flanking):
    m = Molecule.from_smiles(text)
    sites = {tuple(sorted(m.bonds[sb.site_id].atom_ids)) for sb in m.stereo_bonds}
    assert middle not in sites
    assert len(m.stereo_bonds) == len(flanking)
    assert {pair: same_side(m, *pair) for pair in flanking} == flanking
    # The other configuration of a flanking bond (its last mark turned) is another molecule.
    if flanking:
        last = text.rindex("/")
        assert not Molecule.from_smiles(text[:last] + "\\" + text[last + 1:]).canonical_eq(m)
    # In any atom order: one Full form.
    rng = random.Random(text)
    full = m.canonicalize()
    for _ in range(5):
        assert Molecule.parse(renumber_text(m.render(), rng)[0]).canonicalize() == full


@pytest.mark.parametrize("text,middle,flanking", TRIENES, ids=[t for t, _, _ in TRIENES])
def test_triene_writings_of_rdkit_give_one_form(text, middle, flanking):
    Chem = _rdkit()
    rd = Chem.MolFromSmiles(text)
    assert rd.GetBondBetweenAtoms(*middle).GetStereo() == Chem.BondStereo.STEREONONE
    writings = [Chem.MolToSmiles(rd)] + list(Chem.MolToRandomSmilesVect(rd, 5, randomSeed=7))
    # As resolved and as read from the text, before resolution.
    for read_text in (Molecule.from_smiles, nt.lift_smiles):
        full = read_text(text).canonicalize().render()
        assert [read_text(w).canonicalize().render() for w in writings] == [full] * len(writings)


@pytest.mark.parametrize("text,atom", [
    ("F/C(\\F)=C/F", 1),
    ("F/C=C(/F)/F", 2),
    ("C/C=C(/C=C\\C)/C=C/C", 2),
])
def test_contradicting_marks_of_a_configured_bond_are_refused(text, atom):
    with pytest.raises(ModelConversionError, match=f"^contradictory cis/trans markers at atom {atom}$"):
        Molecule.from_smiles(text)


# ---------------------------------------------------------------- cis/trans at a dative donor

# Per molecule its writings, the atoms (x, y) across the C=N of the first writing, the plain imine (the molecule
# without its metal) and the same atoms there.
DATIVE_IMINES = [
    ("trans", ["C/C=[N](/C)->[Cu]", "C/C=[N](->[Cu])/C", "C\\C=[N](->[Cu])\\C", "[Cu]<-[N](\\C)=C/C",
               "[Cu]<-[N](=C/C)\\C", "C/C=[N]1/C.[Cu]<-1", "C/C=[N]1->[Cu].C\\1"],
     (0, 3), "C/C=N/C", (0, 3)),
    ("cis", ["C/C=[N](\\C)->[Cu]", "C/C=[N](->[Cu])\\C", "[Cu]<-[N](/C)=C/C", "[Cu]<-[N](=C/C)/C"],
     (0, 3), "C/C=N\\C", (0, 3)),
    # A copper chelate of a hydrazone, as RDKit writes it and in five of RDKit's random writings.
    ("chelate", ["CCCCCC1N/[N]2=C/c3ccccc3[O-]->[Cu+2]<-2<-[O]=1",
                 "c1cc2/C=[N]3->[Cu+2](<-[O]=C(N\\3)CCCCC)<-[O-]c2cc1",
                 "[O]1->[Cu+2]2<-[N](=C\\c3c([O-]->2)cccc3)/NC=1CCCCC",
                 "N1C(=[O]->[Cu+2]2<-[O-]c3c(/C=[N]/1->2)cccc3)CCCCC",
                 "C(C1N/[N]2->[Cu+2](<-[O-]c3ccccc3\\C=2)<-[O]=1)CCCC",
                 "c1c2/C=[N]3/NC(=[O]->[Cu+2]<-3<-[O-]c2ccc1)CCCCC"],
     (6, 9), "CCCCCC(=O)N/N=C/c1ccccc1[O-]", (7, 10)),
]


@pytest.mark.parametrize("name,writings,atoms,plain,plain_atoms", DATIVE_IMINES, ids=[r[0] for r in DATIVE_IMINES])
def test_dative_imine_writings_give_one_form_with_the_plain_configuration(name, writings, atoms, plain,
                                                                          plain_atoms):
    forms = {read(w).canonicalize().render() for w in writings}
    assert len(forms) == 1, writings
    first = read(writings[0])
    assert len(first.stereo_bonds) == 1
    assert same_side(first, *atoms) == same_side(Molecule.from_smiles(plain), *plain_atoms) is not None
    # As read from the text, before resolution, the writings agree as well.
    lifted = {nt.lift_lenient_smiles(w).canonicalize().render() for w in writings}
    assert len(lifted) == 1, writings


@pytest.mark.parametrize("name,writings,atoms,plain,plain_atoms", DATIVE_IMINES, ids=[r[0] for r in DATIVE_IMINES])
def test_dative_imines_as_rdkit_writes_them(name, writings, atoms, plain, plain_atoms):
    """RDKit's canonical and random writings read as the table's writings do, and RDKit has the plain imine's
    configuration too: the metal removed, its canonical SMILES is the plain imine's."""
    Chem = _rdkit()
    rd = Chem.MolFromSmiles(writings[0])
    full = read(writings[0]).canonicalize()
    texts = [Chem.MolToSmiles(rd)] + list(Chem.MolToRandomSmilesVect(rd, 10, randomSeed=11))
    assert [read(t).canonicalize() == full for t in texts] == [True] * len(texts)
    bare = Chem.RWMol(rd)
    for a in sorted((a.GetIdx() for a in rd.GetAtoms() if a.GetSymbol() == "Cu"), reverse=True):
        bare.RemoveAtom(a)
    Chem.SanitizeMol(bare)
    assert Chem.MolToSmiles(bare) == Chem.MolToSmiles(Chem.MolFromSmiles(plain))


# ---------------------------------------------------------------- a stereo centre at a dative donor


def stereo_centres(m):
    return sorted((sa.site_id, [(lig.atom_id, str(lig.kind)) for lig in sa.ligands], str(sa.configuration))
                  for sa in m.stereo_atoms)


# Per complex its writings (the first with the metal last, so that the ligand's atoms are numbered as in the free
# ligand) and the free ligand.
DATIVE_CENTRES = [
    ("phosphine", ["C[P@](CC)(c1ccccc1)->[Pd]", "C[P@@](CC)(->[Pd])c1ccccc1", "C[P@](->[Pd])(CC)c1ccccc1",
                   "[Pd]<-[P@@](C)(CC)c1ccccc1", "[Pd]<-[P@@](CC)(c1ccccc1)C", "C[P@]1(CC)c2ccccc2.[Pd]<-1",
                   "[Pd]1.C[P@]->1(CC)c1ccccc1"],
     "C[P@](CC)c1ccccc1"),
    ("sulfoxide", ["C[S@](CC)(=O)->[Pt]", "C[S@@](CC)(->[Pt])=O", "[Pt]<-[S@@](C)(CC)=O", "O=[S@@](CC)(C)->[Pt]"],
     "C[S@](CC)=O"),
    # A diphosphine chelate: both centres donate, one through a ring closure.
    ("chelate", ["C[P@@]1(c2ccccc2)CC[P@@](C)(c2ccccc2)->[Pd]<-1",
                 "C[P@](c2ccccc2)(->[Pd]<-[P@]3(C)c4ccccc4)CC3",
                 "[Pd]1<-[P@](C)(c2ccccc2)CC[P@@](C)(c2ccccc2)->1"],
     "C[P@@](c2ccccc2)CC[P@@](C)c2ccccc2"),
    # Two phosphines on a square-planar platinum, whose own mark gives no stereo.
    ("square planar", ["CC[P@](C)(c1ccccc1)->[Pt@SP1](Cl)(Cl)<-[P@@](CC)(C)c1ccccc1",
                       "Cl[Pt@SP1](Cl)(<-[P@](C)(CC)c1ccccc1)<-[P@](C)(CC)c1ccccc1"],
     None),
]


@pytest.mark.parametrize("name,writings,free", DATIVE_CENTRES, ids=[r[0] for r in DATIVE_CENTRES])
def test_dative_donor_centre_writings_give_one_form_with_the_free_configuration(name, writings, free):
    forms = {read(w).canonicalize().render() for w in writings}
    assert len(forms) == 1, writings
    lifted = {nt.lift_lenient_smiles(w).canonicalize().render() for w in writings}
    assert len(lifted) == 1, writings
    first = read(writings[0])
    assert first.stereo_atoms
    if free is not None:
        assert stereo_centres(first) == stereo_centres(Molecule.from_smiles(free))
        # The other configuration is another molecule.
        turned = writings[0].replace("@@", "!").replace("@", "@@").replace("!", "@")
        assert not read(turned).canonical_eq(first)


@pytest.mark.parametrize("name,writings,free", DATIVE_CENTRES, ids=[r[0] for r in DATIVE_CENTRES])
def test_dative_donor_centres_as_rdkit_writes_them(name, writings, free):
    Chem = _rdkit()
    # RDKit reads the table's writings as one molecule too (the platinum's own mark aside).
    assert len({Chem.MolToSmiles(Chem.MolFromSmiles(w.replace("@SP1", ""))) for w in writings}) == 1
    rd = Chem.MolFromSmiles(writings[0])
    full = read(writings[0]).canonicalize()
    texts = [Chem.MolToSmiles(rd)] + list(Chem.MolToRandomSmilesVect(rd, 12, randomSeed=5))
    assert [read(t).canonicalize() == full for t in texts] == [True] * len(texts), texts


# ---------------------------------------------------------------- ':' between atoms written in upper case

BOTH = "between atoms written in upper case, which are"
ONE = "next to an atom written in upper case, which is"


# (text, the ':' position, the ends' wording, the text written as the message says)
@pytest.mark.parametrize("text,position,ends,fixed", [
    ("C:1:C:C:C:C:C1", 1, BOTH, "c1ccccc1"),
    ("C:C", 1, BOTH, "C=C"),
    ("C1:C:C:C:C:C:1", 12, BOTH, "c1ccccc1"),
    ("C1CCCCC:1", 7, BOTH, "C1CCCCC1"),
    ("CC.C:[C]C", 4, BOTH, "CC.C-[CH]=C"),
    ("c1ccccc1:C", 8, ONE, "c1ccccc1C"),
    # Bracket atoms, whose electrons the text leaves open, are no exception.
    ("[C]:[C]", 3, BOTH, "[C]=[C]"),
    ("[CH]1:[CH]:[CH]:[CH]:[CH]:[CH]:1", 30, BOTH, "[cH]1[cH][cH][cH][cH][cH]1"),
    ("c1cccc2c1:[CH]:[CH]:[CH]:[CH]:2", 29, ONE, "c1cccc2c1cccc2"),
])
def test_colon_between_upper_case_atoms_says_where_and_what_to_write(text, position, ends, fixed):
    with pytest.raises(ContradictionError) as e:
        Molecule.from_smiles(text)
    message = str(e.value)
    assert message.startswith(f"':' at position {position} is an aromatic bond {ends} not aromatic: write aromatic "
                              "atoms in lower case, or a single or double bond; discharge: aromatic bond BondId(")
    assert "lies outside every aromatic system" in message
    assert Molecule.from_smiles(fixed)


def test_colon_in_a_reaction_side_names_its_place_in_the_whole_text():
    with pytest.raises(ContradictionError, match=r"^products: ':' at position 6 is an aromatic bond between atoms"):
        Reaction.from_reaction_smiles("C=C>>C:C")


# ---------------------------------------------------------------- an amine nitrogen with one hydrogen on a metal


def configuration(m, stand_in):
    """The configuration of m's one stereo centre as the parity of its frame put in ascending order, its hydrogen
    first and its lone pair read as the atom stand_in: equal for two molecules when the ligands so named stand
    alike."""
    (sa,) = m.stereo_atoms
    keys = []
    for lig in sa.ligands:
        kind = str(lig.kind)
        keys.append(-1 if kind.endswith("ImplicitHydrogen") else stand_in if kind.endswith("LonePair") else lig.atom_id)
    odd = sum(1 for i in range(len(keys)) for j in range(i + 1, len(keys)) if keys[i] > keys[j]) % 2
    return (sa.configuration.coset == StereoCoset.Lit(1)) != bool(odd)


# Writings of one complex of a secondary amine (the first with the metal last, numbered as the ammonium ion that
# has a carbon in the metal's place), the ammonium ion and the metal's atom.
AMINE_COMPLEXES = [
    ("platinum", ["C[N@@H](CC)->[Pt](Cl)(Cl)Cl", "C[N@H](->[Pt](Cl)(Cl)Cl)CC", "Cl[Pt](Cl)(Cl)<-[N@@H](C)CC",
                  "[Pt](Cl)(Cl)(Cl)<-[N@@H](C)CC", "CC[N@H](C)->[Pt](Cl)(Cl)Cl", "C[N@H]1CC.Cl[Pt]<-1(Cl)Cl"],
     "C[N@@H+](CC)C(Cl)(Cl)Cl", 4),
    ("ring", ["C1CC[N@@H](C(C)C1)->[Cu]", "[Cu]<-[N@H]1CCCCC1C", "CC1CCCC[N@@H]1->[Cu]"],
     None, None),
]


@pytest.mark.parametrize("name,writings,ammonium,metal", AMINE_COMPLEXES, ids=[r[0] for r in AMINE_COMPLEXES])
def test_amine_with_one_hydrogen_on_a_metal_keeps_its_configuration(name, writings, ammonium, metal):
    forms = {read(w).canonicalize().render() for w in writings}
    assert len(forms) == 1, writings
    lifted = {nt.lift_lenient_smiles(w).canonicalize().render() for w in writings}
    assert len(lifted) == 1, writings
    first = read(writings[0])
    turned = writings[0].replace("@@", "!").replace("@", "@@").replace("!", "@")
    assert not read(turned).canonical_eq(first)
    if ammonium is not None:
        # The hydrogen and the lone pair given to the metal stand as the hydrogen and the carbon of the ion.
        assert configuration(first, metal) == configuration(Molecule.from_smiles(ammonium), metal)


@pytest.mark.parametrize("complex_text,ion,metal", [
    ("Cl[Pt](Cl)(Cl)<-[N@@H](C)CC", "ClC(Cl)(Cl)[N@@H+](C)CC", 1),
    ("C[N@H](->[Pt](Cl)(Cl)Cl)CC", "C[N@H+](C(Cl)(Cl)Cl)CC", 2),
    ("C[N@@H](CC)->[Pt](Cl)(Cl)Cl", "C[N@@H+](CC)C(Cl)(Cl)Cl", 4),
])
def test_amine_on_a_metal_stands_as_the_ammonium_ion_wherever_the_metal_is_written(complex_text, ion, metal):
    assert configuration(read(complex_text), metal) == configuration(Molecule.from_smiles(ion), metal)
    assert Molecule.from_smiles(ion).canonical_eq(Molecule.from_smiles("C[N@@H+](CC)C(Cl)(Cl)Cl"))

def test_amine_with_one_hydrogen_on_a_metal_against_rdkit():
    """RDKit reads the complex but drops the mark at the nitrogen; the ion that has a carbon in the metal's place
    keeps it, with one label whether that carbon is written last or first (as the table's writings have the
    metal)."""
    Chem = _rdkit()
    from rdkit.Chem import rdCIPLabeler

    assert "@" not in Chem.MolToSmiles(Chem.MolFromSmiles(AMINE_COMPLEXES[0][1][0]))
    labels = []
    for text in ("C[N@@H+](CC)C(Cl)(Cl)Cl", "ClC(Cl)(Cl)[N@@H+](C)CC"):
        ion = Chem.MolFromSmiles(text)
        rdCIPLabeler.AssignCIPLabels(ion)
        labels.append([a.GetProp("_CIPCode") for a in ion.GetAtoms() if a.HasProp("_CIPCode")])
    assert labels == [["S"], ["S"]]
    assert Molecule.from_smiles("C[N@@H+](CC)C(Cl)(Cl)Cl").canonical_eq(Molecule.from_smiles(
        "ClC(Cl)(Cl)[N@@H+](C)CC"))


# ---------------------------------------------------------------- a mark the stereo frame cannot keep

TWO_PAIRS = ("marks a centre with two lone pairs, one given across a dative bond: its stereo frame holds one lone "
             "pair, so the configuration cannot be kept; write it without '@'")
ACCEPTOR = ("marks a centre with ligands across dative or hydrogen bonds that its stereo frame does not hold (it "
            "holds the atoms joined by ordinary bonds, a hydrogen and one lone pair), so the configuration cannot be "
            "kept; write it without '@'")


@pytest.mark.parametrize("text,position,cause", [
    ("C[S@](CC)->[Pt](Cl)(Cl)Cl", 3, TWO_PAIRS),
    ("CC[S@](C)->[Zn]", 4, TWO_PAIRS),
    ("[Zn]<-[S@](C)CC", 8, TWO_PAIRS),
    ("C[S@]1CC.[Zn]<-1", 3, TWO_PAIRS),
    ("Cl[Zn@](Cl)(<-N)<-O", 5, ACCEPTOR),
    ("N->[Zn@@](Cl)(Cl)<-O", 6, ACCEPTOR),
])
def test_a_mark_the_stereo_frame_cannot_keep_says_where_and_what_to_write(text, position, cause):
    with pytest.raises(ContradictionError) as e:
        read(text)
    assert str(e.value).startswith(f"'@' at position {position} {cause}; stereo inconsistency: ")
    read(text.replace("@", ""))


# ---------------------------------------------------------------- dative bonds and the Kekulé reading


# (text with a dative bond, the same text without it or its part, the systems' sizes of both)
@pytest.mark.parametrize("text,plain,sizes", [
    ("C=c1ccccc1=C.N->[Cu]", "C=c1ccccc1=C", []),
    ("C=c1cccc[nH]1.N->[Cu]", "C=c1cccc[nH]1", [6]),
    ("c1ccccc1.N->[Cu]", "c1ccccc1", [6]),
    ("c1ccncc1->[Cu]", "c1ccncc1", [6]),
    ("[O-]c1ccccc1->[Cu]", "[O-]c1ccccc1", [6]),
    ("c1ccc2n(c1)->[Cu]<-n1ccccc21", "c1ccc(-c2ccccn2)nc1", [6, 6]),
])
def test_a_dative_bond_leaves_the_aromatic_reading_alone(text, plain, sizes):
    m = read(text)
    assert sorted(len(s.atom_ids) for s in m.aromatic_systems) == sizes
    assert sorted(len(s.atom_ids) for s in Molecule.from_smiles(plain).aromatic_systems) == sizes


# ---------------------------------------------------------------- a double bond whose both ends give to one metal


@pytest.mark.parametrize("text,other,trans", [
    ("C/C1=C(/C)->[Pd]<-1", "C/C1=C(\\C)->[Pd]<-1", True),
    ("[Pd]1<-C(/C)=C(/C)->1", "[Pd]1<-C(/C)=C(\\C)->1", False),
])
def test_double_bond_donating_at_both_ends_keeps_its_configuration(text, other, trans):
    m = read(text)
    assert len(m.stereo_bonds) == 1
    methyls = [a for a in range(len(m.atoms)) if m.atoms[a].implicit_hydrogens.as_lit() == 3]
    assert same_side(m, *methyls) is (not trans)
    assert not read(other).canonical_eq(m)
    assert not read(text.replace("/", "").replace("\\", "")).stereo_bonds



@pytest.mark.parametrize("text", ["C/C1=C(/C)->[Pd]<-1", "C/C1=C(\\C)->[Pd]<-1", "CC/C1=C(/C)->[Pt](Cl)(Cl)<-1"])
def test_double_bond_donating_at_both_ends_as_rdkit_writes_it(text):
    Chem = _rdkit()
    rd = Chem.MolFromSmiles(text)
    doubles = [b for b in rd.GetBonds() if b.GetBondTypeAsDouble() == 2]
    assert [b.GetStereo() != Chem.BondStereo.STEREONONE for b in doubles] == [True]
    full = read(text).canonicalize()
    texts = [Chem.MolToSmiles(rd)] + list(Chem.MolToRandomSmilesVect(rd, 12, randomSeed=3))
    assert [read(t).canonicalize() == full for t in texts] == [True] * len(texts), texts

# ---------------------------------------------------------------- ':' at one upper-case atom in a lowercase ring


@pytest.mark.parametrize("text,position", [("C1:c:c:c:c:c:1", 2), ("C:c", 1), ("c:C", 1), ("c1ccccc1:C", 8)])
def test_colon_next_to_one_upper_case_atom_is_explained_alike(text, position):
    with pytest.raises(ContradictionError) as e:
        Molecule.from_smiles(text)
    assert str(e.value).startswith(f"':' at position {position} is an aromatic bond {ONE} not aromatic: write "
                                   "aromatic atoms in lower case, or a single or double bond; ")
