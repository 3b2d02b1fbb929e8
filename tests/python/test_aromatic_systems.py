# Aromatic systems and multicenter bonds, the twin electron-system families:
# forms, updates, the views of a Molecule object and their lookups by member
# atoms. Every test runs on both families.
import random
from dataclasses import dataclass

import pytest

from vesk._native import (
    AromaticSystemConstraintForm,
    AromaticSystemConstraintsForm,
    AromaticSystemConstraintsView,
    AromaticSystemForm,
    AromaticSystemUpdate,
    AromaticSystemView,
    AromaticSystemViews,
    ContradictionError,
    ElectronCountsForm as E,
    Molecule,
    MulticenterBondConstraintForm,
    MulticenterBondConstraintsForm,
    MulticenterBondConstraintsView,
    MulticenterBondForm,
    MulticenterBondUpdate,
    MulticenterBondView,
    MulticenterBondViews,
    NumForm as N,
    ParseError,
    UnpairedElectronsForm,
    UnpairedElectronsUpdate,
)


@dataclass
class Family:
    name: str
    Form: type
    Update: type
    View: type
    Views: type
    Container: type
    ConstraintsView: type
    Constraint: type
    section: str  # the molecule document's key
    attribute: str  # the Molecule property
    item: str  # the argument name of `views[i] = form`
    noun: str  # of the IndexError and ValueError messages


AROMATIC = Family("AromaticSystem", AromaticSystemForm, AromaticSystemUpdate, AromaticSystemView, AromaticSystemViews,
                  AromaticSystemConstraintsForm, AromaticSystemConstraintsView, AromaticSystemConstraintForm,
                  "aromatic-systems", "aromatic_systems", "system", "aromatic system")
MULTICENTER = Family("MulticenterBond", MulticenterBondForm, MulticenterBondUpdate, MulticenterBondView,
                     MulticenterBondViews, MulticenterBondConstraintsForm, MulticenterBondConstraintsView,
                     MulticenterBondConstraintForm, "multicenter-bonds", "multicenter_bonds", "bond",
                     "multicenter bond")
FAMILIES = [AROMATIC, MULTICENTER]

family = pytest.mark.parametrize("fam", FAMILIES, ids=lambda f: f.name)


def notes(info):
    return getattr(info.value, "__notes__", [])


def molecule(fam, atoms, entries):
    """A molecule of `atoms` carbons with the family's entries, each (members
    as given, electron counts as given)."""
    parts = " ".join(
        '{:atoms [%s] :attrs "[%s]"}' % (" ".join(map(str, m)), ",".join(map(str, e))) for m, e in entries)
    section = f" :{fam.section} [{parts}]" if entries else ""
    return Molecule.parse('{:atoms [%s]%s}' % (" ".join(['"C"'] * atoms), section))


def ring(fam):
    """Six atoms, one entry of six members given out of order."""
    return molecule(fam, 7, [([5, 0, 1, 2, 3, 4], [1, 1, 1, 1, 1, 2])])


def views(fam, m):
    return getattr(m, fam.attribute)


# ---------------------------------------------------------------- forms


@family
def test_form_construction(fam):
    f = fam.Form([1, 1, 1, 1, 1, 1])
    assert f.electrons == E.Lit([1, 1, 1, 1, 1, 1]) and f.charge == N.Undetermined()
    assert f.unpaired_electrons == UnpairedElectronsForm(N.Undetermined(), N.Undetermined())
    assert len(f.constraints) == 0 and f.readonly is False
    assert fam.Form(E.Undetermined()).electrons == E.Undetermined()
    assert fam.Form(electrons=[2, 2], charge=0).charge == N.Lit(0)
    full = fam.Form([1, 2], charge=N.Lit(-1), unpaired_electrons=UnpairedElectronsForm(N.Lit(1), N.Lit(2)),
                    constraints=fam.Container([fam.Constraint.ElectronCount(N.Lit(3))]))
    assert full.asdict() == {"electrons": E.Lit([1, 2]), "charge": N.Lit(-1),
                             "unpaired_electrons": UnpairedElectronsForm(N.Lit(1), N.Lit(2)),
                             "constraints": {"electron_count": N.Lit(3)}}
    assert list(fam.Form([1]).asdict()) == ["electrons", "charge", "unpaired_electrons", "constraints"]
    with pytest.raises(TypeError):
        fam.Form([1, 1], 0)  # keyword-only charge
    cases = [
        (lambda: fam.Form("111"), "electrons"),
        (lambda: fam.Form([1, "x"]), "electrons"),
        (lambda: fam.Form([2**63]), "electrons"),
        (lambda: fam.Form([1], charge="0"), "charge"),
        (lambda: fam.Form([1], unpaired_electrons=UnpairedElectronsUpdate()), "unpaired_electrons"),
        (lambda: fam.Form([1], unpaired_electrons=1), "unpaired_electrons"),
        (lambda: fam.Form([1], constraints=fam.Form([1]).constraints), "constraints"),
    ]
    for make, name in cases:
        with pytest.raises((TypeError, OverflowError)) as info:
            make()
        assert notes(info) == [f"while processing '{name}'"]


