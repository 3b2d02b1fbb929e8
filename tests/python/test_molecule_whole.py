"""The molecule as a whole: canonical forms and their level and configuration
classes, combination, splitting, substructure search, construction from
entries, and the molecule-level constraint list with its live view."""

import pytest

from vesk._native import (
    AtomForm,
    AutomorphismAlgorithm,
    BondForm,
    CanonicalizeConfig,
    CanonicalizeLevel,
    Constraint as C,
    Constraints,
    ConstraintsView,
    ContradictionError,
    Molecule,
    MoleculeConstraint as MC,
    MoleculeCorrespondence,
    NumForm as N,
    StereoModel,
    SubgraphIsomorphismAlgorithm as SIA,
    SubstructureMatchAlgorithm as SMA,
    SubstructureSearchConfig,
    RelevantCycleEnumerationAlgorithm as RCA,
)

LEVELS = [CanonicalizeLevel.Topology, CanonicalizeLevel.Constitution, CanonicalizeLevel.Structure,
          CanonicalizeLevel.Full]


def smi(s):
    return Molecule.from_smiles(s)


def atoms_of(m):
    return [a.asdict() for a in m.atoms]


# ---------------------------------------------------------------- CanonicalizeLevel, CanonicalizeConfig


def test_canonicalize_level_members():
    for value, (name, member) in enumerate(zip(["Topology", "Constitution", "Structure", "Full"], LEVELS)):
        assert int(member) == value
        assert repr(member) == f"CanonicalizeLevel.{name}"
        assert getattr(CanonicalizeLevel, name) is member
        assert hash(member) == hash(getattr(CanonicalizeLevel, name))
    assert CanonicalizeLevel.Full == CanonicalizeLevel.Full and CanonicalizeLevel.Full != CanonicalizeLevel.Topology
    assert CanonicalizeLevel.Full.__eq__(3) is NotImplemented
    with pytest.raises(TypeError):
        CanonicalizeLevel.Full < CanonicalizeLevel.Topology
    with pytest.raises(TypeError):
        CanonicalizeLevel()
    assert CanonicalizeLevel.__doc__ == "Nested structural layer used to select or compare a canonical entity frame."


def test_canonicalize_config():
    c = CanonicalizeConfig()
    assert repr(c) == "CanonicalizeConfig.default()"
    assert c == CanonicalizeConfig.default() == CanonicalizeConfig(automorphism_algorithm=AutomorphismAlgorithm.Nauty())
    assert c.__eq__(1) is NotImplemented
    with pytest.raises(TypeError):
        hash(c)
    with pytest.raises(TypeError):
        c < c
    with pytest.raises(TypeError) as e:
        CanonicalizeConfig(automorphism_algorithm=None)
    assert e.value.__notes__ == ["while processing 'automorphism_algorithm'"]
    with pytest.raises(TypeError):
        CanonicalizeConfig(AutomorphismAlgorithm.Nauty())
    assert CanonicalizeConfig.__text_signature__ == "(*, automorphism_algorithm=...)"


# ---------------------------------------------------------------- canonical forms


def test_canonical_forms_agree_on_renumbered_molecules():
    a, b = smi("OCC(=O)N"), smi("NC(=O)CO")
    assert a != b
    assert a.canonicalize() == b.canonicalize()
    assert a.canonical_eq(b) and b.canonical_eq(a)
    for level in LEVELS:
        assert a.canonicalize_by(level) == b.canonicalize_by(level)
        assert a.canonical_eq_by(b, level)
    assert a.canonicalize_by(CanonicalizeLevel.Full) == a.canonicalize()
    assert not a.canonical_eq(smi("OCC(=O)O"))


def test_levels_are_nested():
    # Atom forms count at every level.
    a, b = smi("CCO"), smi("CCN")
    assert not any(a.canonical_eq_by(b, level) for level in LEVELS)
    # Enantiomers: equal below Structure, where the stereo atoms come in.
    r, s = smi("C[C@H](N)O"), smi("C[C@@H](N)O")
    assert r.canonical_eq_by(s, CanonicalizeLevel.Topology)
    assert r.canonical_eq_by(s, CanonicalizeLevel.Constitution)
    assert not r.canonical_eq_by(s, CanonicalizeLevel.Structure)
    assert not r.canonical_eq(s)
    assert r.canonical_eq(smi("O[C@@H](N)C"))


