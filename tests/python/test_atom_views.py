# The atoms of a Molecule object as live views: index resolution, reads and
# writes through views and item assignment, iteration, and writes whose
# arguments change the molecule while they convert.
import random

import pytest

import _vesk_native_testing as nt
from vesk._native import (
    AtomConstraintForm as ACF,
    AtomConstraintsForm,
    AtomConstraintsView,
    AtomForm,
    AtomView,
    AtomViews,
    Element,
    ElementForm as EF,
    Molecule,
    NumForm as N,
)

C, NI = Element("C"), Element("N")


def notes(info):
    return getattr(info.value, "__notes__", [])


def three():
    return Molecule.parse('{:atoms ["C" "N" "O"] :bonds [[0 1 "1"] [1 2 "1"]]}')


def test_index_resolution():
    m = three()
    views = m.atoms
    assert isinstance(views, AtomViews) and len(views) == 3 and views is not m.atoms
    assert views[-1].id == 2 and views[True].id == 1 and views[0] is not views[0]
    # Every integer out of range, beyond 64 bits too, names the index and the count.
    for index in (3, -4, 10, 2**63 - 1, -(2**63), 2**63, -(2**63) - 1, 2**64):
        with pytest.raises(IndexError, match=f"^atom id {index} out of range for 3 atoms$"):
            views[index]
    for index in (slice(1, 2), "0", 1.0):
        with pytest.raises(TypeError) as info:
            views[index]
        assert notes(info) == ["while processing 'index'"]
    assert repr(views) == "AtomViews(len=3)" and repr(views[0]) == "AtomView(id=0)"
    with pytest.raises(TypeError, match="cannot create"):
        AtomView()
    empty = Molecule().atoms
    assert len(empty) == 0 and not empty and list(empty) == []
    for index in (0, -1):
        with pytest.raises(IndexError):
            empty[index]


def test_a_view_write_shows_through_every_view_of_its_atom():
    m = three()
    a, b = m.atoms[0], m.atoms[0]
    a.charge = 1
    assert b.charge == N.Lit(1) and m.atoms[0].charge == N.Lit(1) and a != b
    cs_a, cs_b = a.constraints, m.atoms[0].constraints
    cs_a.valence = 4
    assert cs_b.valence == N.Lit(4) and b.asdict()["constraints"] == {"valence": N.Lit(4)}
    a.constraints = a.constraints
    assert b.constraints.valence == N.Lit(4)
    a.constraints = AtomConstraintsForm([])
    assert len(cs_b) == 0
    with pytest.raises(TypeError) as info:
        a.charge = None
    assert notes(info) == ["while processing 'value'"]
    with pytest.raises(AttributeError, match="property has no deleter"):
        del a.charge
    with pytest.raises(AttributeError):
        a.id = 3
    assert list(b.asdict()) == ["element", "isotope_mass", "charge", "implicit_hydrogens", "lone_pairs",
                                "unpaired_electrons", "constraints"]


def test_item_assignment_replaces_the_whole_atom():
    m = three()
    early = m.atoms[0].constraints
    m.atoms[0].constraints.degree = 2
    f = AtomForm(NI)
    m.atoms[0] = f
    assert m.atoms[0].element == EF.Lit(NI) and len(early) == 0
    f.charge = 5
    assert m.atoms[0].charge == N.Undetermined()
    # A read-only form (made by the test module, so assigned to its molecule).
    other = nt.Molecule.parse('{:atoms ["C" "N" "O"]}')
    other.atoms[-1] = nt.readonly_atom_form(nt.AtomForm(nt.Element("C"), charge=2))
    assert other.atoms[2].charge == nt.NumForm.Lit(2)
    with pytest.raises(TypeError) as info:
        m.atoms[0] = m.atoms[1]
    assert notes(info) == ["while processing 'atom'"]
    with pytest.raises(IndexError, match="^atom id 3 out of range for 3 atoms$"):
        m.atoms[3] = f
    with pytest.raises(IndexError, match="^atom id 36893488147419103232 out of range for 3 atoms$"):
        m.atoms[2**65] = f
    with pytest.raises(NotImplementedError, match="^can't delete item$"):
        del m.atoms[0]
    assert len(m.atoms) == 3


