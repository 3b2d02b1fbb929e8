# Noncovalent bonds: the interaction kinds and partially known kinds, the bond
# form and update, and the noncovalent bonds of a Molecule object as views with
# their pair and incidence lookups.
import itertools
import random
import struct

import pytest

import _vesk_native_testing as nt
from vesk._native import (
    BooleanForm as B,
    ContradictionError,
    Molecule,
    NoncovalentBondConstraintForm as NCF,
    NoncovalentBondConstraintsForm,
    NoncovalentBondConstraintsView,
    NoncovalentBondForm,
    NoncovalentBondKind as K,
    NoncovalentBondKindForm as KF,
    NoncovalentBondUpdate,
    NoncovalentBondView,
    NoncovalentBondViews,
    ParseError,
)

KINDS = [K.HydrogenBond, K.HalogenBond, K.ChalcogenBond, K.Ionic, K.VanDerWaals]


def notes(info):
    return getattr(info.value, "__notes__", [])


def siphash13(data):
    """SipHash-1-3 under zero keys, as a Python hash (signed; -1 reads -2)."""
    mask = (1 << 64) - 1

    def rotl(x, b):
        return ((x << b) | (x >> (64 - b))) & mask

    v = [0x736F6D6570736575, 0x646F72616E646F6D, 0x6C7967656E657261, 0x7465646279746573]

    def sip_round():
        v[0] = (v[0] + v[1]) & mask; v[1] = rotl(v[1], 13) ^ v[0]; v[0] = rotl(v[0], 32)
        v[2] = (v[2] + v[3]) & mask; v[3] = rotl(v[3], 16) ^ v[2]
        v[0] = (v[0] + v[3]) & mask; v[3] = rotl(v[3], 21) ^ v[0]
        v[2] = (v[2] + v[1]) & mask; v[1] = rotl(v[1], 17) ^ v[2]; v[2] = rotl(v[2], 32)

    end = len(data) - len(data) % 8
    for i in range(0, end, 8):
        (m,) = struct.unpack("<Q", data[i:i + 8])
        v[3] ^= m; sip_round(); v[0] ^= m
    last = (len(data) & 0xFF) << 56
    for i, c in enumerate(data[end:]):
        last |= c << (8 * i)
    v[3] ^= last; sip_round(); v[0] ^= last
    v[2] ^= 0xFF
    for _ in range(3):
        sip_round()
    h = v[0] ^ v[1] ^ v[2] ^ v[3]
    h = h - (1 << 64) if h >= 1 << 63 else h
    return -2 if h == -1 else h


def u64(*values):
    return struct.pack("<" + "Q" * len(values), *values)


# ---------------------------------------------------------------- kinds


def test_kind_members():
    assert [int(k) for k in KINDS] == [0, 1, 2, 3, 4]
    assert [repr(k) for k in KINDS] == ["NoncovalentBondKind." + n for n in
                                        ("HydrogenBond", "HalogenBond", "ChalcogenBond", "Ionic", "VanDerWaals")]
    assert K.Ionic is K.Ionic and KF.Lit(K.Ionic)._0 is K.Ionic and KF.Lit(K.Ionic).as_lit() is K.Ionic
    assert K.Ionic != 3 and not (K.Ionic == 3) and K.Ionic == K.Ionic and K.Ionic != K.HydrogenBond
    assert {k: int(k) for k in KINDS}[K.VanDerWaals] == 4
    for k in KINDS:
        assert hash(k) == siphash13(u64(int(k)))
    with pytest.raises(TypeError):
        K()
    with pytest.raises(TypeError):
        K.Ionic < K.HydrogenBond
    with pytest.raises(TypeError):
        class Sub(K):
            pass


