"""Fingerprint values: BitFp, HashedFeatureSet, CountedHashedFeatureSet and
StructuralFeatureSet with their iterators, checked against plain Python sets
computed from their own snapshots."""

import itertools
import random

import pytest

from vesk._native import (
    BitFp, CountedHashedFeatureSet, HashedFeatureSet, HashedFingerprintConfig, Molecule, PatternFingerprintConfig,
    RefinementRounds, StructuralFeatureSet, StructuralFingerprintConfig,
)

H = HashedFingerprintConfig
SMILES = ["CCO", "c1ccccc1O", "CC(=O)Nc1ccc(O)cc1", "C1CC1C#N", "O=C(O)c1ccccc1OC(C)=O", "C", "[Na+].[Cl-]",
          "CCCCCCCCCC", "N[C@@H](C)C(=O)O"]
CONFIGS = [H.Morgan(radius=1), H.Morgan(), H.Ecfp(radius=2), H.Wl(rounds=RefinementRounds.ToFixpoint()),
           H.Wl(rounds=RefinementRounds.Fixed(rounds=2))]


@pytest.fixture(scope="module")
def molecules():
    return [Molecule.from_smiles(s) for s in SMILES]


def sets(molecules, config):
    return [m.hashed_fingerprint(config=config) for m in molecules]


@pytest.mark.parametrize("cls,doc", [
    (BitFp, "Immutable fixed-width bit fingerprint."),
    (HashedFeatureSet, "Immutable sparse set of hashed feature identifiers."),
    (CountedHashedFeatureSet, "Immutable sparse set of hashed feature identifiers and occurrence counts."),
    (StructuralFeatureSet, "Immutable set of exact canonical structural feature keys."),
])
def test_value_class_shape(cls, doc):
    assert cls.__doc__ == doc and cls.__module__ == "builtins"
    with pytest.raises(TypeError, match=rf"^cannot create 'builtins\.{cls.__name__}' instances$"):
        cls()


def test_member_docs():
    assert BitFp.width.__doc__ == "Number of bits in the fingerprint."
    assert BitFp.count_ones.__doc__ == "Number of set bits."
    assert BitFp.tanimoto.__text_signature__ == "($self, other)"
    assert HashedFeatureSet.id_width.__doc__ == "Hash-identifier width in bits."
    assert HashedFeatureSet.ids.__doc__ == "Sorted identifier snapshot as ordinary Python integers."
    assert HashedFeatureSet.fold.__text_signature__ == "($self, width)"
    assert CountedHashedFeatureSet.entries.__doc__ == (
        "Sorted `(identifier, count)` snapshot using ordinary Python integers.")
    assert CountedHashedFeatureSet.count.__doc__ == "Occurrence count of `id`, or zero when the identifier is absent."
    assert CountedHashedFeatureSet.count.__text_signature__ == "($self, id)"
    assert StructuralFeatureSet.keys.__doc__ == "Sorted key snapshot as Python bytes."


@pytest.mark.parametrize("config", CONFIGS, ids=repr)
def test_hashed_set_measures_match_python_sets(molecules, config):
    values = sets(molecules, config)
    for a, b in itertools.product(values, repeat=2):
        x, y = set(a.ids), set(b.ids)
        n = len(x & y)
        assert a.tanimoto(b) == (n / len(x | y) if x | y else 0.0)
        assert a.dice(b) == (2 * n / (len(x) + len(y)) if x or y else 0.0)
        assert a.is_subset(b) == (x <= y)
        assert (a == b) == (a.ids == b.ids) and (a != b) == (a.ids != b.ids)


def test_hashed_set_snapshot_and_iteration(molecules):
    s = molecules[2].hashed_fingerprint(config=H.Morgan())
    ids = s.ids
    assert ids == sorted(set(ids)) and all(type(x) is int and 0 <= x < 2**64 for x in ids)
    assert s.id_width == 64 and len(s) == len(ids) and list(s) == ids
    ids.append(-1)
    assert s.ids != ids and s.ids is not s.ids
    it = iter(s)
    assert type(it).__name__ == "HashedFeatureSetIter" and iter(it) is it
    assert list(it) == s.ids and list(it) == []
    with pytest.raises(StopIteration):
        next(it)
    assert repr(s) == "HashedFeatureSet(ids=[" + ", ".join(map(str, s.ids)) + "], id_width=64)"


def test_empty_sets():
    empty = Molecule().hashed_fingerprint(config=H.Morgan())
    other = Molecule.from_smiles("CC").hashed_fingerprint(config=H.Morgan())
    assert repr(empty) == "HashedFeatureSet(ids=[], id_width=64)" and len(empty) == 0 and list(empty) == []
    assert empty.tanimoto(empty) == 0.0 and empty.dice(empty) == 0.0 and empty.is_subset(empty)
    assert empty.is_subset(other) and not other.is_subset(empty)
    assert empty.tanimoto(other) == 0.0 and empty.dice(other) == 0.0
    assert empty.fold(1).count_ones() == 0 and other.fold(1).count_ones() == 1