def test_iteration_and_views_outliving_their_parents():
    m = three()
    it = iter(m.atoms)
    assert iter(it) is it and [v.id for v in it] == [0, 1, 2]
    with pytest.raises(StopIteration):
        next(it)
    proxy = m.atoms[0].constraints.ring_size_count
    view = m.atoms[0].constraints
    proxy[6] = 1
    assert isinstance(view, AtomConstraintsView) and view.asdict() == {"ring_size_count_6": N.Lit(1)}


def test_reentrant_index_writing_to_the_molecule():
    m = three()
    views = m.atoms

    class Sneaky:
        def __index__(self):
            views[0].charge = 7  # converted before the molecule is borrowed
            views[1] = AtomForm(C)
            return 1

    views[Sneaky()].charge = 3
    views[Sneaky()] = AtomForm(NI, charge=4)
    assert m.atoms[0].charge == N.Lit(7) and m.atoms[1].charge == N.Lit(4)
    m.atoms[0].constraints.ring_size_count[Sneaky()] = Sneaky()
    assert m.atoms[0].constraints.ring_size_count[1] == N.Lit(1)


def test_random_writes_agree_with_item_assignment():
    rng = random.Random(7)
    m = three()
    for _ in range(50):
        i = rng.randrange(-3, 3)
        value = rng.randrange(-3, 4)
        m.atoms[i].lone_pairs = value
        assert m.atoms[i % 3].lone_pairs == N.Lit(value)
        f = AtomForm(C, lone_pairs=value, charge=i)
        m.atoms[i] = f
        assert m.atoms[i].charge == N.Lit(i) and m.atoms[i].lone_pairs == N.Lit(value)


def real_molecules(path, count, seed):
    Chem = pytest.importorskip("rdkit.Chem")
    orders = {Chem.BondType.SINGLE: "1", Chem.BondType.DOUBLE: "2", Chem.BondType.TRIPLE: "3"}
    lines = [line.split()[0] for line in path.read_text().splitlines() if line.strip()]
    rng = random.Random(seed)
    out = []
    for smiles in rng.sample(lines, len(lines)):
        mol = Chem.MolFromSmiles(smiles)
        if mol is None or mol.GetNumAtoms() == 0:
            continue
        Chem.Kekulize(mol, clearAromaticFlags=True)
        if all(b.GetBondType() in orders for b in mol.GetBonds()):
            atoms = []
            for a in mol.GetAtoms():
                text = a.GetSymbol() + (f"#i{a.GetIsotope()}" if a.GetIsotope() else "")
                text += f"#c{a.GetFormalCharge():+d}" if a.GetFormalCharge() else "#c0"
                atoms.append(f'"{text}#h{a.GetTotalNumHs()}"')
            bonds = [f'[{b.GetBeginAtomIdx()} {b.GetEndAtomIdx()} "{orders[b.GetBondType()]}"]' for b in mol.GetBonds()]
            out.append((mol, "{:atoms [" + " ".join(atoms) + "] :bonds [" + " ".join(bonds) + "]}"))
        if len(out) == count:
            break
    return out


