# The bonds and dative bonds of a Molecule object as live views: index
# resolution, lookups by atoms (hostile ids included), reads and writes through
# views and item assignment, iteration, shared tables, and real molecules under
# random renumbering.
import random

import pytest

import _vesk_native_testing as nt
from vesk._native import (
    AtomConstraintsForm,
    AtomForm,
    BondConstraintForm as BCF,
    BondConstraintsForm,
    BondConstraintsView,
    BondForm,
    BondView,
    BondViews,
    BooleanForm as B,
    DativeBondConstraintForm as DCF,
    DativeBondConstraintsForm,
    DativeBondConstraintsView,
    DativeBondForm,
    DativeBondView,
    DativeBondViews,
    Molecule,
    NumForm as N,
    RingMembershipForm,
    RingScope,
    UnpairedElectronsForm,
)

HOSTILE_ATOMS = (4, 10**6, 10**9, 2**31, 2**32 - 1)


def notes(info):
    return getattr(info.value, "__notes__", [])


def chain():
    """C0-C1=C2-O3, with a dative bond from O3 and C1 onto C0 (donors given
    in descending order) and one from O3 onto C2."""
    return Molecule.parse(
        '{:atoms ["C" "C" "C" "O"] :bonds [[0 1 "1"] [1 2 "2"] [2 3 "1"]]'
        ' :dative-bonds [{:donors [3 1] :acceptor 0 :attrs "1"} {:donors [3] :acceptor 2 :attrs "1#R(6)2"}]}'
    )


# ---------------------------------------------------------------- bond views


def test_bond_index_resolution_and_reprs():
    m = chain()
    views = m.bonds
    assert isinstance(views, BondViews) and len(views) == 3 and views is not m.bonds and bool(views)
    assert views[-1].id == 2 and views[True].id == 1 and views[0] is not views[0] and views[0] != views[0]
    assert repr(views) == "BondViews(len=3)" and repr(views[1]) == "BondView(id=1)"
    for index in (3, -4, 2**63 - 1, -(2**63), 2**63, -(2**63) - 1):
        with pytest.raises(IndexError, match=f"^bond id {index} out of range for 3 bonds$"):
            views[index]
    for index in (slice(0, 2), "0", 1.0, None):
        with pytest.raises(TypeError) as info:
            views[index]
        assert notes(info) == ["while processing 'index'"]
    for cls in (BondView, BondViews):
        with pytest.raises(TypeError):
            cls()
    empty = Molecule().bonds
    assert len(empty) == 0 and not empty and list(empty) == [] and repr(empty) == "BondViews(len=0)"
    with pytest.raises(NotImplementedError, match="^can't delete item$"):
        del empty[0]
    with pytest.raises(IndexError, match="^bond id 0 out of range for 0 bonds$"):
        empty[0]


def test_bond_view_reads():
    m = chain()
    v = m.bonds[1]
    assert v.id == 1 and v.atom_ids == (1, 2) and isinstance(v.atom_ids, tuple)
    assert v.order == N.Lit(2) and v.order is not v.order
    assert list(v.asdict()) == ["order", "charge", "unpaired_electrons", "constraints"]
    assert v.asdict() == m.bonds[1].asdict() and v.asdict()["order"] == N.Lit(2)
    assert isinstance(v.constraints, BondConstraintsView) and len(v.constraints) == 0
    with pytest.raises(AttributeError):
        v.atom_ids = (0, 1)
    with pytest.raises(AttributeError):
        v.id = 0