def test_canonicalize_with_correspondence():
    m = smi("OCC(=O)N")
    canon, corr = m.canonicalize_with_correspondence()
    assert isinstance(corr, MoleculeCorrespondence)
    assert canon == m.canonicalize()
    pairs = list(corr.atoms.matched_pairs)
    assert sorted(i for i, _ in pairs) == list(range(len(m.atoms)))
    assert sorted(j for _, j in pairs) == list(range(len(m.atoms)))
    for i, j in pairs:
        assert m.atoms[i].asdict() == canon.atoms[j].asdict()


def test_canonical_arguments():
    m = smi("CC")
    m.canonicalize(stereo_model=StereoModel.default(), config=CanonicalizeConfig())
    m.canonicalize(stereo_model=None, config=None)
    for call, name in [
        (lambda: m.canonicalize_by(3), "level"),
        (lambda: m.canonicalize(stereo_model=1), "stereo_model"),
        (lambda: m.canonicalize(config=1), "config"),
        (lambda: m.canonical_eq("CC"), "other"),
        (lambda: m.canonical_eq_by(m, None), "level"),
    ]:
        with pytest.raises(TypeError) as e:
            call()
        assert e.value.__notes__ == [f"while processing '{name}'"]
    with pytest.raises(TypeError):
        m.canonicalize(None)
    assert Molecule.canonicalize.__text_signature__ == "($self, *, stereo_model=None, config=None)"
    assert Molecule.canonical_eq_by.__text_signature__ == "($self, other, level, *, stereo_model=None, config=None)"
    assert Molecule.canonicalize.__doc__.startswith("Return the complete canonical form without changing")


def test_canonicalize_failures_map_to_module_errors():
    from vesk._native import InvalidStructureError

    m = smi("CC")
    m.constraints.append(C.Atom(7, _valence_leaf()))
    with pytest.raises(InvalidStructureError, match="^molecule references unavailable"):
        m.canonicalize()
    with pytest.raises(InvalidStructureError):
        m.canonicalize_with_correspondence()
    assert not m.canonical_eq(smi("CC"))

    c = smi("CC")
    c.constraints.append(C.Molecule(MC.ChargeSum(None, N.LitSet(set()))))
    for call in (c.canonicalize, lambda: c.canonicalize_by(CanonicalizeLevel.Full),
                 c.canonicalize_with_correspondence):
        with pytest.raises(ContradictionError, match="^reached a contradiction$"):
            call()
    # Both sides contradictory compare equal: the lattice reading.
    d = smi("CCC")
    d.constraints.append(C.Molecule(MC.ChargeSum(None, N.LitSet(set()))))
    assert c.canonical_eq(d)
    assert not c.canonical_eq(smi("CC"))


def _valence_leaf():
    from vesk._native import AtomConstraintForm as F
    return F.Valence(N.Lit(4))


def test_canonical_forms_leave_receiver_unchanged():
    m = smi("OCC(=O)N")
    before = Molecule.from_smiles("OCC(=O)N")
    m.canonicalize()
    m.canonicalize_with_correspondence()
    assert m == before


# ---------------------------------------------------------------- combination and splitting


def test_combine():
    a, b = smi("CCO"), smi("N#N")
    c, corr = a.combine(b)
    n = len(a.atoms)
    assert len(c.atoms) == n + len(b.atoms)
    assert atoms_of(c)[:n] == atoms_of(a)
    assert list(corr.atoms.matched_pairs) == [(i, i + n) for i in range(len(b.atoms))]
    assert a == smi("CCO") and b == smi("N#N")
    with pytest.raises(TypeError) as e:
        a.combine("N#N")
    assert e.value.__notes__ == ["while processing 'other'"]


