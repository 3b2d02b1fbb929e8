"""Molecule documents of real molecules: written from RDKit's reading of the
shared SMILES sets, read back, renumbered, and named with keywords."""

import functools
import random

import pytest

from vesk._native import Entity, Molecule, MoleculeDefaults, MoleculeMetadata

Chem = pytest.importorskip("rdkit.Chem")

ORDERS = {
    Chem.BondType.SINGLE: "1",
    Chem.BondType.DOUBLE: "2",
    Chem.BondType.TRIPLE: "3",
}


def sample(path, count, seed):
    lines = [line.split()[0] for line in path.read_text().splitlines() if line.strip()]
    rng = random.Random(seed)
    out = []
    for smiles in rng.sample(lines, len(lines)):
        mol = Chem.MolFromSmiles(smiles)
        if mol is None or mol.GetNumAtoms() == 0:
            continue
        Chem.Kekulize(mol, clearAromaticFlags=True)
        if all(b.GetBondType() in ORDERS for b in mol.GetBonds()):
            out.append((smiles, mol))
        if len(out) == count:
            break
    return out


def atom_text(atom):
    text = atom.GetSymbol()
    if atom.GetIsotope():
        text += f"#i{atom.GetIsotope()}"
    text += f"#c{atom.GetFormalCharge():+d}" if atom.GetFormalCharge() else "#c0"
    text += f"#h{atom.GetTotalNumHs()}"
    if atom.GetNumRadicalElectrons():
        text += f"#u{atom.GetNumRadicalElectrons()}"
    return text


def document(mol, order=None, bond_order=None, keywords=False):
    """The molecule's document with its atoms listed in `order` (new position
    -> RDKit index) and its bonds in `bond_order`; with `keywords` every atom
    and bond carries a keyword naming its RDKit index and bonds refer to their
    atoms by keyword."""
    n = mol.GetNumAtoms()
    order = list(range(n)) if order is None else order
    bond_order = list(range(mol.GetNumBonds())) if bond_order is None else bond_order
    position = {old: new for new, old in enumerate(order)}
    atoms = []
    for old in order:
        text = f'"{atom_text(mol.GetAtomWithIdx(old))}"'
        atoms.append(f"[:a{old} {text}]" if keywords else text)
    bonds = []
    for old in bond_order:
        b = mol.GetBondWithIdx(old)
        u, v = b.GetBeginAtomIdx(), b.GetEndAtomIdx()
        order_text = ORDERS[b.GetBondType()]
        if keywords:
            bonds.append(f'{{:id :b{old} :atoms [:a{u} :a{v}] :attrs "{order_text}"}}')
        else:
            bonds.append(f'[{position[u]} {position[v]} "{order_text}"]')
    return "{:atoms [" + " ".join(atoms) + "] :bonds [" + " ".join(bonds) + "]}"


@functools.cache
def _sample(path, count, seed):
    return sample(path, count, seed)


@pytest.fixture
def molecules(shared_data):
    return _sample(shared_data("molecules/chembl_rings.smi"), 150, 59) + _sample(
        shared_data("molecules/znp50k.smi"), 150, 60
    )


def test_real_molecules_read_back_from_their_own_text(molecules):
    concrete = MoleculeDefaults.concrete()
    for smiles, mol in molecules:
        m = Molecule.parse(document(mol))
        assert repr(m) == f"Molecule(atoms={mol.GetNumAtoms()}, bonds={mol.GetNumBonds()})", smiles
        text = m.render()
        assert str(m) == text and Molecule.parse(text) == m and Molecule.parse(text).render() == text, smiles
        filled = Molecule.parse(document(mol), defaults=concrete)
        assert Molecule.parse(filled.render(defaults=concrete), defaults=concrete) == filled, smiles
        assert Molecule.parse(filled.render()) == filled, smiles


def test_keyword_references_agree_with_positions_under_renumbering(molecules):
    rng = random.Random(5959)
    for smiles, mol in molecules:
        n, nb = mol.GetNumAtoms(), mol.GetNumBonds()
        order = rng.sample(range(n), n)
        bond_order = rng.sample(range(nb), nb)
        positional = Molecule.parse(document(mol, order, bond_order))
        named, meta = Molecule.parse_with_metadata(document(mol, order, bond_order, keywords=True))
        assert named == positional and named.render() == positional.render(), smiles
        for new, old in enumerate(order):
            assert meta.entity(f"a{old}") == Entity.Atom(new), smiles
            assert meta.keyword(Entity.Atom(new)) == f"a{old}", smiles
        for new, old in enumerate(bond_order):
            assert meta.entity(f"b{old}") == Entity.Bond(new), smiles
        # The named text reads back to the same molecule and names.
        text = named.render_with_metadata(meta)
        again, meta_again = Molecule.parse_with_metadata(text)
        assert again == named and meta_again == meta and again.render_with_metadata(meta_again) == text, smiles


def test_remap_follows_the_renumbering(molecules):
    nt = pytest.importorskip("_vesk_native_testing")
    rng = random.Random(159)
    for smiles, mol in molecules[:60]:
        n, nb = mol.GetNumAtoms(), mol.GetNumBonds()
        order = rng.sample(range(n), n)
        bond_order = rng.sample(range(nb), nb)
        _, before = nt.Molecule.parse_with_metadata(document(mol, keywords=True))
        _, after = nt.Molecule.parse_with_metadata(document(mol, order, bond_order, keywords=True))
        atoms = [(old, new) for new, old in enumerate(order)]
        bonds = [(old, new) for new, old in enumerate(bond_order)]
        correspondence = nt.molecule_correspondence([(atoms, n, n), (bonds, nb, nb)] + [([], 0, 0)] * 6)
        assert before.remap(correspondence) == after, smiles
        # Dropping the last atom from the image drops only its keyword.
        kept = [(old, new) for old, new in atoms if old != n - 1]
        partial = nt.molecule_correspondence([(kept, n, n), (bonds, nb, nb)] + [([], 0, 0)] * 6)
        remapped = before.remap(partial)
        assert remapped.entity(f"a{n - 1}") is None and remapped != after, smiles
        assert all(remapped.entity(f"a{old}") == nt.Entity.Atom(new) for old, new in kept), smiles


def test_metadata_of_a_larger_molecule_is_refused_by_a_smaller_one(molecules):
    from vesk._native import MetadataError

    for smiles, mol in molecules[:40]:
        n = mol.GetNumAtoms()
        if n < 2:
            continue
        _, meta = Molecule.parse_with_metadata(document(mol, keywords=True))
        smaller = Molecule.parse("{:atoms [" + " ".join(['"C"'] * (n - 1)) + "]}")
        with pytest.raises(MetadataError, match=f"^metadata entity is out of range: atom {n - 1}$"):
            smaller.render_with_metadata(meta)
        assert isinstance(meta, MoleculeMetadata)