def test_bond_lookup_by_atoms():
    m = chain()
    for a, b, bond in ((0, 1, 0), (1, 0, 0), (1, 2, 1), (2, 1, 1), (3, 2, 2)):
        assert m.bonds.of(a, b).id == bond and isinstance(m.bonds.of(a, b), BondView)
    assert m.bonds.of(first=3, second=2).id == 2
    for a, b in ((0, 2), (0, 3), (0, 0), (3, 3)):
        assert m.bonds.of(a, b) is None
    # Ids that name no atom find nothing, in either place.
    for x in HOSTILE_ATOMS:
        assert m.bonds.of(x, 0) is None and m.bonds.of(0, x) is None and m.bonds.of(x, x) is None
    assert Molecule().bonds.of(0, 0) is None
    for args, name in (((-1, 0), "first"), ((0, -1), "second"), ((2**32, 0), "first"), ((0, 2**32), "second")):
        with pytest.raises(OverflowError) as info:
            m.bonds.of(*args)
        assert notes(info) == [f"while processing '{name}'"]
    for args, name in ((("0", 1), "first"), ((0, 1.0), "second"), ((None, 1), "first")):
        with pytest.raises(TypeError) as info:
            m.bonds.of(*args)
        assert notes(info) == [f"while processing '{name}'"]


def test_bond_view_writes_show_through_every_view():
    m = chain()
    a, b = m.bonds[0], m.bonds.of(1, 0)
    a.order = 2
    a.charge = N.Lit(-1)
    a.unpaired_electrons = UnpairedElectronsForm(1, 2)
    assert (b.order, b.charge, b.unpaired_electrons) == (N.Lit(2), N.Lit(-1), UnpairedElectronsForm(1, 2))
    cs_a, cs_b = a.constraints, m.bonds[0].constraints
    cs_a.aromatic = True
    assert cs_b.aromatic == B.Lit(True) and b.asdict()["constraints"] == {"aromatic": B.Lit(True)}
    a.constraints = BondConstraintsForm([])
    assert len(cs_b) == 0
    for name, value in (("order", None), ("charge", "x"), ("unpaired_electrons", 2), ("constraints", [])):
        with pytest.raises(TypeError) as info:
            setattr(a, name, value)
        assert notes(info) == ["while processing 'value'"]
    for name in ("order", "charge", "unpaired_electrons", "constraints"):
        with pytest.raises(AttributeError, match="^property has no deleter$"):
            delattr(a, name)
    assert m.bonds[1].order == N.Lit(2) and m.bonds[2].order == N.Lit(1)  # the others are untouched


def test_bond_item_assignment():
    m = chain()
    before = m.bonds[0]
    m.bonds[0] = BondForm.double()
    assert before.order == N.Lit(2) and m.bonds[0].order == N.Lit(2) and m.bonds[0].atom_ids == (0, 1)
    source = BondForm.aromatic()
    m.bonds[-1] = source
    source.order = 3  # the molecule keeps its copy
    assert m.bonds[2].order == N.Lit(1) and m.bonds[2].constraints.aromatic == B.Lit(True)
    m.bonds[2] = BondForm(1)  # the whole value, constraints included
    assert len(m.bonds[2].constraints) == 0
    # A read-only form is accepted; its flag stays behind.
    ro = nt.readonly_bond_form(nt.BondForm(3))
    nm = nt.Molecule.parse('{:atoms ["C" "C"] :bonds [[0 1 "1"]]}')
    nm.bonds[0] = ro
    assert nm.bonds[0].order == nt.NumForm.Lit(3)
    nm.bonds[0].order = 1
    assert ro.order == nt.NumForm.Lit(3)
    with pytest.raises(TypeError) as info:
        m.bonds[0] = DativeBondForm(1)
    assert notes(info) == ["while processing 'bond'"]
    with pytest.raises(TypeError) as info:
        m.bonds["0"] = BondForm(1)
    assert notes(info) == ["while processing 'index'"]
    with pytest.raises(IndexError, match="^bond id 3 out of range for 3 bonds$"):
        m.bonds[3] = BondForm(1)
    with pytest.raises(NotImplementedError, match="^can't delete item$"):
        del m.bonds[0]
    assert [v.order for v in m.bonds] == [N.Lit(2), N.Lit(2), N.Lit(1)]


def test_bond_iteration():
    m = chain()
    it = iter(m.bonds)
    assert iter(it) is it and [v.id for v in it] == [0, 1, 2]
    with pytest.raises(StopIteration):
        next(it)
    assert [v.atom_ids for v in m.bonds] == [(0, 1), (1, 2), (2, 3)]
    proxy = m.bonds[1].constraints.ring_size_count
    proxy[6] = 1
    assert m.bonds[1].asdict()["constraints"] == {"ring_size_count_6": N.Lit(1)}