@pytest.mark.parametrize("width", [1, 2, 7, 8, 63, 64, 65, 1024, 2048, 2**32 + 3])
def test_fold_sets_id_mod_width(molecules, width):
    s = molecules[4].hashed_fingerprint(config=H.Ecfp(radius=2))
    fp = s.fold(width)
    expected = {x % width for x in s.ids}
    assert type(fp) is BitFp and fp.width == width and fp.count_ones() == len(expected)
    assert all(fp[i] for i in expected)
    if width <= 4096:
        assert {i for i in range(width) if fp[i]} == expected
    assert fp == s.fold(width)


def test_fold_errors(molecules):
    s = molecules[0].hashed_fingerprint(config=H.Morgan())
    with pytest.raises(ValueError, match="^width must be positive$"):
        s.fold(0)
    for bad in (-1, 2**64):
        with pytest.raises(OverflowError) as e:
            s.fold(bad)
        assert e.value.__notes__ == ["while processing 'width'"]
    with pytest.raises(TypeError):
        s.fold(2.0)
    for width in (2**61, 2**64 - 1):
        with pytest.raises(ValueError) as e:
            s.fold(width)
        assert str(e.value) == f"bit-vector capacity exceeded: {width} > {2**61 - 1}"


def test_bit_fp_measures_match_python_sets(molecules):
    fps = [m.pattern_fingerprint() for m in molecules] + [Molecule().pattern_fingerprint()]
    bits = [{i for i in range(2048) if fp[i]} for fp in fps]
    for (a, x), (b, y) in itertools.product(zip(fps, bits), repeat=2):
        n = len(x & y)
        assert a.count_ones() == len(x)
        assert a.tanimoto(b) == (n / len(x | y) if x | y else 0.0)
        assert a.dice(b) == (2 * n / (len(x) + len(y)) if x or y else 0.0)
        assert a.is_subset(b) == (x <= y)
        assert (a == b) == (x == y)


def test_bit_fp_indexing_and_repr(molecules):
    fp = molecules[1].pattern_fingerprint()
    assert repr(fp) == f"BitFp(width=2048, count_ones={fp.count_ones()})"
    assert fp[2047] == fp[-1] and fp[0] == fp[-2048] and type(fp[0]) is bool
    for bad in (2048, -2049, 2**63 - 1, -2**63):
        with pytest.raises(IndexError) as e:
            fp[bad]
        assert str(e.value) == f"bit index out of range: {bad} for 2048 bits"
    for bad, exc in ((2**63, OverflowError), (-2**63 - 1, OverflowError), ("1", TypeError), (1.0, TypeError)):
        with pytest.raises(exc) as e:
            fp[bad]
        assert e.value.__notes__ == ["while processing 'index'"]
    with pytest.raises(TypeError):
        fp[0:2]
    with pytest.raises(TypeError):
        len(fp)
    with pytest.raises(TypeError):
        hash(fp)
    with pytest.raises(TypeError):
        fp < fp
    assert fp != 1 and not (fp == None)  # noqa: E711


def test_bit_fp_widths_must_match(molecules):
    wide = molecules[1].pattern_fingerprint()
    narrow = molecules[1].pattern_fingerprint(config=PatternFingerprintConfig(width=1024))
    for op in ("tanimoto", "dice", "is_subset"):
        with pytest.raises(ValueError) as e:
            getattr(wide, op)(narrow)
        assert str(e.value) == "fingerprint width mismatch: 2048 != 1024"
        with pytest.raises(ValueError) as e:
            getattr(narrow, op)(wide)
        assert str(e.value) == "fingerprint width mismatch: 1024 != 2048"
    assert wide != narrow


def test_zero_fingerprints():
    a = Molecule().pattern_fingerprint()
    b = Molecule().pattern_fingerprint()
    assert a.tanimoto(b) == 0.0 and a.dice(b) == 0.0 and a.is_subset(b) and b.is_subset(a) and a == b
    c = Molecule.from_smiles("CCO").pattern_fingerprint()
    assert c.tanimoto(c) == 1.0 and c.dice(c) == 1.0


@pytest.mark.parametrize("value,other", [
    (lambda m: m.pattern_fingerprint(), lambda m: m.hashed_fingerprint(config=H.Morgan())),
    (lambda m: m.hashed_fingerprint(config=H.Morgan()), lambda m: m.pattern_fingerprint()),
    (lambda m: m.structural_fingerprint(config=StructuralFingerprintConfig(max_bonds=1)),
     lambda m: m.hashed_fingerprint(config=H.Morgan())),
])
def test_other_of_the_wrong_class(molecules, value, other):
    a, b = value(molecules[0]), other(molecules[0])
    methods = ["is_subset"] if type(a) is StructuralFeatureSet else ["tanimoto", "dice", "is_subset"]
    for op in methods:
        for bad, name in ((b, type(b).__name__), (None, None), (3, "int")):
            with pytest.raises(TypeError) as e:
                getattr(a, op)(bad)
            text = (f"'None' is not an instance of '{type(a).__name__}'" if bad is None
                    else f"'{name}' object is not an instance of '{type(a).__name__}'")
            assert str(e.value) == text and e.value.__notes__ == ["while processing 'other'"]


