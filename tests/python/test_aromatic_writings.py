# Aromatic choices that do not follow the writing: every writing of one
# molecule resolves to one form, also where several aromatic systems or
# hydrogen placements tie, and a large ring system with many open atoms
# resolves at once.
import random

import pytest

from vesk._native import Molecule

# A corrole with three NH: the macrocycle's systems tie on members and
# electrons, and which NH they hold must not follow the atom order.
COROLE_WRITINGS = (
    "c1cc2cc3ccc([nH]3)c3ccc(cc1[nH]2)[nH]3",
    "c1c2[nH]c(cc3ccc(c4[nH]c1cc4)[nH]3)cc2",
)

# Molecules whose aromatic selection meets a tie: open hydrogens on
# nitrogens a symmetry exchanges, or do not, and ring systems of equal
# totals.
TIED = [
    pytest.param(COROLE_WRITINGS[0], id="corrole"),
    pytest.param("c1cc2cc3ccc(cc4ccc(cc5ccc(cc1n2)[nH]5)n4)[nH]3", id="porphyrin"),
    pytest.param("c1ccc2nc[nH]c2c1", id="benzimidazole"),
    pytest.param("Cc1ccc2nc[nH]c2c1", id="methylbenzimidazole"),
    pytest.param("c1ncc2nc[nH]c2n1", id="purine"),
    pytest.param("Cc1n[nH]c(C)c1", id="dimethylpyrazole"),
    pytest.param("Cc1cc(C(F)(F)F)[nH]n1", id="pyrazole"),
    pytest.param("c1nn[nH]c1", id="triazole"),
    pytest.param("Oc1ccc2[nH]ccc2c1", id="hydroxyindole"),
    # Where the open hydrogen goes must not follow the atom order.
    pytest.param("c1nc2cncnc2n1", id="purine-open-h"),
    pytest.param("c1ncnn1", id="triazole-open-h"),
    pytest.param("c1nnnn1", id="tetrazole-open-h"),
    pytest.param("Cc1nnnn1", id="methyltetrazole-open-h"),
    pytest.param("c1ccc2nncc2c1", id="indazole-open-h"),
    pytest.param("c1cc2nc1cc1ccc(cc3ccc(cc4ccc(c2)n4)n3)n1", id="porphyrin-open-h"),
    pytest.param("n1c2ccccc2c2ccccc12", id="carbazole-open-h"),
    # The hydrogen's two places each give one system over three fused rings
    # in a row; one of them is the union of all three, which must be found
    # also where the middle ring comes first.
    pytest.param("Cc1cn2c(nc3c2c(=O)nc(=O)n3C)n1C(C)C", id="imidazopurinedione-open-h"),
]

# Two writings of it: the middle ring first in the second.
ROW_WRITINGS = (
    "Cc1cn2c(nc3c2c(=O)nc(=O)n3C)n1C(C)C",
    "n1c(=O)c2n3c(nc2n(C)c1=O)n(C(C)C)c(C)c3",
)


def random_writings(smiles, count, seed):
    """`count` random writings of `smiles`: its atoms in random orders,
    written by RDKit as they were read (aromatic flags kept)."""
    Chem = pytest.importorskip("rdkit.Chem")
    m = Chem.MolFromSmiles(smiles, sanitize=False)
    assert m is not None, smiles
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        order = list(range(m.GetNumAtoms()))
        rng.shuffle(order)
        shuffled = Chem.RenumberAtoms(m, order)
        out.append(Chem.MolToSmiles(shuffled, canonical=False))
    return out


def test_the_two_corrole_writings_are_one_molecule():
    a, b = (Molecule.from_smiles(s) for s in COROLE_WRITINGS)
    assert a.canonical_eq(b)
    assert b.canonical_eq(a)


@pytest.mark.parametrize("smiles", TIED)
def test_random_writings_resolve_to_one_form(smiles):
    first = Molecule.from_smiles(smiles)
    for text in random_writings(smiles, 20, seed=len(smiles)):
        assert Molecule.from_smiles(text).canonical_eq(first), text