def test_combine_all():
    m, corrs = Molecule.combine_all([])
    assert m == Molecule() and corrs == []
    a = smi("CC")
    m, corrs = Molecule.combine_all([a])
    assert m == a and len(corrs) == 1 and list(corrs[0].atoms.matched_pairs) == [(0, 0), (1, 1)]
    m, corrs = Molecule.combine_all(x for x in [a, smi("O"), a])
    assert len(m.atoms) == 5 and len(corrs) == 3
    assert list(corrs[2].atoms.matched_pairs) == [(0, 3), (1, 4)]
    with pytest.raises(TypeError):
        Molecule.combine_all(3)
    with pytest.raises(TypeError, match="Molecule"):
        Molecule.combine_all([a, "CC"])

    def failing():
        yield a
        raise KeyError("boom")
    with pytest.raises(KeyError):
        Molecule.combine_all(failing())


def test_combine_from():
    m = smi("CO")
    corr = m.combine_from(m)
    assert len(m.atoms) == 4 and list(corr.atoms.matched_pairs) == [(0, 2), (1, 3)]
    assert m.canonical_eq(smi("CO.CO"))
    with pytest.raises(TypeError):
        m.combine_from(None)
    assert len(m.atoms) == 4


def test_split():
    assert Molecule().split() == []
    parts = smi("CC.O.[Na+]").split()
    assert [len(p.atoms) for p, _ in parts] == [2, 1, 1]
    assert [list(c.atoms.matched_pairs) for _, c in parts] == [[(0, 0), (1, 1)], [(0, 2)], [(0, 3)]]
    three = Molecule.from_entries([AtomForm.parse("C")] * 3)
    assert [list(c.atoms.matched_pairs) for _, c in three.split()] == [[(0, 0)], [(0, 1)], [(0, 2)]]


def test_split_keeps_constraint_components():
    m = Molecule.from_entries([AtomForm.parse("C")] * 3)
    m.constraints.append(C.Molecule(MC.Connected([0, 2])))
    m.constraints.append(C.Molecule(MC.Connected([])))  # names no atom: in no component
    parts = m.split()
    assert [sorted(j for _, j in c.atoms.matched_pairs) for _, c in parts] == [[0, 2], [1]]
    assert len(parts[0][0].constraints) == 1 and len(parts[1][0].constraints) == 0
    assert parts[0][0].constraints[0] == C.Molecule(MC.Connected([0, 1]))


def test_split_then_combine_round_trip():
    for s in ["CC.O.[Na+]", "c1ccccc1.Cl", "C[C@H](N)O.O", "[NH4+].[Cl-]"]:
        m = smi(s)
        back, _ = Molecule.combine_all([c for c, _ in m.split()])
        assert back.canonical_eq(m), s


# ---------------------------------------------------------------- substructure search


def test_substructure_search_config():
    d = SubstructureSearchConfig()
    assert d == SubstructureSearchConfig.default()
    assert repr(d) == (
        "SubstructureSearchConfig(match_algorithm=SubstructureMatchAlgorithm.GraphAndOverlays(), "
        "subgraph_isomorphism_algorithm=SubgraphIsomorphismAlgorithm.Vf2Rdkit(), "
        "relevant_cycle_algorithm=RelevantCycleEnumerationAlgorithm.Vismara())")
    a = SubstructureSearchConfig(subgraph_isomorphism_algorithm=SIA.ArcMatch(path_length=2))
    b = SubstructureSearchConfig(subgraph_isomorphism_algorithm=SIA.ArcMatch(path_length=3))
    assert a != b and a == SubstructureSearchConfig(subgraph_isomorphism_algorithm=SIA.ArcMatch(path_length=2))
    assert "ArcMatch(path_length=2)" in repr(a)
    i = SubstructureSearchConfig(match_algorithm=SMA.Incidence(), relevant_cycle_algorithm=RCA.Vismara())
    assert "SubstructureMatchAlgorithm.Incidence()" in repr(i) and i != d
    with pytest.raises(TypeError):
        hash(d)
    with pytest.raises(TypeError):
        d < d
    assert d.__eq__(1) is NotImplemented
    for kw in ("match_algorithm", "subgraph_isomorphism_algorithm", "relevant_cycle_algorithm"):
        with pytest.raises(TypeError) as e:
            SubstructureSearchConfig(**{kw: None})
        assert e.value.__notes__ == [f"while processing '{kw}'"]
    assert not hasattr(d, "match_algorithm")