def test_kind_form_variants():
    u, lit = KF.Undetermined(), KF.Lit(K.Ionic)
    assert KF.Lit.__qualname__ == "NoncovalentBondKindForm.Lit" and KF.Undetermined.__qualname__ == \
        "NoncovalentBondKindForm.Undetermined"
    assert KF.Lit.__text_signature__ == "(_0)" and KF.Undetermined.__text_signature__ == "()"
    assert KF.Lit.__match_args__ == ("_0",) and KF.Undetermined.__match_args__ == ()
    assert len(u) == 0 and not u and len(lit) == 1 and lit[0] is K.Ionic and KF.Lit(_0=K.Ionic) == lit
    for op in (lambda: u[0], lambda: lit[1]):
        with pytest.raises(IndexError, match="^tuple index out of range$"):
            op()
    assert repr(u) == "NoncovalentBondKindForm.Undetermined()" and \
        repr(lit) == "NoncovalentBondKindForm.Lit(NoncovalentBondKind.Ionic)"
    assert u.as_lit() is None
    for bad in (3, "Ionic", KF.Lit(K.Ionic), None):
        with pytest.raises(TypeError) as info:
            KF.Lit(bad)
        assert notes(info) == ["while processing '_0'"]
    with pytest.raises(TypeError, match="cannot create"):
        KF()
    assert lit != K.Ionic and hash(KF.Lit(K.Ionic)) == hash(lit) and {lit: 1}[KF.Lit(K.Ionic)] == 1
    assert hash(u) == siphash13(u64(0))
    for k in KINDS:
        assert hash(KF.Lit(k)) == siphash13(u64(1, int(k)))
    with pytest.raises(TypeError):
        u < lit


def test_kind_form_lattice():
    forms = [KF.Undetermined()] + [KF.Lit(k) for k in KINDS]
    for a, b in itertools.product(forms, repeat=2):
        au, bu = a.is_undetermined(), b.is_undetermined()
        assert a.is_compatible(b) == (au or bu or a == b)
        assert a.matches(b) == (au or a == b)
        assert a.equiv(b) == (a == b)
        meet = a.meet(b)
        if au or bu or a == b:
            assert meet == (b if au else a)
        else:
            assert meet is None
        assert a.join(b) == (a if a == b else KF.Undetermined())
    lit = KF.Lit(K.Ionic)
    assert lit.normalize() == lit and lit.normalize() is not lit and not lit.is_undetermined() and lit.is_ground()
    assert KF.Undetermined().is_undetermined() and not KF.Undetermined().is_ground()
    for method in ("equiv", "meet", "join", "is_compatible"):
        with pytest.raises(TypeError) as info:
            getattr(lit, method)(K.Ionic)
        assert notes(info) == ["while processing 'other'"]
    with pytest.raises(TypeError) as info:
        lit.matches(target=K.Ionic)
    assert notes(info) == ["while processing 'target'"]


# ---------------------------------------------------------------- forms and updates


def test_form_construction_and_fields():
    f = NoncovalentBondForm(K.HydrogenBond)
    assert f.kind == KF.Lit(K.HydrogenBond) and len(f.constraints) == 0 and not f.readonly
    assert NoncovalentBondForm(KF.Undetermined()).kind == KF.Undetermined()
    assert NoncovalentBondForm(kind=K.Ionic, constraints=NoncovalentBondConstraintsForm([NCF.Intramolecular(
        B.Lit(True))])).asdict() == {"kind": KF.Lit(K.Ionic), "constraints": {"intramolecular": B.Lit(True)}}
    assert list(f.asdict()) == ["kind", "constraints"] and f.asdict()["constraints"] == {}
    for bad in ("HydrogenBond", 0, None):
        with pytest.raises(TypeError) as info:
            NoncovalentBondForm(bad)
        assert notes(info) == ["while processing 'kind'"]
    with pytest.raises(TypeError, match=r"failed to extract enum NoncovalentBondKindLike \('Kind \| Form'\)"):
        NoncovalentBondForm(5)
    with pytest.raises(TypeError) as info:
        NoncovalentBondForm(K.Ionic, constraints=f.constraints)  # a view is not a container
    assert notes(info) == ["while processing 'constraints'"]
    with pytest.raises(TypeError):
        NoncovalentBondForm(K.Ionic, NoncovalentBondConstraintsForm([]))
    f.kind = KF.Lit(K.Ionic)
    f.kind = K.VanDerWaals
    assert f.kind == KF.Lit(K.VanDerWaals)
    with pytest.raises(TypeError) as info:
        f.kind = "Ionic"
    assert notes(info) == ["while processing 'value'"]
    for name in ("kind", "constraints"):
        with pytest.raises(AttributeError, match="property has no deleter"):
            delattr(f, name)
    with pytest.raises(TypeError):
        hash(f)
    assert f == f.copy() and f.copy() is not f and f != 5


