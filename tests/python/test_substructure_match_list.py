"""The list Molecule.substructure_matches returns against the eager list of the native search: the same
correspondences in the same order, with the same classes, attributes, reprs and equality, whatever order they are
read in, and after the pattern and the host are changed or gone."""

import gc

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from vesk import Molecule, MoleculeCorrespondence, SmilesIoConfig, SubstructureSearchConfig
from vesk import SubstructureMatchAlgorithm as SMA

FAMILIES = ("atoms", "bonds", "dative_bonds", "aromatic_systems", "multicenter_bonds", "noncovalent_bonds",
            "stereo_atoms", "stereo_bonds")

# (pattern, host, how both are read): SMILES, lenient SMILES (dative bonds) or documents; together they give
# matches in every family a search pairs, none, one and many.
CASES = [
    ("c1ccccc1", "c1ccccc1.c1ccncc1.c1ccccc1C", "smiles"),
    ("C[C@H](N)O", "C[C@H](N)O.C[C@@H](N)O.OC[C@H](N)C", "smiles"),
    ("F/C=C/F", "F/C=C/F.F/C=C\\F.Cl/C=C/F", "smiles"),
    ("N->[Zn+2]", "N->[Zn+2](<-N)(<-N)<-N", "lenient"),
    ("[Na+].[Cl-]", "[Na+].[Cl-].[Na+]", "smiles"),
    ("C=O", "CC(=O)O.O=C=O", "smiles"),
    ('{:atoms ["C#a+"]}', "c1ccc2cc3ccccc3cc2c1.CCO", "doc"),
    ('{:atoms ["C" "C"] :bonds [[0 1 "1"]]}', "CC(C)C(=O)OCC", "doc"),
    ('{:atoms ["C" "O"]}', "OCCO", "doc"),
    # Patterns of atoms and bonds alone whose rows the search writes itself, over hosts with relations, stereo and
    # aromatic constraints to test.
    ('{:atoms ["C#a+" "C#a+"] :bonds [[0 1 "1#a"]]}', "c1ccc2cc3ccccc3cc2c1.c1ccncc1C", "doc"),
    ('{:atoms ["C#a!" "C"] :bonds [[0 1 "1"]]}', "Cc1ccccc1CC", "doc"),
    ('{:atoms ["C" "C" "N"] :bonds [[0 1 "1"] [1 2 "1"]]}', "C[C@H](N)CC.F/C=C/CN", "doc"),
]
CONFIGS = [None, SubstructureSearchConfig(match_algorithm=SMA.Incidence())]


def read(module, text, how, role):
    if how == "lenient":
        io = module.SmilesIoConfig.lenient()
        return module.Molecule.from_smiles(text, io_config=io)
    if how == "doc" and role == "pattern":
        return module.Molecule.parse(text)
    return module.Molecule.from_smiles(text)


def family_reading(c):
    return (type(c).__name__, c.matched_pairs, c.left_count, c.right_count, c.left_unmatched, c.right_unmatched,
            len(c), bool(c), c.is_total(), repr(c), [c.right_of(i) for i in range(c.left_count + 1)],
            [c.left_of(i) for i in range(c.right_count + 1)])


def reading(m, order=FAMILIES):
    """Every attribute of a molecule correspondence, its families read in `order`."""
    families = {f: family_reading(getattr(m, f)) for f in order}
    return (type(m).__name__, repr(m), m.is_total(), repr(m.reverse()), [families[f] for f in FAMILIES])


def eager(pattern, host, how):
    """The readings of the eager native list (the test module's own classes)."""
    nt = pytest.importorskip("_vesk_native_testing")
    p, h = read(nt, pattern, how, "pattern"), read(nt, host, how, "host")
    return [reading(m) for m in nt.substructure_matches_within(p, h, 10**6)]


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(case=st.sampled_from(CASES), config=st.sampled_from(CONFIGS), data=st.data())
def test_match_list_reads_as_the_eager_list(case, config, data):
    import vesk

    pattern_text, host_text, how = case
    expected = eager(pattern_text, host_text, how) if config is None else None
    pattern, host = read(vesk, pattern_text, how, "pattern"), read(vesk, host_text, how, "host")
    matches = pattern.substructure_matches(host, config=config)
    if expected is None:
        # The incidence search finds the same list as the default one (the self-match tests hold the order).
        expected = [reading(m) for m in pattern.substructure_matches(host)]
        assert sorted(expected) == sorted(reading(m) for m in matches)
        expected = [reading(m) for m in matches]
    assert type(matches) is list and len(matches) == len(expected)
    # Change the host and drop both molecules before anything is read.
    if data.draw(st.booleans(), label="edit host"):
        host.combine_from(pattern)
    if data.draw(st.booleans(), label="drop molecules"):
        del pattern, host
        gc.collect()
    order = data.draw(st.permutations(range(len(matches))), label="read order")
    families = data.draw(st.permutations(FAMILIES), label="family order")
    for i in order:
        m = matches[i]
        assert type(m) is MoleculeCorrespondence
        assert reading(m, families) == expected[i]
        # Equal to itself, to its eager copies both ways, and to every equal match of its own list.
        copy = m.reverse().reverse()
        assert m == m and m == copy and copy == m and not (m != copy)
        assert MoleculeCorrespondence.compose_all([m]) == m
        for j, other in enumerate(matches):
            assert (m == other) == (expected[i] == expected[j]) == (copy == other)
            assert (m != other) == (expected[i] != expected[j])