@family
def test_form_setters_and_read_only(fam):
    f = fam.Form([1, 1, 1, 1, 1, 1])
    f.electrons = [2]  # a standalone form has no members: any length
    assert f.electrons == E.Lit([2])
    f.charge = 1
    f.unpaired_electrons = UnpairedElectronsForm(N.Lit(0), N.Lit(1))
    f.constraints = fam.Container([fam.Constraint.ElectronCount(N.Lit(6))])
    assert f.charge == N.Lit(1) and f.constraints.electron_count == N.Lit(6)
    f.constraints = f.constraints  # a view over this very form
    assert f.constraints.electron_count == N.Lit(6)
    with pytest.raises(TypeError) as info:
        f.charge = "x"
    assert notes(info) == ["while processing 'value'"]
    for name in ("electrons", "charge", "unpaired_electrons", "constraints"):
        with pytest.raises(AttributeError, match="property has no deleter"):
            delattr(f, name)
    with pytest.raises(AttributeError):
        f.readonly = True
    with pytest.raises(TypeError):
        hash(f)
    assert f == f.copy() and f.copy() is not f and f != 1 and not (f == 1)
    with pytest.raises(TypeError):
        f < f


@family
def test_equality_is_structural(fam):
    assert fam.Form([1, 1]) != fam.Form([1, 1, 1])
    assert fam.Form(E.Undetermined()) != fam.Form([])
    assert fam.Form([1, 1], charge=0) != fam.Form([1, 1])
    assert fam.Form([1], charge=N.LitSet({0})) != fam.Form([1], charge=0)
    assert fam.Form([1], charge=N.LitSet({0})).equiv(fam.Form([1], charge=0))
    other = AROMATIC if fam is MULTICENTER else MULTICENTER
    assert fam.Form([1]) != other.Form([1])


@family
def test_text_round_trips(fam):
    texts = ["[1,1,1]#e6", "[1,1,0]#c+", "*", "[0]", "[2,2]#c-2"]
    for text in texts:
        f = fam.Form.parse(text)
        assert repr(f) == f"{fam.Form.__name__}.parse('{str(f)}')"
        assert eval(repr(f), {fam.Form.__name__: fam.Form}) == f and fam.Form.parse(str(f)) == f
        assert f.readonly is False
    rng = random.Random(7)
    for _ in range(200):
        f = fam.Form([rng.randrange(-3, 5) for _ in range(rng.randrange(1, 6))],
                     charge=rng.choice([N.Undetermined(), N.Lit(rng.randrange(-3, 4)), N.LitSet({1, 2})]),
                     unpaired_electrons=UnpairedElectronsForm(
                         rng.choice([N.Undetermined(), N.Lit(rng.randrange(0, 3))]),
                         rng.choice([N.Undetermined(), N.Lit(rng.randrange(1, 4))])),
                     constraints=fam.Container(
                         rng.choice([[], [fam.Constraint.ElectronCount(N.Lit(rng.randrange(0, 9)))]])))
        assert eval(repr(f), {fam.Form.__name__: fam.Form}) == f
    for u in (fam.Update(), fam.Update(electrons=E.Undetermined()), fam.Update(charge=1, electrons=[1, 2]),
              fam.Update(unpaired_electrons=UnpairedElectronsUpdate(count=N.Lit(1)))):
        assert eval(repr(u), {fam.Update.__name__: fam.Update}) == u and repr(u).startswith(fam.Update.__name__)
    for bad in ("[1,", "x", "[1]#q"):
        with pytest.raises(ParseError):
            fam.Form.parse(bad)
    with pytest.raises(TypeError) as info:
        fam.Form.parse(5)
    assert notes(info) == ["while processing 's'"]