def pairs_of(matches):
    return sorted(tuple(c.atoms.matched_pairs) for c in matches)


def test_substructure_matches():
    # Hydrogen counts are part of the atom forms: methanol is found in
    # methanol, not in ethylene glycol.
    pattern, host = smi("CO"), smi("OC.CO.OCCO")
    matches = pattern.substructure_matches(host)
    assert pairs_of(matches) == [((0, 1), (1, 0)), ((0, 2), (1, 3))]
    for config in (SubstructureSearchConfig(match_algorithm=SMA.Incidence()),
                   SubstructureSearchConfig(subgraph_isomorphism_algorithm=SIA.Vf2())):
        got = pattern.substructure_matches(host, config=config)
        assert pairs_of(got) == pairs_of(matches)
    # Every symmetric image is reported.
    assert len(smi("CC").substructure_matches(smi("CC.CC"))) == 4
    assert smi("CCCC").substructure_matches(smi("CC")) == []
    with pytest.raises(TypeError) as e:
        pattern.substructure_matches(host, config=SMA.Incidence())
    assert e.value.__notes__ == ["while processing 'config'"]


def test_pattern_with_molecule_constraints_is_refused():
    p = smi("C")
    p.constraints.append(C.Molecule(MC.Connected(None)))
    with pytest.raises(ValueError, match=r"^pattern carries 1 molecule-scope constraint\(s\), which matching does "
                                         r"not evaluate$"):
        p.substructure_matches(Molecule())


def test_match_list_limit():
    # Past its limit the list is refused with MemoryError, naming the limit
    # and both sizes; under a limit of the test hook first, then at the real
    # one: four unbonded carbons have about 8 * 10^9 placements in 300 atoms.
    nt = pytest.importorskip("_vesk_native_testing")
    c = nt.AtomForm.parse("C")
    pair, three = nt.Molecule.from_entries([c] * 2), nt.Molecule.from_entries([c] * 3)
    assert len(nt.substructure_matches_within(pair, three, 6)) == 6
    with pytest.raises(MemoryError) as e:
        nt.substructure_matches_within(pair, three, 5)
    assert e.value.args == ("substructure search exceeded its limit of 5 matches (pattern of 2 atoms, host of 3 atoms)",)
    with pytest.raises(MemoryError) as e:
        Molecule.from_entries([AtomForm.parse("C")] * 4).substructure_matches(smi("C" * 300))
    assert e.value.args == ("substructure search exceeded its limit of 1000000 matches (pattern of 4 atoms, host "
                            "of 300 atoms)",)


# ---------------------------------------------------------------- from_entries


def test_from_entries():
    assert Molecule.from_entries([]) == Molecule()
    c, o = AtomForm.parse("C"), AtomForm.parse("O")
    m = Molecule.from_entries([c, c, o], bonds=[(0, 1, BondForm.single()), (1, 2, BondForm.single())])
    shuffled = Molecule.from_entries([o, c, c], bonds=[(2, 1, BondForm.single()), (0, 2, BondForm.single())])
    assert m.canonical_eq(shuffled) and m != shuffled
    assert not m.canonical_eq(Molecule.from_entries([c, o, c], bonds=[(0, 1, BondForm.single()),
                                                                      (1, 2, BondForm.single())]))
    assert [list(b.atom_ids) for b in m.bonds] == [[0, 1], [1, 2]]
    # Later changes to the caller's forms do not reach the molecule.
    f = AtomForm.parse("N")
    m = Molecule.from_entries([f])
    f.charge = N.Lit(1)
    assert m.atoms[0].charge == AtomForm.parse("N").charge != f.charge