def test_a_row_of_three_rings_resolves_alike_whichever_ring_comes_first():
    a, b = (Molecule.from_smiles(s) for s in ROW_WRITINGS)
    assert a.canonical_eq(b)
    assert [len(list(v.atom_ids)) for v in a.aromatic_systems] == [12]


def test_random_writings_of_the_corrole_by_rdkit():
    Chem = pytest.importorskip("rdkit.Chem")
    first = Molecule.from_smiles(COROLE_WRITINGS[0])
    m = Chem.MolFromSmiles(COROLE_WRITINGS[0])
    seen = set()
    for seed in range(20):
        text = Chem.MolToSmiles(m, doRandom=True, canonical=False) if seed else COROLE_WRITINGS[1]
        seen.add(text)
        assert Molecule.from_smiles(text).canonical_eq(first), text
    assert len(seen) > 1


def test_molecules_without_ties_keep_their_form():
    # Fixed hydrogens decide: the writings differ as molecules.
    assert not Molecule.from_smiles("Cc1cc[nH]n1").canonical_eq(Molecule.from_smiles("Cc1ccn[nH]1"))
    for smiles in ("c1ccccc1", "c1ccc2ccccc2c1", "c1ccncc1", "c1cc[nH]c1", "c1ccc2[nH]ccc2c1"):
        m = Molecule.from_smiles(smiles)
        assert len(list(m.aromatic_systems)) == 1, smiles


def aza_acene(rings, nitrogens):
    """A linear acene of `rings` rings, written rung by rung with one ring
    label, whose peripheral atoms of the inner rings 2, 3, … are bare
    aromatic nitrogens, `nitrogens` of them (top and bottom in turn)."""
    inner = [(k, side) for k in range(2, rings) for side in (0, 1)][:nitrogens]
    atom = lambda k, side: "n" if (k, side) in inner else "c"
    s = ""
    for k in range(rings + 1):
        if k > 0:
            s += atom(k, 0)
        branch = "c" + ("1" if k > 0 else "")
        if k < rings:
            branch += atom(k + 1, 1) + "1"
        s += "c(" + branch + ")"
    return s


def test_a_long_aza_acene_with_twelve_open_nitrogens_resolves():
    text = aza_acene(250, 12)  # 1,002 atoms, 4,096 assignments
    assert text.count("n") == 12 and aza_acene(2, 0) == "c(cc1)cc(c1c1)cc(c1)"
    m = Molecule.from_smiles(text)
    systems = list(m.aromatic_systems)
    assert len(systems) == 1
    assert len(list(systems[0].atom_ids)) == len(list(m.atoms)) == 1002


# Fused rings that each pass with one electron per atom when an [nH] keeps
# an unpaired electron: the molecules are closed-shell, the [nH] gives its
# lone pair to the ring union. (text, (members, electrons) of each system)
CLOSED_SHELL = [
    pytest.param("c1nc2cccc3cccc([nH]1)c32", [(13, 14)], id="perimidine"),
    pytest.param("c1cc2cc3ccc(cc4ccc(cc5ccc(cc1n2)[nH]5)n4)[nH]3", [(24, 26)], id="porphine"),
    pytest.param("c1cn2ccnc2[nH]1", [(8, 10)], id="imidazopyrazine"),
    pytest.param("O=c1cc[nH]c2ccnn12", [(9, 10)], id="pyrazolopyrimidinone"),
    pytest.param("CC[C@@H]1CN(C(=O)NCC(F)(F)F)C[C@@H]1c1cnc2cnc3[nH]ccc3n12", [(12, 14)], id="upadacitinib"),
    pytest.param("c1cc[nH]c1", [(5, 6)], id="pyrrole"),
    pytest.param("c1ccc2[nH]ccc2c1", [(9, 10)], id="indole"),
    pytest.param("c1ncc2nc[nH]c2n1", [(9, 10)], id="purine"),
    pytest.param("c1ccc2c(c1)[nH]c1ccccc12", [(13, 14)], id="carbazole"),
]