@pytest.mark.parametrize("config", CONFIGS[:3], ids=repr)
def test_counted_set(molecules, config):
    for m in molecules:
        c = m.counted_hashed_fingerprint(config=config)
        s = m.hashed_fingerprint(config=config)
        entries = c.entries
        assert [e[0] for e in entries] == s.ids and all(n >= 1 for _, n in entries)
        assert c.id_width == 64 and len(c) == len(entries) and list(c) == entries
        assert all(type(e) is tuple and len(e) == 2 for e in entries)
        assert all(c.count(x) == n for x, n in entries)
        absent = [x + 1 for x, _ in entries if x + 1 not in s.ids][:3] + [0, 2**64 - 1, 2**64, 2**100, 2**128 - 1]
        assert all(c.count(x) == 0 for x in absent if x not in s.ids)
        text = ", ".join(f"({x}, {n})" for x, n in entries)
        assert repr(c) == f"CountedHashedFeatureSet(entries=[{text}], id_width=64)"
    it = iter(c)
    assert type(it).__name__ == "CountedHashedFeatureSetIter" and list(it) == c.entries and next(it, None) is None


def test_counted_count_argument():
    c = Molecule.from_smiles("CC").counted_hashed_fingerprint(config=H.Morgan())
    for bad in (-1, -2**64, 2**128, 2**200):
        with pytest.raises(OverflowError) as e:
            c.count(bad)
        assert e.value.__notes__ == ["while processing 'id'"]
    with pytest.raises(TypeError):
        c.count("1")

    class Index:
        def __index__(self):
            return c.entries[0][0]

    assert c.count(Index()) == c.entries[0][1] == 2
    assert not hasattr(c, "tanimoto") and not hasattr(c, "fold") and not hasattr(c, "is_subset")


def test_counted_equality(molecules):
    a = molecules[3].counted_hashed_fingerprint(config=H.Morgan())
    assert a == molecules[3].counted_hashed_fingerprint(config=H.Morgan())
    assert a != molecules[2].counted_hashed_fingerprint(config=H.Morgan())
    assert a != molecules[3].hashed_fingerprint(config=H.Morgan())
    # Same identifiers, other counts.
    one = Molecule.from_smiles("CC").counted_hashed_fingerprint(config=H.Morgan(radius=0))
    three = Molecule.from_smiles("CCC").counted_hashed_fingerprint(config=H.Morgan(radius=0))
    assert [x for x, _ in one.entries] != [x for x, _ in three.entries] or one != three
    with pytest.raises(TypeError):
        hash(a)


def test_structural_set(molecules):
    for m in molecules:
        small = m.structural_fingerprint(config=StructuralFingerprintConfig(max_bonds=1))
        big = m.structural_fingerprint(config=StructuralFingerprintConfig(max_bonds=3))
        keys = small.keys
        assert keys == sorted(set(keys)) and all(type(k) is bytes for k in keys)
        assert len(small) == len(keys) and list(small) == keys
        assert small.is_subset(big) and (big.is_subset(small) == (set(big.keys) <= set(keys)))
        assert repr(small) == f"StructuralFeatureSet(keys={keys!r})"
    it = iter(small)
    assert type(it).__name__ == "StructuralFeatureSetIter" and list(it) == small.keys
    assert not hasattr(small, "tanimoto") and not hasattr(small, "dice")
    empty = Molecule().structural_fingerprint(config=StructuralFingerprintConfig(max_bonds=2))
    assert empty.keys == [] and repr(empty) == "StructuralFeatureSet(keys=[])" and empty.is_subset(small)
    assert empty == Molecule().structural_fingerprint(config=StructuralFingerprintConfig(max_bonds=0))
    with pytest.raises(TypeError):
        hash(empty)


def test_iterators_are_snapshots(molecules):
    s = molecules[2].hashed_fingerprint(config=H.Morgan())
    its = [iter(s), iter(s)]
    first = next(its[0])
    assert first == s.ids[0] and list(its[1]) == s.ids and list(its[0]) == s.ids[1:]


def test_random_sets_round_trip():
    rng = random.Random(7)
    smiles = ["C" * rng.randint(1, 12) + "O" * rng.randint(0, 2) for _ in range(20)]
    for text in smiles:
        m = Molecule.from_smiles(text)
        s = m.hashed_fingerprint(config=H.Morgan(radius=rng.randint(0, 4)))
        w = rng.randint(1, 5000)
        assert {i for i in range(w) if s.fold(w)[i]} == {x % w for x in s.ids}