@family
def test_lattice(fam):
    a, b = fam.Form([1, 1], charge=0), fam.Form([1, 1], charge=1)
    assert a.meet(b) is None and not a.is_compatible(b)
    assert a.join(b) is not None and a.join(b).readonly is False
    assert fam.Form([1, 1]).matches(a) and not a.matches(fam.Form([1, 1]))
    assert a.normalize() == a and a.normalize() is not a
    with pytest.raises(ContradictionError, match="^reached a contradiction$"):
        fam.Form([1], charge=N.LitSet(set())).normalize()
    for method in ("equiv", "meet", "join", "is_compatible"):
        with pytest.raises(TypeError) as info:
            getattr(a, method)([1, 1])
        assert notes(info) == ["while processing 'other'"]
    with pytest.raises(TypeError) as info:
        a.matches(target=5)
    assert notes(info) == ["while processing 'target'"]


@family
def test_updates(fam):
    u = fam.Update()
    assert u.electrons is None and u.charge is None and len(u.constraints) == 0
    assert isinstance(u.unpaired_electrons, UnpairedElectronsUpdate)
    assert u.unpaired_electrons.count is None and u.unpaired_electrons.multiplicity is None
    assert fam.Update(electrons=E.Undetermined()) != u and fam.Update(charge=None) == u
    assert hash(fam.Update()) == hash(fam.Update()) and fam.Update(electrons=[1, 1]).electrons == E.Lit([1, 1])
    c = fam.Update(constraints=fam.Container([fam.Constraint.ElectronCount(N.Lit(2))])).constraints
    c.electron_count = 3  # a detached copy
    assert fam.Update(constraints=fam.Container([fam.Constraint.ElectronCount(N.Lit(2))])).constraints.electron_count \
        == N.Lit(2)
    for kwargs, name in (({"unpaired_electrons": UnpairedElectronsForm(N.Lit(0), N.Lit(1))}, "unpaired_electrons"),
                         ({"electrons": "12"}, "electrons"), ({"constraints": [1]}, "constraints")):
        with pytest.raises(TypeError) as info:
            fam.Update(**kwargs)
        assert notes(info) == [f"while processing '{name}'"]
    with pytest.raises(TypeError):
        fam.Update([1])  # keyword-only
    with pytest.raises(TypeError):
        u < u


# ---------------------------------------------------------------- views


@family
def test_views_read_the_sorted_members_and_aligned_counts(fam):
    m = molecule(fam, 10, [([5, 2, 9], [7, 8, 9])])
    v = views(fam, m)[0]
    assert v.atom_ids == (2, 5, 9) and v.electrons == E.Lit([8, 7, 9])
    assert isinstance(views(fam, m), fam.Views) and isinstance(v, fam.View) and v.id == 0
    assert repr(v) == f"{fam.View.__name__}(id=0)" and repr(views(fam, m)) == f"{fam.Views.__name__}(len=1)"
    assert v.asdict() == fam.Form([8, 7, 9], charge=v.charge, unpaired_electrons=v.unpaired_electrons).asdict()
    assert v != views(fam, m)[0] and v == v
    with pytest.raises(AttributeError):
        v.atom_ids = (1, 2, 3)
    with pytest.raises(AttributeError):
        v.id = 1
    with pytest.raises(TypeError, match="cannot create"):
        fam.View()
    with pytest.raises(TypeError, match="cannot create"):
        fam.Views()