# Written radicals keep their unpaired electrons: (text, systems, atoms with
# unpaired electrons). The pyrrolyl radical has no closed-shell aromatic
# reading.
RADICALS = [
    pytest.param("[c]1ccccc1", [(6, 6)], [0], id="phenyl"),
    pytest.param("c1cc[n]c1", [(5, 6)], [3], id="pyrrolyl"),
    pytest.param("C[CH2]", [], [1], id="ethyl"),
    pytest.param("C[O]", [], [1], id="methoxyl"),
    pytest.param("c1ccccc1[O]", [(6, 6)], [6], id="phenoxyl"),
]


def systems_of(m):
    return [(len(list(s.atom_ids)), sum(s.electrons.as_lit())) for s in m.aromatic_systems]


def unpaired_atoms(m):
    return [a.id for a in m.atoms if a.unpaired_electrons.count.as_lit()]


@pytest.mark.parametrize("smiles, systems", CLOSED_SHELL)
def test_fused_nh_rings_read_closed_shell(smiles, systems):
    m = Molecule.from_smiles(smiles)
    assert systems_of(m) == systems
    assert unpaired_atoms(m) == []
    # Each [nH] gives its lone pair: it keeps none.
    members = {i for s in m.aromatic_systems for i in s.atom_ids}
    nh = [a for a in m.atoms
          if a.id in members and a.element.as_lit().symbol == "N" and a.implicit_hydrogens.as_lit() == 1]
    assert nh and all(a.lone_pairs.as_lit() == 0 for a in nh)


@pytest.mark.parametrize("smiles, systems, unpaired", RADICALS)
def test_written_radicals_keep_their_unpaired_electrons(smiles, systems, unpaired):
    m = Molecule.from_smiles(smiles)
    assert systems_of(m) == systems
    assert unpaired_atoms(m) == unpaired


@pytest.mark.parametrize("smiles, systems", CLOSED_SHELL)
def test_closed_shell_readings_agree_with_rdkit_in_every_writing(smiles, systems):
    Chem = pytest.importorskip("rdkit.Chem")
    first = Molecule.from_smiles(smiles)
    for text in [smiles] + random_writings(smiles, 8, seed=len(smiles)):
        m = Molecule.from_smiles(text)
        assert m.canonical_eq(first), text
        rd = Chem.MolFromSmiles(text)
        assert [a.unpaired_electrons.count.as_lit() for a in m.atoms] == [
            a.GetNumRadicalElectrons() for a in rd.GetAtoms()], text


# Marks whose only aromatic reading leaves an [nH] with an unpaired electron
# while the Kekulé reading of the same marks is closed-shell: the Kekulé
# reading holds. (text, (members, electrons) of each system)
KEKULE_CLOSED_SHELL = [
    # Exocyclic double bonds on a diketopiperazine written aromatic: the
    # ring would hold 4 electrons with closed-shell [nH], so it is no system
    # (RDKit's model, which counts such rings, calls it aromatic; both read
    # no radical).
    pytest.param("COc1ccc(/C=c2\\[nH]c(=O)/c(=C\\c3ccc(OC)cc3OC)[nH]c2=O)c(OC)c1", [(6, 6), (6, 6)],
                 id="quinoid-diketopiperazine"),
]


@pytest.mark.parametrize("smiles, systems", KEKULE_CLOSED_SHELL)
def test_closed_shell_kekule_readings_win_over_aromatic_radicals(smiles, systems):
    Chem = pytest.importorskip("rdkit.Chem")
    first = Molecule.from_smiles(smiles)
    assert systems_of(first) == systems
    for text in [smiles] + random_writings(smiles, 8, seed=len(smiles)):
        m = Molecule.from_smiles(text)
        assert m.canonical_eq(first), text
        assert unpaired_atoms(m) == [], text
        rd = Chem.MolFromSmiles(text)
        assert [a.unpaired_electrons.count.as_lit() for a in m.atoms] == [
            a.GetNumRadicalElectrons() for a in rd.GetAtoms()], text