def test_atoms_of_real_molecules(shared_data):
    for rd, text in real_molecules(shared_data("molecules/chembl_rings.smi"), 40, 60):
        m = Molecule.parse(text)
        views = m.atoms
        assert len(views) == rd.GetNumAtoms()
        for a, v in zip(rd.GetAtoms(), views, strict=True):
            assert v.element == EF.Lit(Element(a.GetSymbol()))
            assert v.charge == N.Lit(a.GetFormalCharge())
            assert v.implicit_hydrogens == N.Lit(a.GetTotalNumHs())
            form = AtomForm(
                v.element,
                isotope_mass=v.isotope_mass,
                charge=v.charge,
                implicit_hydrogens=v.implicit_hydrogens,
                lone_pairs=v.lone_pairs,
                unpaired_electrons=v.unpaired_electrons,
                constraints=AtomConstraintsForm(list(v.constraints.values())),
            )
            assert AtomForm.parse(str(form)) == form and form.asdict() == v.asdict()
        # Item assignment of each atom's own value changes nothing; a shifted
        # assignment moves every atom's value, and views taken before see it.
        before = [v.asdict() for v in views]
        kept = list(views)
        n = len(views)
        forms = [AtomForm.parse(str(AtomForm(v.element, charge=v.charge, implicit_hydrogens=v.implicit_hydrogens))) for v in kept]
        for i in range(n):
            views[i - n] = forms[(i + 1) % n]
        assert [v.asdict()["element"] for v in kept] == [before[(i + 1) % n]["element"] for i in range(n)]
        assert [v.charge for v in m.atoms] == [before[(i + 1) % n]["charge"] for i in range(n)]


def test_finalisers_writing_to_the_molecule_during_reads():
    # A collection may run in the middle of any read that builds objects; the
    # finaliser below then writes to the very atom being read. Reads must
    # finish (or fail cleanly), never crash, and the writes must land.
    import gc

    m = three()
    cv = m.atoms[0].constraints
    errors = []

    class Writer:
        def __del__(self):
            try:
                m.atoms[0].charge = 3
                cv.set(ACF.Degree(N.Lit(4)))
                m.atoms[1] = AtomForm(NI)
            except RuntimeError as e:  # a borrow conflict is the worst allowed outcome
                errors.append(e)

    def garbage():
        for _ in range(50):
            a = Writer()
            a.cycle = [a]

    old = gc.get_threshold()
    gc.set_threshold(1, 1, 1)
    try:
        for _ in range(20):
            garbage()
            cv.ring_size_count[6] = 1
            reads = (
                cv.asdict(),
                list(cv.items()),
                list(cv.values()),
                m.atoms[0].asdict(),
                repr(cv.ring_size_count),
                list(cv.ring_size_count),
                [v.asdict() for v in m.atoms],
            )
            assert reads[0]["ring_size_count_6"] == N.Lit(1)
    finally:
        gc.set_threshold(*old)
        gc.collect()
    assert all("borrow" in str(e) for e in errors)
    assert m.atoms[0].charge == N.Lit(3) and cv.degree == N.Lit(4) and m.atoms[1].element == EF.Lit(NI)


def test_writes_unshare_a_shared_atom_table():
    # The test module hands back a second molecule object holding a copy of
    # the first one's native value: the two share their atom table until one
    # of them writes.
    Mol, Form, Num = nt.Molecule, nt.AtomForm, nt.NumForm
    writes = [
        lambda m: setattr(m.atoms[0], "charge", 5),
        lambda m: setattr(m.atoms[0].constraints, "degree", 2),
        lambda m: m.atoms[0].constraints.ring_size_count.__setitem__(6, 1),
        lambda m: m.atoms.__setitem__(-1, Form(nt.Element("S"))),
        lambda m: setattr(m.atoms[1], "constraints", nt.AtomConstraintsForm([nt.AtomConstraintForm.Valence(Num.Lit(3))])),
    ]
    for write in writes:
        first = Mol.parse('{:atoms ["C" "N" "O"] :bonds [[0 1 "1"] [1 2 "1"]]}')
        second, _ = nt.molecule_with_identity(first)
        before = [v.asdict() for v in first.atoms]
        assert [v.asdict() for v in second.atoms] == before
        write(second)
        assert [v.asdict() for v in first.atoms] == before
        assert [v.asdict() for v in second.atoms] != before
        write(first)
        assert [v.asdict() for v in first.atoms] == [v.asdict() for v in second.atoms]