def test_reentrant_arguments_writing_to_the_molecule():
    m = chain()
    views = m.bonds

    class Sneaky:
        def __index__(self):
            views[0].charge = 7  # converted before the molecule is borrowed
            views[2] = BondForm(3)
            return 1

    views[Sneaky()].charge = 3
    views[Sneaky()] = BondForm(2, charge=4)
    assert views[0].charge == N.Lit(7) and views[1].charge == N.Lit(4) and views[2].order == N.Lit(3)
    assert views.of(Sneaky(), 2).id == 1
    views[0].constraints.ring_size_count[Sneaky()] = Sneaky()
    assert views[0].constraints.ring_size_count[1] == N.Lit(1)


# ---------------------------------------------------------------- dative bond views


def test_dative_bond_views():
    m = chain()
    views = m.dative_bonds
    assert isinstance(views, DativeBondViews) and len(views) == 2 and repr(views) == "DativeBondViews(len=2)"
    d = views[0]
    assert isinstance(d, DativeBondView) and repr(d) == "DativeBondView(id=0)" and d.id == 0
    assert d.acceptor == 0 and d.donors == [1, 3] and d.atom_ids == (1, 3, 0)
    assert d.atom_ids == tuple(d.donors) + (d.acceptor,)
    assert d.order == N.Lit(1) and d.asdict() == {"order": N.Lit(1), "constraints": {}}
    assert views[-1].asdict() == {"order": N.Lit(1), "constraints": {"ring_size_count_6": N.Lit(2)}}
    assert isinstance(views[1].constraints, DativeBondConstraintsView)
    for index in (2, -3, 2**64):
        with pytest.raises(IndexError, match=f"^dative bond id {index} out of range for 2 dative bonds$"):
            views[index]
    with pytest.raises(TypeError) as info:
        views[0:1]
    assert notes(info) == ["while processing 'index'"]
    with pytest.raises(NotImplementedError, match="^can't delete item$"):
        del views[0]
    for name in ("acceptor", "donors", "atom_ids", "id"):
        with pytest.raises(AttributeError):
            setattr(d, name, 0)
    assert views[0] != views[0]
    assert not Molecule().dative_bonds and list(Molecule().dative_bonds) == []
    assert [v.id for v in iter(views)] == [0, 1]


def test_dative_bond_lookups():
    m = chain()
    views = m.dative_bonds
    for donors in ([1, 3], [3, 1], (3, 1), range(1, 4, 2)):
        assert views.of(donors, 0).id == 0
    assert views.of([3], 2).id == 1 and views.of(donors=[3], acceptor=2).id == 1
    for donors, acceptor in (([1, 1, 3], 0), ([1], 0), ([1, 2, 3], 0), ([], 0), ([3], 0), ([1, 3], 2)):
        assert views.of(donors, acceptor) is None
    # Ids that name no atom find nothing, as acceptor or as donor.
    for x in HOSTILE_ATOMS:
        assert views.of([1, 3], x) is None and views.of([1, x], 0) is None and views.of([x], x) is None
        assert views.incident(x) == []
    assert [v.id for v in views.incident(3)] == [0, 1] and [v.id for v in views.incident(0)] == [0]
    assert [v.id for v in views.incident(1)] == [0] and [v.id for v in views.incident(2)] == [1]
    assert all(isinstance(v, DativeBondView) for v in views.incident(3))
    with pytest.raises(TypeError) as info:
        views.of("13", 0)
    assert notes(info) == ["while processing 'donors'"]
    for bad in ({1, 3}, iter([1, 3]), None, 5):
        with pytest.raises(TypeError):
            views.of(bad, 0)
    for args in (([-1], 0), ([2**32], 0), ([1], -1)):
        with pytest.raises(OverflowError):
            views.of(*args)
    for bad in (-1, 2**32):
        with pytest.raises(OverflowError) as info:
            views.incident(bad)
        assert notes(info) == ["while processing 'atom'"]
    assert Molecule().dative_bonds.of([], 0) is None and Molecule().dative_bonds.incident(0) == []


