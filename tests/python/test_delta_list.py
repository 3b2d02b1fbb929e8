"""The Deltas list, its iterator, and its normal form against the native one."""

import pytest

import vesk._native as n
from vesk._native import AtomDelta, Delta, Deltas, NumForm


@pytest.fixture(scope="module")
def nt():
    return pytest.importorskip("_vesk_native_testing")


def atom_add(i, charge=0):
    f = n.AtomForm(n.Element("C"))
    f.charge = charge
    return Delta.Atom(AtomDelta.Add(i, f))


def charge(i, old, new):
    return Delta.Atom(AtomDelta.ModifyField(i, n.AtomFieldChange.Charge(NumForm.Lit(old), NumForm.Lit(new))))


def test_shape():
    assert Deltas.__doc__ == "Resolved deltas in insertion order. Mutable, value-equal, and unhashable."
    assert Deltas.__text_signature__ == "(entries=...)"
    assert Deltas.append.__doc__ == "Append one detached delta snapshot."
    assert Deltas.extend.__doc__ == "Append another container or iterable after snapshotting the complete RHS."
    assert Deltas.normalize.__doc__ == "Return the normal form without mutating the receiver."
    assert Deltas.equiv.__doc__ == "Compare normal forms while leaving structural equality unchanged."
    with pytest.raises(TypeError):

        class Sub(Deltas):  # noqa: F841
            pass


def test_empty():
    ds = Deltas()
    assert len(ds) == 0 and not ds
    assert repr(ds) == "Deltas([])"
    assert list(ds) == []


@pytest.mark.parametrize("entries", [None, "ab", [1], 5, (x for x in [])])
def test_constructor_refuses(entries):
    with pytest.raises(TypeError) as info:
        Deltas(entries)
    assert "while processing 'entries'" in info.value.__notes__


def test_constructor_accepts_sequences_and_lists():
    d = atom_add(0)
    ds = Deltas((d,))
    assert len(ds) == 1
    copy = Deltas(ds)
    assert copy == ds and copy is not ds
    copy.append(d)
    assert len(ds) == 1


def test_indexing():
    d0, d1, d2 = atom_add(0), atom_add(1), charge(0, 0, 1)
    ds = Deltas([d0, d1, d2])
    n_ = len(ds)
    assert ds[0] == d0 and ds[-1] == d2 and ds[-n_] == d0
    assert ds[0] is not ds[0]
    for bad in (n_, -n_ - 1):
        with pytest.raises(IndexError, match="delta index out of range"):
            ds[bad]
    with pytest.raises(TypeError):
        ds[0:1]
    with pytest.raises(TypeError):
        ds[0] = d0
    assert repr(ds) == f"Deltas([{d0!r}, {d1!r}, {d2!r}])"
    assert eval(repr(ds), vars(n)) == ds


def test_append_and_extend():
    d = atom_add(0)
    ds = Deltas()
    ds.append(d)
    assert ds[-1] == d and ds[-1] is not d
    ds.extend(ds)
    assert len(ds) == 2
    ds.extend([charge(0, 0, 1), charge(0, 1, 2)])
    assert len(ds) == 4
    ds.extend((d,))
    assert len(ds) == 5
    with pytest.raises(TypeError) as info:
        ds.extend(x for x in [d])
    assert "while processing 'other'" in info.value.__notes__
    with pytest.raises(TypeError):
        ds.append(AtomDelta.Add(0, n.AtomForm(n.Element("C"))))
    assert len(ds) == 5


def test_iteration_is_a_snapshot():
    d = atom_add(0)
    ds = Deltas([d, d])
    it = iter(ds)
    assert iter(it) is it
    ds.append(charge(0, 0, 1))
    assert list(it) == [d, d]
    with pytest.raises(StopIteration):
        next(it)
    assert len(list(ds)) == 3
    assert type(iter(ds)).__name__ == "DeltaIter"