@family
def test_index_resolution_and_iteration(fam):
    m = molecule(fam, 9, [([0, 1, 2], [1, 1, 1]), ([3, 4], [2, 2]), ([5, 6, 7, 8], [1, 1, 1, 1])])
    vs = views(fam, m)
    assert len(vs) == 3 and vs[-1].id == 2 and vs[True].id == 1
    # Every integer out of range, however large, names the index and the count.
    for index in (3, -4, 2**63 - 1, 2**63, -(2**64)):
        with pytest.raises(IndexError, match=f"^{fam.noun} id {index} out of range for 3 {fam.noun}s$"):
            vs[index]
    for index in (slice(0, 1), "0"):
        with pytest.raises(TypeError) as info:
            vs[index]
        assert notes(info) == ["while processing 'index'"]
    it = iter(vs)
    assert iter(it) is it and [v.id for v in it] == [0, 1, 2] and list(it) == []
    empty = views(fam, molecule(fam, 2, []))
    assert len(empty) == 0 and not empty and list(empty) == [] and repr(empty) == f"{fam.Views.__name__}(len=0)"
    with pytest.raises(IndexError, match=f"^{fam.noun} id 0 out of range for 0 {fam.noun}s$"):
        empty[0]


@family
def test_view_writes(fam):
    m = ring(fam)
    copy = Molecule.parse(str(m))
    v = views(fam, m)[0]
    v.electrons = [2, 2, 2, 0, 0, 0]
    v.charge = -1
    v.unpaired_electrons = UnpairedElectronsForm(N.Lit(0), N.Lit(1))
    v.constraints = fam.Container([fam.Constraint.ElectronCount(N.Lit(6))])
    w = views(fam, m)[0]
    assert w.electrons == E.Lit([2, 2, 2, 0, 0, 0]) and w.charge == N.Lit(-1)
    assert w.constraints.electron_count == N.Lit(6)
    v.constraints = w.constraints  # a view of the same entity
    assert len(v.constraints) == 1 and w.atom_ids == (0, 1, 2, 3, 4, 5)
    v.electrons = E.Undetermined()  # undetermined is allowed whatever the members
    assert w.electrons == E.Undetermined()
    assert m != copy
    with pytest.raises(TypeError) as info:
        v.charge = None
    assert notes(info) == ["while processing 'value'"]
    for name in ("electrons", "charge", "unpaired_electrons", "constraints"):
        with pytest.raises(AttributeError, match="property has no deleter"):
            delattr(v, name)


@family
def test_a_wrong_length_electron_vector_is_refused(fam):
    m = ring(fam)
    before = Molecule.parse(str(m))
    v = views(fam, m)[0]
    with pytest.raises(ValueError, match=f"^{fam.noun} 0: electron-count vector has length 1, expected 6$"):
        v.electrons = [2]
    assert m == before and v.electrons == E.Lit([1, 1, 1, 1, 2, 1])
    for counts in ([], [1] * 7, E.Lit([1, 1])):
        with pytest.raises(ValueError):
            v.electrons = counts
        assert m == before
    with pytest.raises(ValueError, match=f"^{fam.noun} 0: electron-count vector has length 2, expected 6$"):
        views(fam, m)[0] = fam.Form([1, 1], charge=0)
    assert m == before
    views(fam, m)[-1] = fam.Form(E.Undetermined())
    assert views(fam, m)[0].electrons == E.Undetermined()


@family
def test_item_assignment(fam):
    m = ring(fam)
    vs = views(fam, m)
    f = fam.Form([1, 1, 1, 1, 1, 1], charge=0, constraints=fam.Container([fam.Constraint.ElectronCount(N.Lit(6))]))
    vs[0] = f
    assert vs[0].asdict() == f.asdict() and vs[0].atom_ids == (0, 1, 2, 3, 4, 5)
    with pytest.raises(NotImplementedError, match="^can't delete item$"):
        del vs[0]
    with pytest.raises(TypeError) as info:
        vs[0] = [1, 1, 1, 1, 1, 1]
    assert notes(info) == [f"while processing '{fam.item}'"]
    with pytest.raises(IndexError, match=f"^{fam.noun} id 1 out of range for 1 {fam.noun}$"):
        vs[1] = f
    with pytest.raises(TypeError) as info:
        vs["0"] = f
    assert notes(info) == ["while processing 'index'"]