def test_read_only_form():
    f = NoncovalentBondForm(K.HydrogenBond)
    ro = nt.readonly_form(f)
    assert ro.readonly and ro == f
    with pytest.raises(TypeError, match="^read-only entity form$"):
        ro.kind = K.Ionic
    with pytest.raises(TypeError) as info:
        ro.kind = "Ionic"  # conversion first
    assert notes(info) == ["while processing 'value'"]
    c = ro.copy()
    c.kind = K.Ionic
    assert not c.readonly and c.kind == KF.Lit(K.Ionic) and ro == f


def test_form_texts_and_lattice():
    for text in ("Hbd", "Hbd#I", "Ion", "*"):
        f = NoncovalentBondForm.parse(text)
        assert repr(f) == f"NoncovalentBondForm.parse('{f}')" and eval(repr(f)) == f
    rng = random.Random(5)
    for _ in range(100):
        kind = rng.choice([KF.Undetermined()] + [KF.Lit(k) for k in KINDS])
        flag = rng.choice([B.Lit(True), B.Lit(False), B.Undetermined()])
        entries = rng.choice([[], [NCF.Intramolecular(flag)]])
        f = NoncovalentBondForm(kind, constraints=NoncovalentBondConstraintsForm(entries))
        # The text leaves out an undetermined entry, which constrains nothing.
        assert eval(repr(f)) == f if flag != B.Undetermined() or not entries else eval(repr(f)).equiv(f)
        u = NoncovalentBondUpdate(kind=rng.choice([None, kind]), constraints=NoncovalentBondConstraintsForm(entries))
        assert eval(repr(u)) == u and hash(eval(repr(u))) == hash(u)
    for bad in ("Qbd", "Hbd#", ""):
        with pytest.raises(ParseError):
            NoncovalentBondForm.parse(bad)
    with pytest.raises(TypeError) as info:
        NoncovalentBondForm.parse(None)
    assert notes(info) == ["while processing 's'"]
    a, b = NoncovalentBondForm(K.Ionic), NoncovalentBondForm(K.HydrogenBond)
    assert a.meet(b) is None and a.join(b) == NoncovalentBondForm(KF.Undetermined()) and not a.is_compatible(b)
    assert NoncovalentBondForm(KF.Undetermined()).matches(a) and not a.matches(b) and a.is_ground()
    assert a.normalize() == a and a.normalize() is not a and a.equiv(NoncovalentBondForm(K.Ionic))
    with pytest.raises(TypeError) as info:
        a.meet(K.Ionic)
    assert notes(info) == ["while processing 'other'"]


def test_updates():
    u = NoncovalentBondUpdate()
    assert u.kind is None and len(u.constraints) == 0
    und = NoncovalentBondUpdate(kind=KF.Undetermined())
    assert und.kind == KF.Undetermined() and und != u and hash(u) == hash(NoncovalentBondUpdate())
    assert NoncovalentBondUpdate(kind=K.Ionic) == NoncovalentBondUpdate(kind=KF.Lit(K.Ionic))
    with pytest.raises(TypeError) as info:
        NoncovalentBondUpdate(kind="Ionic")
    assert notes(info) == ["while processing 'kind'"]
    with pytest.raises(TypeError):
        NoncovalentBondUpdate(K.Ionic)
    c = NoncovalentBondUpdate(constraints=NoncovalentBondConstraintsForm([NCF.Intramolecular(B.Lit(True))]))
    got = c.constraints
    got.intramolecular = False
    assert c.constraints.intramolecular == B.Lit(True)


# ---------------------------------------------------------------- views


def molecule(atoms, bonds):
    parts = " ".join('{:atoms [%d %d] :attrs "%s"}' % (a, b, attrs) for a, b, attrs in bonds)
    section = f" :noncovalent-bonds [{parts}]" if bonds else ""
    return Molecule.parse('{:atoms [%s]%s}' % (" ".join(['"C"'] * atoms), section))