@pytest.mark.parametrize("kwargs, exc, message, note", [
    (dict(bonds=None), TypeError, None, "bonds"),
    (dict(bonds="CC"), TypeError, "^Can't extract `str` to `Vec`", "bonds"),
    (dict(bonds=[[0, 1, BondForm.single()]]), TypeError, None, "bonds"),
    (dict(bonds=[(0, 1, "x")]), TypeError, None, "bonds"),
    (dict(bonds=[(0, 1)]), ValueError, r"^expected tuple of length 3, but got tuple of length 2", "bonds"),
    (dict(bonds=[(0, -1, BondForm.single())]), OverflowError, None, "bonds"),
    (dict(bonds=[(0, 1, BondForm.single())], dative_bonds=[("01", 1, None)]), TypeError, None, "dative_bonds"),
    (dict(noncovalent_bonds=[((0, 1, 2), None)]), ValueError, r"^expected a sequence of length 2 \(got 3\)",
     "noncovalent_bonds"),
    (dict(constraints=[1]), TypeError, None, "constraints"),
])
def test_from_entries_argument_errors(kwargs, exc, message, note):
    atoms = [AtomForm.parse("C"), AtomForm.parse("C")]
    with pytest.raises(exc, match=message) as e:
        Molecule.from_entries(atoms, **kwargs)
    assert e.value.__notes__ == [f"while processing '{note}'"]


def test_from_entries_integrity_and_shape():
    c = AtomForm.parse("C")
    with pytest.raises(ValueError, match="^molecule references unavailable"):
        Molecule.from_entries([c, c], bonds=[(0, 2, BondForm.single())])
    with pytest.raises(TypeError):
        Molecule.from_entries()
    with pytest.raises(TypeError):
        Molecule.from_entries([c], [])
    with pytest.raises(TypeError):
        Molecule.from_entries([c], unknown=[])


def test_from_entries_constraints():
    c = AtomForm.parse("C")
    leaf = C.Molecule(MC.Connected([0, 1]))
    m = Molecule.from_entries([c, c], constraints=[leaf, leaf])
    assert len(m.constraints) == 2 and m.constraints[1] == leaf


# ---------------------------------------------------------------- Constraints and ConstraintsView


A = C.Molecule(MC.Connected([0, 1]))
B = C.Molecule(MC.ChargeSum(None, N.Lit(0)))
BAD = C.Molecule(MC.ChargeSum(None, N.LitSet(set())))


def test_constraints_container():
    cs = Constraints([])
    assert len(cs) == 0 and repr(cs) == "Constraints([])"
    with pytest.raises(TypeError):
        Constraints()
    cs.append(A)
    cs.append(A)
    assert len(cs) == 2 and cs[0] == cs[1] and cs[0] is not cs[0]
    cs.append(B)
    assert cs[-1] == B
    for i in (3, -4):
        with pytest.raises(IndexError, match="^constraint index out of range$"):
            cs[i]
    with pytest.raises(TypeError):
        cs[0:1]
    assert repr(cs) == f"Constraints([{A!r}, {A!r}, {B!r}])"
    cs.clear()
    assert len(cs) == 0
    with pytest.raises(TypeError) as e:
        cs.append(MC.Connected(None))
    assert e.value.__notes__ == ["while processing 'constraint'"]
    with pytest.raises(TypeError) as e:
        Constraints("ab")
    assert e.value.__notes__ == ["while processing 'entries'"]


def test_constraints_update_and_iteration():
    cs = Constraints([A])
    cs.update(cs)
    assert list(cs) == [A, A]
    cs.update([B, A])
    assert list(cs) == [A, A, B, A]
    cs.update(())
    with pytest.raises(TypeError) as e:
        cs.update(c for c in [A])
    assert e.value.__notes__ == ["while processing 'other'"]
    assert str(e.value).startswith("failed to extract enum ConstraintsUpdate ('Container | View | Entries')")
    with pytest.raises(TypeError):
        cs.update(A)
    seen = 0
    for _ in cs:
        seen += 1
        cs.append(A)
    assert seen == 4 and len(cs) == 8
    it = iter(Constraints([A]))
    assert iter(it) is it and next(it) == A
    for _ in range(2):
        with pytest.raises(StopIteration):
            next(it)
    assert type(it).__name__ == "ConstraintIter"