def test_objects_are_distinct_and_independent():
    host = Molecule.from_smiles("c1ccc2cc3ccccc3cc2c1")
    pattern = Molecule.parse('{:atoms ["C#a+"]}')
    first, second = pattern.substructure_matches(host), pattern.substructure_matches(host)
    assert len(first) == 14 and first == second
    assert len({id(m) for m in first + second}) == 28
    # Reading one object leaves the others of its list as they were.
    texts = [repr(m) for m in second]
    assert first[3].atoms.matched_pairs == [(0, first[3].atoms.right_of(0))]
    assert [repr(m) for m in first] == texts
    # Each match of one atom pairs a distinct host atom; the other families are empty with the molecules' sizes.
    assert sorted(m.atoms.right_of(0) for m in first) == list(range(14))
    for m in first:
        assert m.bonds.left_count == 0 and m.bonds.right_count == 16 and not m.is_total()
        assert m.aromatic_systems.left_count == 0 and m.aromatic_systems.right_count == 1
    with pytest.raises(TypeError):
        hash(first[0])
    with pytest.raises(TypeError):
        first[0] < first[1]


def test_matches_outlive_the_list_and_serve_as_arguments():
    host = Molecule.from_smiles("CC(C)C(=O)OCC")
    pattern = Molecule.parse('{:atoms ["C" "C"] :bonds [[0 1 "1"]]}')
    matches = pattern.substructure_matches(host)
    keep = matches[-1]
    text = repr(keep)
    del matches, host, pattern
    gc.collect()
    assert repr(keep) == text
    back = keep.reverse()
    assert back.compose(keep).atoms.matched_pairs == [(a, a) for a, _ in sorted(back.atoms.matched_pairs)]
    assert keep.compose(back).atoms.matched_pairs == [(0, 0), (1, 1)]


def test_empty_and_refused_lists():
    lenient = SmilesIoConfig.lenient()
    assert Molecule.from_smiles("CCCC").substructure_matches(Molecule.from_smiles("CC")) == []
    assert Molecule.from_smiles("N->[Zn+2]", io_config=lenient).substructure_matches(Molecule.from_smiles("CC")) == []
    # Past the limit the list is refused whole.
    c = Molecule.parse('{:atoms ["C" "C" "C" "C"]}')
    with pytest.raises(MemoryError, match=r"^substructure search exceeded its limit of \d+ matches"):
        c.substructure_matches(Molecule.from_smiles("C" * 300))


def first_fault(pairs, left, right):
    """The text of the first offending pair, each pair tested for its ranges, then for repeats of earlier ones."""
    lefts, rights = set(), set()
    for a, b in pairs:
        if a >= left:
            return f"left id {a} is out of range for {left} entries"
        if b >= right:
            return f"right id {b} is out of range for {right} entries"
        if a in lefts:
            return f"left id {a} occurs more than once"
        if b in rights:
            return f"right id {b} occurs more than once"
        lefts.add(a)
        rights.add(b)
    return None