def test_dative_bond_writes_and_item_assignment():
    m = chain()
    d, again = m.dative_bonds[0], m.dative_bonds.of([1, 3], 0)
    d.order = 2
    d.constraints.aromatic = True
    assert again.order == N.Lit(2) and again.constraints.aromatic == B.Lit(True)
    d.constraints = m.dative_bonds[1].constraints  # a view of another bond of the same molecule
    assert again.asdict()["constraints"] == {"ring_size_count_6": N.Lit(2)}
    with pytest.raises(TypeError) as info:
        d.order = "x"
    assert notes(info) == ["while processing 'value'"]
    with pytest.raises(TypeError) as info:
        d.constraints = BondConstraintsForm([])
    assert notes(info) == ["while processing 'value'"]
    m.dative_bonds[0] = DativeBondForm(3)
    assert again.order == N.Lit(3) and len(again.constraints) == 0 and again.donors == [1, 3] and again.acceptor == 0
    with pytest.raises(TypeError) as info:
        m.dative_bonds[0] = BondForm(1)
    assert notes(info) == ["while processing 'bond'"]
    with pytest.raises(IndexError, match="^dative bond id 2 out of range for 2 dative bonds$"):
        m.dative_bonds[2] = DativeBondForm(1)


def random_dative_molecule(rng, atoms):
    """A molecule of `atoms` carbons with random dative bonds (no two onto one
    acceptor share a donor); each bond's order is its position plus one, and
    its donors are written in a random order. Returns the molecule and the
    (donors, acceptor) pairs."""
    bonds, used = [], {}
    for _ in range(rng.randrange(0, 8)):
        acceptor = rng.randrange(atoms)
        free = [a for a in range(atoms) if a != acceptor and a not in used.get(acceptor, set())]
        if not free:
            continue
        donors = rng.sample(free, rng.randrange(1, min(3, len(free)) + 1))
        used.setdefault(acceptor, set()).update(donors)
        bonds.append((donors, acceptor))
    entries = " ".join('{:donors [%s] :acceptor %d :attrs "%d"}' % (" ".join(map(str, d)), a, i + 1)
                       for i, (d, a) in enumerate(bonds))
    text = "{:atoms [" + " ".join('"C"' for _ in range(atoms)) + "] :dative-bonds [" + entries + "]}"
    return Molecule.parse(text), bonds


def test_dative_lookups_agree_with_a_scan_under_random_renumbering():
    rng = random.Random(6107)
    for _ in range(150):
        n = rng.randrange(2, 9)
        m, bonds = random_dative_molecule(rng, n)
        views = m.dative_bonds
        assert len(views) == len(bonds)
        for i, (donors, acceptor) in enumerate(bonds):
            v = views[i]
            assert (v.acceptor, v.donors, v.order) == (acceptor, sorted(donors), N.Lit(i + 1))
            query = rng.sample(donors, len(donors))
            assert views.of(query, acceptor).id == i
            assert views.of(query + query[:1], acceptor) is None and views.of(query, n) is None
        for atom in range(n + 1):
            expected = [i for i, (d, a) in enumerate(bonds) if atom == a or atom in d]
            assert [v.id for v in views.incident(atom)] == expected
        # The same bonds over renumbered atoms, listed in another order, are
        # found by their new ids and carry the same values.
        order = rng.sample(range(n), n)  # new position -> old atom
        position = {old: new for new, old in enumerate(order)}
        shuffled = rng.sample(range(len(bonds)), len(bonds))
        entries = " ".join(
            '{:donors [%s] :acceptor %d :attrs "%d"}' % (" ".join(str(position[d]) for d in bonds[i][0]),
                                                          position[bonds[i][1]], i + 1)
            for i in shuffled)
        r = Molecule.parse("{:atoms [" + " ".join('"C"' for _ in range(n)) + "] :dative-bonds [" + entries + "]}")
        for i, (donors, acceptor) in enumerate(bonds):
            found = r.dative_bonds.of([position[d] for d in donors], position[acceptor])
            assert found is not None and found.order == N.Lit(i + 1)
            assert found.donors == sorted(position[d] for d in donors) and found.acceptor == position[acceptor]
        for atom in range(n):
            assert sorted(v.order._0 for v in r.dative_bonds.incident(position[atom])) == sorted(
                v.order._0 for v in views.incident(atom))