@family
def test_of_and_incident(fam):
    m = molecule(fam, 12, [([0, 1, 2, 3, 4, 5], [1] * 6), ([9, 7, 8], [2, 1, 1])])
    vs = views(fam, m)
    assert vs.of([5, 0, 1, 2, 3, 4]).id == 0 and vs.of((8, 9, 7)).id == 1 and vs.of(range(6)).id == 0
    for query in ([0, 1, 2], [0, 0, 1, 2, 3, 4, 5], [0, 1, 2, 3, 4, 5, 6], [], [10], [7, 8, 9, 10],
                  [0, 1, 2, 3, 4, 10**6], [10**6, 0, 1, 2, 3, 4], [4294967295]):
        assert vs.of(query) is None, query
    for bad in ("012", [0, "1"], None, {0, 1}):
        with pytest.raises(TypeError) as info:
            vs.of(bad)
        assert notes(info) == ["while processing 'atoms'"]
    for bad in ([-1], [2**32]):
        with pytest.raises(OverflowError):
            vs.of(bad)
    assert [v.id for v in vs.incident(8)] == [1] and vs.incident(6) == [] and vs.incident(10**6) == []
    assert vs.incident(4294967295) == []
    with pytest.raises(OverflowError):
        vs.incident(-1)
    with pytest.raises(TypeError) as info:
        vs.incident("1")
    assert notes(info) == ["while processing 'atom'"]


def test_multicenter_bonds_sharing_atoms_are_listed_by_id():
    m = molecule(MULTICENTER, 5, [([0, 1, 2], [1, 1, 1]), ([2, 3], [1, 1]), ([4, 2, 0], [1, 1, 1])])
    vs = m.multicenter_bonds
    assert [v.id for v in vs.incident(2)] == [0, 1, 2] and [v.id for v in vs.incident(0)] == [0, 2]
    assert vs.of([0, 2, 4]).id == 2 and vs.of([2, 0]) is None


@family
def test_of_finds_every_permutation_over_random_systems(fam):
    rng = random.Random(1234)
    for _ in range(40):
        atoms = rng.randrange(4, 30)
        order = list(range(atoms))
        rng.shuffle(order)
        entries, at = [], 0
        while at < atoms - 1 and len(entries) < 6:
            size = rng.randrange(2, min(7, atoms - at) + 1)
            members = order[at:at + size]
            at += size if fam is AROMATIC else rng.randrange(1, size + 1)  # multicenter bonds may share atoms
            if any(sorted(members) == sorted(e[0]) for e in entries):
                continue
            entries.append((members, [rng.randrange(0, 3) for _ in members]))
        m = molecule(fam, atoms, entries)
        vs = views(fam, m)
        stored = {tuple(sorted(members)): i for i, (members, _) in enumerate(entries)}
        for i, (members, counts) in enumerate(entries):
            v = vs[i]
            pairs = sorted(zip(members, counts))
            assert v.atom_ids == tuple(a for a, _ in pairs) and v.electrons == E.Lit([c for _, c in pairs])
            for _ in range(5):
                query = members[:]
                rng.shuffle(query)
                assert vs.of(query).id == i
        for _ in range(60):
            query = rng.sample(range(atoms + 2), rng.randrange(0, min(8, atoms + 2)))
            if rng.random() < 0.2 and query:
                query.append(query[0])
            found = vs.of(query)
            key = tuple(sorted(query))
            if len(set(query)) == len(query) and key in stored:
                assert found.id == stored[key]
            else:
                assert found is None, (query, entries)