def test_equality_is_ordered_and_structural():
    a, b = atom_add(0), atom_add(1)
    assert Deltas([a, b]) == Deltas([a, b])
    assert Deltas([a, b]) != Deltas([b, a])
    assert Deltas([a, b]).equiv(Deltas([b, a]))
    assert Deltas([a]) != Deltas([a, a])
    assert not (Deltas() == [])
    ds = Deltas([a])
    with pytest.raises(TypeError):
        hash(ds)
    with pytest.raises(TypeError):
        ds < ds  # noqa: B015
    with pytest.raises(TypeError) as info:
        ds.equiv([a])
    assert "while processing 'other'" in info.value.__notes__


def test_normalize():
    ds = Deltas([charge(0, 0, 1), charge(0, 1, 2)])
    before = repr(ds)
    assert ds.normalize() == Deltas([charge(0, 0, 2)])
    assert repr(ds) == before
    bad = Deltas([atom_add(0), atom_add(0)])
    with pytest.raises(n.ContradictionError, match="reached a contradiction"):
        bad.normalize()
    assert len(bad) == 2
    # Two lists that both fail to normalise are equivalent; one failing and one not are not.
    other_bad = Deltas([charge(1, 0, 1), charge(1, 2, 3)])
    assert bad.equiv(other_bad)
    assert not bad.equiv(Deltas())
    assert Deltas([charge(0, 1, 1)]).equiv(Deltas())


@pytest.mark.parametrize("seed", range(40))
def test_normalize_and_equiv_agree_with_native(nt, seed):
    entries = nt.random_deltas(seed, 2 + seed % 7)
    ds = nt.Deltas(entries)
    expected = nt.native_normalize(entries)
    if expected is None:
        with pytest.raises(nt.ContradictionError):
            ds.normalize()
    else:
        assert ds.normalize() == nt.Deltas(expected)
        assert list(ds.normalize()) == expected
    other = nt.random_deltas(seed + 1000, 1 + seed % 5)
    assert ds.equiv(nt.Deltas(other)) == nt.native_equiv(entries, other)
    assert ds.equiv(nt.Deltas(list(reversed(entries)))) == nt.native_equiv(entries, list(reversed(entries)))
    assert ds.equiv(ds)


def test_round_trip_through_the_list(nt):
    samples = [nt.native_delta(i) for i in range(nt.delta_sample_count())]
    ds = nt.Deltas(samples)
    assert list(ds) == samples
    for i, d in enumerate(ds):
        assert nt.native_delta_equals(i, d)
    assert eval(repr(ds), vars(nt)) == ds


def _molecule_deltas(mol):
    """Adds of every atom and bond of a molecule, with the forms its views show."""
    out = []
    for view in mol.atoms:
        f = n.AtomForm(view.element)
        f.isotope_mass = view.isotope_mass
        f.charge = view.charge
        f.implicit_hydrogens = view.implicit_hydrogens
        f.lone_pairs = view.lone_pairs
        out.append(Delta.Atom(AtomDelta.Add(view.id, f)))
    for view in mol.bonds:
        f = n.BondForm.parse("1")
        f.order = view.order
        f.charge = view.charge
        out.append(Delta.Bond(n.BondDelta.Add(view.id, tuple(view.atom_ids), f)))
    return out


def test_real_molecules_in_any_order(shared_data):
    import random

    rng = random.Random(7)
    lines = shared_data("molecules/chembl_rings.smi").read_text().splitlines()[:40]
    for line in lines:
        mol = n.Molecule.from_smiles(line.split()[0])
        entries = _molecule_deltas(mol)
        ds = Deltas(entries)
        shuffled = entries[:]
        rng.shuffle(shuffled)
        other = Deltas(shuffled)
        assert other.equiv(ds) and ds.equiv(other)
        assert other.normalize() == ds.normalize()
        assert ds.normalize().normalize() == ds.normalize()
        assert eval(repr(ds), vars(n)) == ds
        # Undoing every change in reverse order leaves nothing.
        undo = Deltas(entries + [d.inverse() for d in reversed(entries)])
        assert len(undo.normalize()) == 0 and undo.equiv(Deltas())