def test_constraints_equality_and_normal_forms():
    m = smi("CC")
    m.constraints.append(A)
    assert Constraints([A]) == Constraints([A]) and Constraints([A]) != Constraints([B])
    assert Constraints([A]) != m.constraints
    assert m.constraints != m.constraints
    hash(m.constraints)
    with pytest.raises(TypeError):
        hash(Constraints([]))
    with pytest.raises(TypeError):
        Constraints([]) < Constraints([])
    with pytest.raises(TypeError) as e:
        Constraints([A]).equiv(m.constraints)
    assert e.value.__notes__ == ["while processing 'other'"]
    unsorted = Constraints([B, A, B])
    n = unsorted.normalize()
    assert len(unsorted) == 3 and len(n) == 2 and n.equiv(unsorted) and unsorted.equiv(Constraints([A, B]))
    bad = Constraints([BAD])
    with pytest.raises(ContradictionError, match="^reached a contradiction$"):
        bad.normalize()
    assert bad.equiv(Constraints([A, BAD])) and not bad.equiv(Constraints([A]))


def test_constraints_view():
    m = smi("CC")
    v = m.constraints
    assert isinstance(v, ConstraintsView) and len(v) == 0 and repr(v) == "ConstraintsView(0 entries)"
    v.append(A)
    assert repr(m.constraints) == "ConstraintsView(1 entries)" and m.constraints[0] == A
    m.constraints.update(m.constraints)
    assert len(v) == 2
    m.constraints.update(Constraints([B]))
    assert list(v) == [A, A, B]
    m.constraints = Constraints([])
    assert len(v) == 0
    m.constraints = Constraints([B])
    m.constraints = m.constraints
    assert list(m.constraints) == [B]
    other = smi("O")
    other.constraints = m.constraints
    assert list(other.constraints) == [B]
    v.clear()
    assert len(m.constraints) == 0 and len(other.constraints) == 1
    with pytest.raises(TypeError) as e:
        m.constraints = [A]
    assert e.value.__notes__ == ["while processing 'value'"]
    assert str(e.value).startswith("failed to extract enum ConstraintsLike ('Container | View')")
    with pytest.raises(AttributeError, match="property has no deleter"):
        del m.constraints
    with pytest.raises(TypeError):
        ConstraintsView()
    # The view keeps its molecule alive.
    v = smi("N").constraints
    v.append(A)
    assert len(v) == 1
    # Dangling ids are stored as given.
    m.constraints.append(C.Molecule(MC.Connected([40])))
    assert len(m.constraints) == 1


def test_copies_do_not_share_constraint_lists():
    m = smi("CC")
    m.constraints.append(A)
    c, _ = m.combine(Molecule())
    m.constraints.clear()
    assert len(c.constraints) == 1


@pytest.mark.parametrize("name, signature, first_line", [
    ("canonicalize", "($self, *, stereo_model=None, config=None)",
     "Return the complete canonical form without changing this molecule."),
    ("canonicalize_by", "($self, level, *, stereo_model=None, config=None)",
     "Return this molecule in the canonical frame selected at `level`."),
    ("canonicalize_with_correspondence", "($self, *, stereo_model=None, config=None)",
     "Return the complete canonical form and its source-to-canonical correspondence."),
    ("canonical_eq", "($self, other, *, stereo_model=None, config=None)",
     "Compare complete canonical forms under the same model and config."),
    ("combine", "($self, other)",
     "Combine this molecule and `other` by disjoint concatenation without modifying either input."),
    ("combine_all", "(molecules)",
     "Combine an iterable of molecules by disjoint concatenation. Returns one correspondence per"),
    ("combine_from", "($self, other)",
     "Append `other` by disjoint concatenation. Existing ids in this molecule remain stable; the"),
    ("split", "($self)",
     "Decompose this molecule into components connected by any relation. Each correspondence maps"),
    ("substructure_matches", "($self, host, *, config=None)", "Find occurrences of this pattern in `host`."),
    ("from_entries", "(atoms, *, bonds=..., dative_bonds=..., aromatic_systems=..., multicenter_bonds=..., "
     "noncovalent_bonds=..., stereo_atoms=..., stereo_bonds=..., constraints=...)",
     "A molecule from its entries. Each bond is a `(first, second, bond)` triple:"),
])
def test_method_signatures_and_docstrings(name, signature, first_line):
    method = getattr(Molecule, name)
    assert method.__text_signature__ == signature
    assert method.__doc__.splitlines()[0] == first_line