def test_view_class_docstrings():
    assert BondView.__doc__ == (
        "A view of one bond within a molecule: a handle to the molecule plus the bond's\n"
        "index. Field reads rebuild the transient native view of the bond; the molecule\n"
        "is never copied.")
    assert BondViews.__doc__ == "The bonds of a molecule, indexed by integer position."
    assert vars(BondView)["atom_ids"].__doc__ == (
        "The two atom indices incident to this bond (read-only — endpoints are\n"
        "topology, not part of the bond value).")
    assert vars(BondView)["constraints"].__doc__ == (
        "The bond's constraints as a live handle onto the molecule: reads borrow the\n"
        "current state, mutators write through to the bond in place.")
    asdict = vars(BondView)["asdict"]
    assert (asdict.__text_signature__, asdict.__doc__) == (
        "($self)", "The fields as a dict keyed by field name; values are Python objects —\n"
        "symmetric with `BondForm.asdict`, read through the view.")
    of = vars(BondViews)["of"]
    assert (of.__text_signature__, of.__doc__) == (
        "($self, first, second)", "The bond between atoms `first` and `second`, or `None`.")
    assert DativeBondViews.__doc__ == "The dative bonds of a molecule, indexed by integer position."
    view = vars(DativeBondView)
    assert view["acceptor"].__doc__ == (
        "The acceptor atom index (read-only — participants are topology, not part of\n"
        "the bond value).")
    assert view["donors"].__doc__ == "The donor atom indices (read-only)."
    assert view["atom_ids"].__doc__ == (
        "All atom indices incident to this dative bond — the donors followed by the\n"
        "acceptor (read-only).")
    assert view["constraints"].__doc__ == (
        "The dative bond's constraints as a live handle onto the molecule: reads borrow\n"
        "the current state, mutators write through to the bond in place.")
    assert (view["asdict"].__text_signature__, view["asdict"].__doc__) == (
        "($self)", "The value fields as a dict keyed by field name; values are Python objects —\n"
        "symmetric with `DativeBondForm.asdict`, read through the view.")
    views = vars(DativeBondViews)
    assert (views["of"].__text_signature__, views["of"].__doc__) == (
        "($self, donors, acceptor)", "The dative bond with exactly this acceptor and donor set, or `None`.")
    assert (views["incident"].__text_signature__, views["incident"].__doc__) == (
        "($self, atom)", "The dative bonds incident on `atom` (as acceptor or donor).")
    for cls in (BondView, BondViews, DativeBondView, DativeBondViews):
        assert "__contains__" not in vars(cls) and "__eq__" not in vars(cls)


# ---------------------------------------------------------------- shared tables


def test_writes_unshare_shared_bond_tables():
    # The test module hands back a second molecule object holding a copy of
    # the first one's native value: the two share their tables until one of
    # them writes.
    Num = nt.NumForm
    writes = [
        lambda m: setattr(m.bonds[0], "order", 3),
        lambda m: setattr(m.bonds[1], "charge", 1),
        lambda m: setattr(m.bonds[0].constraints, "ring_count", 2),
        lambda m: m.bonds[0].constraints.ring_size_count.__setitem__(6, 1),
        lambda m: m.bonds.__setitem__(-1, nt.BondForm(3)),
        lambda m: setattr(m.bonds[1], "constraints", nt.BondConstraintsForm([nt.BondConstraintForm.Aromatic(
            nt.BooleanForm.Lit(True))])),
        lambda m: setattr(m.dative_bonds[0], "order", 2),
        lambda m: setattr(m.dative_bonds[1].constraints, "aromatic", False),
        lambda m: m.dative_bonds[1].constraints.ring_size_count.__delitem__(6),
        lambda m: m.dative_bonds.__setitem__(0, nt.DativeBondForm(Num.Lit(4))),
    ]
    text = chain().render()

    def state(m):
        return [v.asdict() for v in m.bonds] + [v.asdict() for v in m.dative_bonds]

    for write in writes:
        first = nt.Molecule.parse(text)
        second, _ = nt.molecule_with_identity(first)
        before = state(first)
        assert state(second) == before
        write(second)
        assert state(first) == before and state(second) != before
        write(first)
        assert state(first) == state(second)