def test_hostile_arguments_keep_the_molecule_sound():
    """Random writes and lookups with arguments of every wrong kind, some of
    which write the molecule while they convert: only the documented
    exceptions, and the molecule stays sound (its text reads back equal, every
    literal electron vector fits its members)."""
    from vesk._native import NoncovalentBondKind, NoncovalentBondViews

    m = Molecule.parse('{:atoms ["C" "C" "C" "C" "C" "C" "O"]'
                       ' :aromatic-systems [{:atoms [5 0 1 2 3 4] :attrs "[1,1,1,1,1,2]"}]'
                       ' :multicenter-bonds [{:atoms [5 2 6] :attrs "[1,2,3]"}]'
                       ' :noncovalent-bonds [{:atoms [6 1] :attrs "Hbd"}]}')

    def write_back():
        m.aromatic_systems[0].electrons = [3] * 6
        m.multicenter_bonds[0].charge = 2
        m.noncovalent_bonds[0].kind = NoncovalentBondKind.Ionic
        m.aromatic_systems[0].constraints.electron_count = 6

    class Reentrant:
        def __index__(self):
            write_back()
            return 0

        def __len__(self):
            write_back()
            return 6

        def __getitem__(self, i):
            write_back()
            if i >= 6:
                raise IndexError(i)
            return 1

    hostile = [None, 0, -1, 7, 2**64, "s", [], [1], [1] * 6, Reentrant(), 1.5, (1, 2), {1}, N.Lit(1), E.Lit([1] * 6),
               E.Undetermined(), AromaticSystemForm([1, 1]), MulticenterBondForm([1, 1, 1])]
    expected = (TypeError, ValueError, IndexError, OverflowError, KeyError, NotImplementedError, AttributeError)
    rng = random.Random(3)
    for _ in range(3000):
        vs = rng.choice([m.aromatic_systems, m.multicenter_bonds, m.noncovalent_bonds])
        x, y = rng.choice(hostile), rng.choice(hostile)
        ops = [
            lambda: vs[x],
            lambda: vs.__setitem__(x, y),
            lambda: vs.of(x, y) if isinstance(vs, NoncovalentBondViews) else vs.of(x),
            lambda: vs.incident(x),
            lambda: setattr(vs[0], rng.choice(["electrons", "charge", "unpaired_electrons", "constraints", "kind"]), x),
            lambda: vs[0].constraints.update(x),
            lambda: vs[0].constraints.set(x),
            lambda: vs[0].constraints.get(x, y),
            lambda: vs[0].constraints.pop(x),
            lambda: vs.__delitem__(x),
        ]
        try:
            rng.choice(ops)()
        except expected:
            pass
    assert Molecule.parse(str(m)) == m
    for v in list(m.aromatic_systems) + list(m.multicenter_bonds):
        assert v.electrons == E.Undetermined() or len(v.electrons._0) == len(v.atom_ids)


def test_aromatic_systems_of_real_molecules_against_rdkit(shared_data):
    """The aromatic systems read from aromatic SMILES are the unions of the
    smallest rings whose atoms RDKit reads as aromatic (the same text, not
    sanitised); every system is found by its members in any order and listed
    by each of its atoms."""
    Chem = pytest.importorskip("rdkit.Chem")
    from rdkit import RDLogger

    RDLogger.DisableLog("rdApp.*")
    rng = random.Random(11)
    checked = 0
    with open(shared_data("molecules/chembl20_chiral.smi")) as f:
        smiles = [line.split()[0] for _, line in zip(range(800), f)]
    for s in smiles:
        m = Molecule.from_smiles(s)
        r = Chem.MolFromSmiles(s, sanitize=False)
        assert r is not None and r.GetNumAtoms() == len(m.atoms)
        parent = list(range(r.GetNumAtoms()))

        def find(x):
            while parent[x] != x:
                parent[x] = parent[parent[x]]
                x = parent[x]
            return x

        for ring in Chem.GetSymmSSSR(r):
            ring = list(ring)
            if all(r.GetAtomWithIdx(i).GetIsAromatic() for i in ring):
                for i in ring:
                    parent[find(i)] = find(ring[0])
        systems = {}
        for a in r.GetAtoms():
            if a.GetIsAromatic():
                systems.setdefault(find(a.GetIdx()), []).append(a.GetIdx())
        vs = m.aromatic_systems
        assert sorted(v.atom_ids for v in vs) == sorted(tuple(sorted(c)) for c in systems.values()), s
        for v in vs:
            members = list(v.atom_ids)
            rng.shuffle(members)
            assert vs.of(members).id == v.id and vs.of(members[1:]) is None
            assert all([w.id for w in vs.incident(a)] == [v.id] for a in members)
            assert len(v.electrons._0) == len(members)
        checked += 1
    assert checked == len(smiles)