def test_views_and_lookups():
    m = molecule(5, [(3, 1, "Hbd"), (0, 1, "Ion#I"), (4, 2, "*")])
    vs = m.noncovalent_bonds
    assert isinstance(vs, NoncovalentBondViews) and repr(vs) == "NoncovalentBondViews(len=3)" and len(vs) == 3
    v = vs[0]
    assert isinstance(v, NoncovalentBondView) and repr(v) == "NoncovalentBondView(id=0)" and v.atom_ids == (1, 3)
    assert v.kind == KF.Lit(K.HydrogenBond) and vs[1].asdict() == {"kind": KF.Lit(K.Ionic),
                                                                   "constraints": {"intramolecular": B.Lit(True)}}
    assert isinstance(v.constraints, NoncovalentBondConstraintsView)
    assert vs.of(1, 3).id == vs.of(3, 1).id == 0 and vs.of(second=0, first=1).id == 1
    for first, second in ((0, 3), (1, 1), (2, 2), (0, 10**6), (10**6, 0), (4294967295, 1)):
        assert vs.of(first, second) is None
    assert [b.id for b in vs.incident(1)] == [0, 1] and vs.incident(3)[0].id == 0 and vs.incident(10**6) == []
    for bad, name in ((lambda: vs.of("1", 3), "first"), (lambda: vs.of(1, None), "second"),
                      (lambda: vs.incident(1.0), "atom")):
        with pytest.raises(TypeError) as info:
            bad()
        assert notes(info) == [f"while processing '{name}'"]
    for bad in (lambda: vs.of(-1, 3), lambda: vs.incident(2**32)):
        with pytest.raises(OverflowError):
            bad()
    assert [b.id for b in vs] == [0, 1, 2] and vs[-1].id == 2
    with pytest.raises(IndexError, match="^noncovalent bond id 3 out of range for 3 noncovalent bonds$"):
        vs[3]
    empty = molecule(2, []).noncovalent_bonds
    assert repr(empty) == "NoncovalentBondViews(len=0)" and not empty
    with pytest.raises(IndexError, match="^noncovalent bond id 0 out of range for 0 noncovalent bonds$"):
        empty[0]


def test_view_writes_and_item_assignment():
    m = molecule(4, [(0, 1, "Hbd#I"), (2, 3, "Hbd")])
    before = Molecule.parse(str(m))
    vs = m.noncovalent_bonds
    vs[0].kind = K.Ionic
    assert vs[0].kind == KF.Lit(K.Ionic) and vs[0].constraints.intramolecular == B.Lit(True)
    vs[0] = NoncovalentBondForm(K.VanDerWaals)
    assert vs[0].asdict() == {"kind": KF.Lit(K.VanDerWaals), "constraints": {}} and vs[0].atom_ids == (0, 1)
    vs[1].constraints = vs[1].constraints
    vs[1].constraints = NoncovalentBondConstraintsForm([NCF.Intramolecular(B.Lit(False))])
    assert vs[1].constraints.intramolecular == B.Lit(False) and before.noncovalent_bonds[1].constraints.asdict() == {}
    with pytest.raises(NotImplementedError, match="^can't delete item$"):
        del vs[0]
    with pytest.raises(TypeError) as info:
        vs[0] = K.Ionic
    assert notes(info) == ["while processing 'bond'"]
    with pytest.raises(IndexError, match="^noncovalent bond id 2 out of range for 2 noncovalent bonds$"):
        vs[2] = NoncovalentBondForm(K.Ionic)
    with pytest.raises(TypeError) as info:
        vs[0].kind = None
    assert notes(info) == ["while processing 'value'"]
    ro = nt.readonly_form(NoncovalentBondForm(K.HalogenBond))
    vs[1] = ro  # the value is copied, not the flag
    assert vs[1].kind == KF.Lit(K.HalogenBond)


def test_pair_lookup_over_random_molecules():
    rng = random.Random(99)
    for _ in range(30):
        atoms = rng.randrange(2, 15)
        pairs = set()
        for _ in range(rng.randrange(0, 12)):
            a, b = rng.sample(range(atoms), 2)
            pairs.add((min(a, b), max(a, b)))
        pairs = list(pairs)
        rng.shuffle(pairs)
        bonds = [(a, b) if rng.random() < 0.5 else (b, a) for a, b in pairs]
        m = molecule(atoms, [(a, b, "Hbd") for a, b in bonds])
        vs = m.noncovalent_bonds
        ids = {tuple(sorted(vs[i].atom_ids)): i for i in range(len(vs))}
        assert sorted(ids) == sorted(pairs)
        for a in range(atoms + 2):
            assert [v.id for v in vs.incident(a)] == sorted(i for p, i in ids.items() if a in p)
            for b in range(atoms + 2):
                found = vs.of(a, b)
                expected = ids.get((min(a, b), max(a, b)))
                assert (found.id if found else None) == expected