# ---------------------------------------------------------------- real molecules


def real_molecules(path, count, seed):
    Chem = pytest.importorskip("rdkit.Chem")
    lines = [line.split()[0] for line in path.read_text().splitlines() if line.strip()]
    rng = random.Random(seed)
    out = []
    for smiles in rng.sample(lines, len(lines)):
        rd = Chem.MolFromSmiles(smiles)
        if rd is None or rd.GetNumAtoms() == 0:
            continue
        try:
            m = Molecule.from_smiles(smiles)
        except Exception:
            continue
        if len(m.atoms) == rd.GetNumAtoms():
            out.append((smiles, rd, m))
        if len(out) == count:
            break
    return out


def form_of_atom(v):
    return AtomForm(v.element, isotope_mass=v.isotope_mass, charge=v.charge, implicit_hydrogens=v.implicit_hydrogens,
                    lone_pairs=v.lone_pairs, unpaired_electrons=v.unpaired_electrons,
                    constraints=AtomConstraintsForm(list(v.constraints.values())))


def form_of_bond(v):
    return BondForm(v.order, charge=v.charge, unpaired_electrons=v.unpaired_electrons,
                    constraints=BondConstraintsForm(list(v.constraints.values())))


def test_bonds_of_real_molecules_agree_with_rdkit(shared_data):
    for smiles, rd, m in real_molecules(shared_data("molecules/chembl_rings.smi"), 40, 61):
        assert len(m.bonds) == rd.GetNumBonds(), smiles
        pairs = {tuple(sorted((b.GetBeginAtomIdx(), b.GetEndAtomIdx()))) for b in rd.GetBonds()}
        assert {v.atom_ids for v in m.bonds} == pairs, smiles
        for v in m.bonds:
            a, b = v.atom_ids
            assert a < b and m.bonds.of(a, b).id == v.id and m.bonds.of(b, a).id == v.id
            f = form_of_bond(v)
            assert f.asdict() == v.asdict() and BondForm.parse(str(f)) == f and eval(repr(f)) == f
        n = len(m.atoms)
        rng = random.Random(len(smiles))
        for _ in range(20):
            a, b = rng.randrange(n), rng.randrange(n)
            found = m.bonds.of(a, b)
            assert (found is not None) == ((min(a, b), max(a, b)) in pairs)
        assert m.bonds.of(n, 0) is None and m.bonds.of(0, n) is None


def test_bond_lookups_follow_a_random_renumbering(shared_data):
    rng = random.Random(6161)
    for smiles, _, m in real_molecules(shared_data("molecules/znp50k.smi"), 30, 62):
        n = len(m.atoms)
        order = rng.sample(range(n), n)  # new position -> old atom
        position = {old: new for new, old in enumerate(order)}
        bonds = list(m.bonds)
        rng.shuffle(bonds)
        atoms = " ".join(f'"{form_of_atom(m.atoms[old])}"' for old in order)
        edges = " ".join(f'[{position[v.atom_ids[1]]} {position[v.atom_ids[0]]} "{form_of_bond(v)}"]' for v in bonds)
        r = Molecule.parse("{:atoms [" + atoms + "] :bonds [" + edges + "]}")
        assert len(r.bonds) == len(m.bonds), smiles
        for v in m.bonds:
            a, b = (position[x] for x in v.atom_ids)
            found = r.bonds.of(a, b)
            assert found is not None and found.asdict() == v.asdict() and set(found.atom_ids) == {a, b}, smiles
            assert r.bonds.of(b, a).id == found.id
        for v in r.bonds:
            a, b = v.atom_ids
            assert m.bonds.of(order[a], order[b]).asdict() == v.asdict()
        for x in (n, 10**9):
            assert r.bonds.of(x, 0) is None and r.bonds.of(0, x) is None