def test_writes_reach_only_their_own_molecule_when_two_share_their_tables():
    """A resolved molecule starts out sharing its tables with its source: every
    kind of write through the views of one (field setters, item assignment,
    constraint views, constraints setters) leaves the other as it was, and a
    refused write changes neither."""
    from vesk._native import NoncovalentBondKind, NoncovalentBondForm, NoncovalentBondKindForm

    text = str(Molecule.from_smiles("c1ccccc1.[Na+].[Cl-]"))[:-1] + (
        ' :multicenter-bonds [{:atoms [7 6] :attrs "[0,0]#c0#u0#s"}]'
        ' :noncovalent-bonds [{:atoms [7 6] :attrs "Ion"}]}')
    source = Molecule.parse(text)
    copy = source.resolve().molecule
    assert copy == source
    writes = [
        lambda m: setattr(m.aromatic_systems[0], "electrons", [2, 0, 2, 0, 2, 0]),
        lambda m: setattr(m.aromatic_systems[0], "charge", 1),
        lambda m: m.aromatic_systems[0].constraints.set(AromaticSystemConstraintForm.ElectronCount(N.Lit(6))),
        lambda m: setattr(m.aromatic_systems[0], "constraints",
                          AromaticSystemConstraintsForm([AromaticSystemConstraintForm.ElectronCount(N.Lit(2))])),
        lambda m: m.aromatic_systems.__setitem__(0, AromaticSystemForm(E.Undetermined())),
        lambda m: setattr(m.multicenter_bonds[0], "unpaired_electrons", UnpairedElectronsForm(N.Lit(1), N.Lit(2))),
        lambda m: m.multicenter_bonds[0].constraints.update([MulticenterBondConstraintForm.ElectronCount(N.Lit(2))]),
        lambda m: m.multicenter_bonds.__setitem__(-1, MulticenterBondForm([1, 1], charge=0)),
        lambda m: setattr(m.noncovalent_bonds[0], "kind", NoncovalentBondKind.VanDerWaals),
        lambda m: setattr(m.noncovalent_bonds[0].constraints, "intramolecular", False),
        lambda m: m.noncovalent_bonds.__setitem__(0, NoncovalentBondForm(NoncovalentBondKindForm.Undetermined())),
    ]
    for write in writes:
        m = Molecule.parse(text)
        r = m.resolve().molecule
        write(r)
        assert r != m and m == source, write
        r = m.resolve().molecule
        write(m)
        assert m != source and r == source, write
    for refused in (lambda m: setattr(m.aromatic_systems[0], "electrons", [2]),
                    lambda m: m.multicenter_bonds.__setitem__(0, MulticenterBondForm([1, 1, 1]))):
        with pytest.raises(ValueError):
            refused(copy)
        assert copy == source and source == Molecule.parse(text)


def test_aromatic_systems_follow_their_atoms_under_random_renumbering(shared_data):
    """The same aromatic molecules read with their atoms renumbered at random (by
    RDKit, which writes the renumbered text and tells its atom order): every
    system is found again by the renumbered members in any order, its electron
    counts stay with their atoms, and each renumbered atom lists it alone."""
    Chem = pytest.importorskip("rdkit.Chem")
    from rdkit import RDLogger

    RDLogger.DisableLog("rdApp.*")
    rng = random.Random(29)
    with open(shared_data("molecules/chembl20_chiral.smi")) as f:
        smiles = [line.split()[0] for _, line in zip(range(400), f) if line.strip()]
    systems = 0
    for s in smiles:
        m = Molecule.from_smiles(s)
        r = Chem.MolFromSmiles(s, sanitize=False)
        order = list(range(r.GetNumAtoms()))
        rng.shuffle(order)
        renumbered = Chem.RenumberAtoms(r, order)
        text = Chem.MolToSmiles(renumbered, canonical=False)
        written = [int(i) for i in renumbered.GetProp("_smilesAtomOutputOrder").strip("[],").split(",")]
        new_id = {order[written[k]]: k for k in range(len(written))}
        m2 = Molecule.from_smiles(text)
        assert len(m2.atoms) == len(m.atoms) and len(m2.aromatic_systems) == len(m.aromatic_systems), (s, text)
        for v in m.aromatic_systems:
            members = [new_id[a] for a in v.atom_ids]
            rng.shuffle(members)
            w = m2.aromatic_systems.of(members)
            assert w is not None and w.atom_ids == tuple(sorted(members)), (s, text)
            counts = dict(zip(w.atom_ids, w.electrons._0))
            assert [counts[new_id[a]] for a in v.atom_ids] == v.electrons._0
            assert all([x.id for x in m2.aromatic_systems.incident(a)] == [w.id] for a in members)
            systems += 1
    assert systems > 0