@settings(max_examples=300, deadline=None)
@given(size=st.integers(0, 80), left=st.integers(0, 90), right=st.integers(0, 90), data=st.data())
def test_correspondence_checks_short_and_long_lists_alike(size, left, right, data):
    # Short lists are checked pair against pair, long ones against id sets: the same fault, the same sorted pairs.
    from vesk import Correspondence

    ids = st.integers(0, max(left, right) + 2)
    if data.draw(st.booleans(), label="one to one"):
        # Mostly a partial bijection, sometimes with one pair out of range or repeated at its end.
        lefts = data.draw(st.permutations(range(left)), label="lefts")
        rights = data.draw(st.permutations(range(right)), label="rights")
        pairs = list(zip(lefts, rights))[:size] + data.draw(st.lists(st.tuples(ids, ids), max_size=1), label="tail")
    else:
        pairs = data.draw(st.lists(st.tuples(ids, ids), min_size=size, max_size=size), label="pairs")
    fault = first_fault(pairs, left, right)
    if fault is not None:
        with pytest.raises(ValueError) as info:
            Correspondence(pairs, left, right)
        assert info.value.args == (fault,)
    else:
        c = Correspondence(pairs, left, right)
        assert c.matched_pairs == sorted(pairs) and (c.left_count, c.right_count) == (left, right)


def test_constrained_pattern_is_refused_before_any_list():
    from vesk import Constraint, MoleculeConstraint

    pattern = Molecule.from_smiles("CC")
    pattern.constraints.append(Constraint.Molecule(MoleculeConstraint.Connected(None)))
    for host in (Molecule(), Molecule.from_smiles("CCC")):
        with pytest.raises(ValueError) as info:
            pattern.substructure_matches(host)
        assert info.value.args == ("pattern carries 1 molecule-scope constraint(s), which matching does not evaluate",)


def test_unread_matches_as_arguments_act_as_their_eager_copies():
    from vesk import Entity, MoleculeMetadata

    host = Molecule.from_smiles("CC(C)C(=O)OCC")
    pattern = Molecule.parse('{:atoms ["C" "C"] :bonds [[0 1 "1"]]}')
    metadata = MoleculeMetadata()
    metadata.set_keyword(Entity.Atom(1), "end")
    metadata.set_keyword(Entity.Bond(0), "link")
    eager_list = [m.reverse().reverse() for m in pattern.substructure_matches(host)]
    selves = host.substructure_matches(host)
    # Each use gets a fresh list, so the match is still unexpanded when it is passed.
    for i, eager_match in enumerate(eager_list):
        assert repr(metadata.remap(pattern.substructure_matches(host)[i])) == repr(metadata.remap(eager_match))
        assert pattern.substructure_matches(host)[i].compose(selves[0]) == eager_match.compose(selves[0])
        round_trip = eager_match.compose(pattern.substructure_matches(host)[i].reverse())
        assert round_trip == eager_match.compose(eager_match.reverse()) and round_trip.is_total()
        fresh = pattern.substructure_matches(host)
        assert MoleculeCorrespondence.compose_all(iter([fresh[i], selves[-1]])) == eager_match.compose(selves[-1])
    # Against a correspondence another operation made: the one component of a molecule is its only self-match.
    ethanol = Molecule.from_smiles("CCO")
    [(_, into_whole)] = ethanol.split()
    [self_match] = ethanol.substructure_matches(ethanol)
    assert self_match == into_whole and into_whole == self_match and not (self_match != into_whole)
    for bad in (host, eager_list[0].atoms, 3):
        with pytest.raises(TypeError, match="is not an instance of 'MoleculeCorrespondence'"):
            eager_list[0].compose(bad)


def test_matches_are_neither_copied_nor_pickled():
    import copy
    import pickle

    match = Molecule.parse('{:atoms ["O"]}').substructure_matches(Molecule.from_smiles("OCCO"))[0]
    for attempt in (copy.copy, copy.deepcopy, pickle.dumps):
        with pytest.raises(TypeError):
            attempt(match)
    with pytest.raises(TypeError, match="^cannot create"):
        MoleculeCorrespondence.__new__(MoleculeCorrespondence)
    with pytest.raises(AttributeError):
        match.atoms = match.bonds


def test_threads_share_one_list_and_expand_it_once():
    # Objects of one list read for the first time from several threads at once,
    # while the same threads make lists of their own.
    import sys
    import threading

    host = Molecule.from_smiles(".".join(["c1ccc2cc3ccccc3cc2c1"] * 10))
    pattern = Molecule.parse('{:atoms ["C#a+"]}')
    expected = [repr(m.reverse().reverse()) for m in pattern.substructure_matches(host)]
    shared = pattern.substructure_matches(host)
    faults = []

    def work(k):
        try:
            for _ in range(5):
                own = pattern.substructure_matches(host)
                order = range(len(shared)) if k % 2 else reversed(range(len(shared)))
                for i in order:
                    if repr(shared[i]) != expected[i] or shared[i] != own[i]:
                        faults.append((k, i))
        except Exception as e:  # noqa: BLE001 - reported below
            faults.append(e)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(interval)
    assert faults == [] and len(expected) == 140
