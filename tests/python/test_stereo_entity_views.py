# The stereo atoms and stereo bonds of a Molecule object as live views: the
# index rule, lookups by site, reads of real chiral molecules, writes through
# views and item assignment (and their refusal when the value does not fit
# the ligand frame), iteration, and the documentation.
import random

import pytest

from vesk._native import (
    BooleanForm as Bool,
    CisTransConfiguration,
    FluxionalityForm,
    LigandPermutation,
    LigandSymmetryForm,
    Molecule,
    Orientation,
    OrientedLigandPermutation,
    Permutation,
    StereoAtomConstraintForm as SAF,
    StereoAtomConstraintsForm,
    StereoAtomConstraintsView,
    StereoAtomForm,
    StereoAtomView,
    StereoAtomViews,
    StereoBondConstraintForm as SBF,
    StereoBondConstraintsForm,
    StereoBondForm,
    StereoBondView,
    StereoBondViews,
    StereoCoset as C,
    StereoConfigurationForm as CF,
    StereoKind as K,
    StereoLigand,
    StereoLigandKind,
    StereoLigandPair,
    StereoTerm as T,
    Stereogenicity,
    StereogenicityForm,
    TetrahedralConfiguration,
    Topicity,
    TopicityForm,
    TopicityRelationForm as TR,
)

SMILES = "C[C@H](N)[C@@H](O)C(=O)O"  # two stereo atoms


def notes(info):
    return getattr(info.value, "__notes__", [])


def chiral_smiles(shared_data, count):
    with open(shared_data("molecules/chembl20_chiral.smi")) as f:
        return [line.split()[0] for _, line in zip(range(count), f)]


def test_index_rule_and_reprs():
    m = Molecule.from_smiles(SMILES)
    views = m.stereo_atoms
    assert isinstance(views, StereoAtomViews) and views is not m.stereo_atoms and len(views) == 2
    assert repr(views) == "StereoAtomViews(len=2)" and repr(views[1]) == "StereoAtomView(id=1)"
    assert views[-1].id == 1 and views[-2].id == 0 and views[True].id == 1
    for index in (2, -3, 2**63 - 1, -(2**63), 2**63, -(2**63) - 1):
        with pytest.raises(IndexError, match=f"^stereo atom id {index} out of range for 2 stereo atoms$"):
            views[index]
        with pytest.raises(IndexError, match=f"^stereo atom id {index} out of range for 2 stereo atoms$"):
            views[index] = StereoAtomForm.parse("Th0")
    for index in (slice(0, 1), "0", 1.0, None):
        with pytest.raises(TypeError) as info:
            views[index]
        assert notes(info) == ["while processing 'index'"]
    # The index is checked before the value, the value before the range.
    with pytest.raises(TypeError) as info:
        views["x"] = 3
    assert notes(info) == ["while processing 'index'"]
    with pytest.raises(TypeError) as info:
        views[7] = 3
    assert notes(info) == ["while processing 'value'"]
    with pytest.raises(TypeError):
        views[0] = StereoBondForm.parse("Th0")
    for index in (0, 5, "x"):
        with pytest.raises(NotImplementedError, match="^can't delete item$"):
            del views[index]
    for cls in (StereoAtomViews, StereoAtomView, StereoBondViews, StereoBondView, StereoAtomConstraintsView):
        with pytest.raises(TypeError, match="cannot create"):
            cls()
    a, b = views[0], views[0]
    assert a != b and a is not b and a not in views and a == a
    assert len({a, b}) == 2


def test_empty_and_iteration():
    empty = Molecule().stereo_atoms
    assert len(empty) == 0 and not empty and list(empty) == [] and empty.at(0) is None
    with pytest.raises(IndexError, match="^stereo atom id 0 out of range for 0 stereo atoms$"):
        empty[0]
    with pytest.raises(NotImplementedError, match="^can't delete item$"):
        del empty[0]
    m = Molecule.from_smiles(SMILES)
    it = iter(m.stereo_atoms)
    assert iter(it) is it and type(it).__name__ == "StereoAtomViewIter"
    assert [v.id for v in it] == [0, 1]
    with pytest.raises(StopIteration):
        next(it)
    with pytest.raises(StopIteration):
        next(it)
    assert [v.id for v in Molecule.from_smiles("F/C=C/F").stereo_bonds] == [0]


def test_lookups_by_site():
    m = Molecule.from_smiles(SMILES)
    views = m.stereo_atoms
    for v in views:
        found = views.at(v.site_id)
        assert found.id == v.id and found is not v
        ligands = v.ligands
        shuffled = list(reversed(ligands))
        assert views.of(v.site_id, shuffled).id == v.id and views.of(v.site_id, tuple(ligands)).id == v.id
        assert views.of(v.site_id, ligands[:-1]) is None
        assert views.of(v.site_id, ligands + [ligands[0]]) is None
        assert views.of(v.site_id, ligands[:-1] + [StereoLigand(99, StereoLigandKind.LonePair)]) is None
    # An atom without a stereo atom, and sites the molecule lacks.
    assert views.at(0) is None and views.at(100) is None and views.at(2**32 - 1) is None
    assert views.of(100, []) is None and views.of(0, []) is None
    for bad in (-1, 2**32):
        with pytest.raises(OverflowError) as info:
            views.at(bad)
        assert notes(info) == ["while processing 'site'"]
    for bad in ("ab", [1], None, 3):
        with pytest.raises(TypeError) as info:
            views.of(1, bad)
        assert notes(info) == ["while processing 'ligands'"]
    bonds = Molecule.from_smiles("F/C=C/F").stereo_bonds
    v = bonds[0]
    assert bonds.at(v.site_id).id == 0 and bonds.at(0) is None and bonds.at(3) is None and bonds.at(99) is None
    assert bonds.of(v.site_id, list(reversed(v.ligands))).id == 0 and bonds.of(9, v.ligands) is None


def test_real_chiral_molecules_read_and_rewrite(shared_data):
    rng = random.Random(7)
    seen = 0
    for smiles in chiral_smiles(shared_data, 300):
        m = Molecule.from_smiles(smiles)
        pristine = Molecule.from_smiles(smiles)
        assert m == pristine
        for views in (m.stereo_atoms, m.stereo_bonds):
            for v in views:
                seen += 1
                d = v.asdict()
                assert d == {"configuration": v.configuration, "constraints": []} or d["constraints"]
                c = v.configuration
                assert v.kind == c.kind and v.coset == c.coset
                assert views.at(v.site_id).id == v.id
                ligands = v.ligands
                rng.shuffle(ligands)
                assert views.of(v.site_id, ligands).id == v.id
                # The stored value written back, as a form and through the view, changes nothing.
                form_class = StereoAtomForm if isinstance(v, StereoAtomView) else StereoBondForm
                views[v.id] = form_class(c)
                v.configuration = v.configuration
                v.constraints = v.constraints
        assert m == pristine
        # A six-ligand geometry never fits a four-ligand frame: refused, the molecule unchanged.
        for views, form_class in ((m.stereo_atoms, StereoAtomForm), (m.stereo_bonds, StereoBondForm)):
            for v in views:
                if len(v.ligands) == 6:
                    continue
                with pytest.raises(ValueError, match="expected 6 for Octahedral$"):
                    v.configuration = CF.Kinded(K.Octahedral, C.Lit(0))
                with pytest.raises(ValueError, match="expected 6 for Octahedral$"):
                    views[v.id] = form_class(CF.Kinded(K.Octahedral, C.Undetermined()))
        assert m == pristine
    assert seen > 300


def test_octahedral_on_a_tetrahedral_centre_is_refused():
    m = Molecule.from_smiles(SMILES)
    pristine = Molecule.from_smiles(SMILES)
    text = "stereo atom 1: stereo frame has 4 ligands, expected 6 for Octahedral"
    v = m.stereo_atoms[1]
    before = v.configuration
    with pytest.raises(ValueError, match=f"^{text}$"):
        v.configuration = CF.Kinded(K.Octahedral, C.Lit(3))
    with pytest.raises(ValueError, match=f"^{text}$"):
        m.stereo_atoms[1] = StereoAtomForm(CF.Kinded(K.Octahedral, C.Lit(3)))
    with pytest.raises(ValueError, match=f"^{text}$"):
        m.stereo_atoms[-1] = StereoAtomForm.parse("Oh0")
    assert m == pristine and v.configuration == before and str(m) == str(pristine)
    # The other faults of one stereo entity, each refused the same way.
    p6 = Permutation([1, 0, 2, 3, 4, 5])
    refused = [
        (CF.Kinded(K.Tetrahedral, C.Lit(2)), "stereo atom 1: coset 2 is outside 0..2 for Tetrahedral"),
        (CF.Kinded(K.Tetrahedral, C.LitSet({0, 9})), "stereo atom 1: coset 9 is outside 0..2 for Tetrahedral"),
        (CF.Kinded(K.Tetrahedral, C.Term(T.Apply(T.Lit(0), p6))),
         "stereo atom 1: permutation has degree 6, expected 4 for the stored ligand frame"),
        (CF.Kinded(K.TrigonalBipyramidal, C.Undetermined()),
         "stereo atom 1: stereo frame has 4 ligands, expected 5 for TrigonalBipyramidal"),
    ]
    for configuration, message in refused:
        with pytest.raises(ValueError) as info:
            v.configuration = configuration
        assert str(info.value) == message
        with pytest.raises(ValueError) as info:
            m.stereo_atoms[1] = StereoAtomForm(configuration)
        assert str(info.value) == message
    assert m == pristine
    # Stereo bonds: a bond's frame has four ligands too.
    b = Molecule.from_smiles("F/C=C/F")
    with pytest.raises(ValueError, match="^stereo bond 0: stereo frame has 4 ligands, expected 6 for Octahedral$"):
        b.stereo_bonds[0].configuration = CF.Kinded(K.Octahedral, C.Lit(0))
    assert b == Molecule.from_smiles("F/C=C/F")


def test_constraint_writes_through_a_molecule_are_checked():
    m = Molecule.from_smiles(SMILES)
    pristine = Molecule.from_smiles(SMILES)
    view = m.stereo_atoms[0].constraints
    bad = [
        (SAF.Topicity(TopicityForm(StereoLigandPair(1, 4), TR.Lit(Topicity.Homotopic))),
         "stereo atom 0: ligand position 4 is outside 0..4"),
        (SAF.Fluxionality(FluxionalityForm(LigandPermutation(Permutation([1, 0, 2, 3, 4, 5])), True)),
         "stereo atom 0: permutation has degree 6, expected 4 for the stored ligand frame"),
        (SAF.LigandSymmetry(LigandSymmetryForm(
            OrientedLigandPermutation(LigandPermutation(Permutation([1, 0])), Orientation.Proper), Bool.Lit(False))),
         "stereo atom 0: permutation has degree 2, expected 4 for the stored ligand frame"),
    ]
    for entry, message in bad:
        for write in (lambda: view.set(entry), lambda: view.update([entry]),
                      lambda: view.update(StereoAtomConstraintsForm([entry])),
                      lambda: setattr(m.stereo_atoms[0], "constraints", StereoAtomConstraintsForm([entry])),
                      lambda: m.stereo_atoms.__setitem__(0, StereoAtomForm(
                          TetrahedralConfiguration.Ccw, constraints=StereoAtomConstraintsForm([entry])))):
            with pytest.raises(ValueError) as info:
                write()
            assert str(info.value) == message
        assert len(view) == 0 and m == pristine
    # An undetermined entry overlaid from a container only removes its key: nothing is stored to refuse.
    loose = SAF.LigandSymmetry(LigandSymmetryForm(
        OrientedLigandPermutation(LigandPermutation(Permutation([1, 0])), Orientation.Proper), Bool.Undetermined()))
    view.update(StereoAtomConstraintsForm([loose]))
    with pytest.raises(ValueError, match="degree 2, expected 4"):
        view.set(loose)
    assert len(view) == 0 and m == pristine
    # Sound writes land, and every view of the entity sees them.
    good = SAF.Topicity(TopicityForm(StereoLigandPair(3, 0), TR.Lit(Topicity.Enantiotopic)))
    view.set(good)
    other = m.stereo_atoms[0].constraints
    assert len(other) == 1 and other.topicity(StereoLigandPair(0, 3)) == TR.Lit(Topicity.Enantiotopic)
    assert m.stereo_atoms[0].asdict()["constraints"] == [good] and m != pristine
    assert len(m.stereo_atoms[1].constraints) == 0
    m.stereo_atoms[1].constraints = m.stereo_atoms[0].constraints  # another entity's view as the source
    assert m.stereo_atoms[1].asdict()["constraints"] == [good]
    # A stale configuration stays with a sound constraint write.
    assert m.stereo_atoms[0].configuration == pristine.stereo_atoms[0].configuration


def test_writes_through_views_and_item_assignment():
    m = Molecule.from_smiles(SMILES)
    v = m.stereo_atoms[0]
    early = v.configuration
    v.configuration = TetrahedralConfiguration.Cw if early.coset == C.Lit(0) else TetrahedralConfiguration.Ccw
    assert v.configuration != early and m.stereo_atoms[0].configuration == v.configuration
    # Item assignment copies the form: later changes to it do not reach the molecule.
    form = StereoAtomForm(CF.Kinded(K.Tetrahedral, C.LitSet({0, 1})))
    m.stereo_atoms[0] = form
    form.configuration = CF.Undetermined()
    form.constraints.set(SAF.Stereogenicity(StereogenicityForm.Lit(Stereogenicity.Stereogenic)))
    assert v.configuration == CF.Kinded(K.Tetrahedral, C.LitSet({0, 1})) and len(v.constraints) == 0
    # An undetermined configuration is stored; kind and coset then read None.
    site, ligands = v.site_id, v.ligands
    m.stereo_atoms[0] = StereoAtomForm(CF.Undetermined())
    assert v.configuration == CF.Undetermined() and v.kind is None and v.coset is None
    assert v.site_id == site and v.ligands == ligands
    assert v.asdict() == {"configuration": CF.Undetermined(), "constraints": []}
    v.configuration = CF.Kinded(K.Tetrahedral, C.Undetermined())
    assert v.kind == K.Tetrahedral and v.coset == C.Undetermined()
    with pytest.raises(TypeError) as info:
        v.configuration = None
    assert notes(info) == ["while processing 'value'"]
    with pytest.raises(TypeError) as info:
        v.constraints = [SAF.Stereogenicity(StereogenicityForm.Undetermined())]
    assert notes(info) == ["while processing 'value'"]
    for name in ("configuration", "constraints"):
        with pytest.raises(AttributeError, match="property has no deleter"):
            delattr(v, name)
    for name in ("id", "site_id", "ligands", "kind", "coset"):
        with pytest.raises(AttributeError):
            setattr(v, name, 0)
    # A constraint view outlives the stereo atom view it came from.
    cs = m.stereo_atoms[1].constraints
    cs.set(SAF.Stereogenicity(StereogenicityForm.Lit(Stereogenicity.Prochiral)))
    assert m.stereo_atoms[1].constraints.stereogenicity() == StereogenicityForm.Lit(Stereogenicity.Prochiral)
    # Stereo bonds take cis/trans configurations and bond forms.
    b = Molecule.from_smiles("F/C=C/F")
    bv = b.stereo_bonds[0]
    assert bv.kind == K.CisTrans and bv.site_id == 1
    bv.configuration = CisTransConfiguration.Z
    assert bv.coset == C.Lit(0)
    b.stereo_bonds[0] = StereoBondForm.parse("Ct1")
    assert bv.configuration == CF.Kinded(K.CisTrans, C.Lit(1))
    bv.constraints.set(SBF.Topicity(TopicityForm(StereoLigandPair(0, 2), TR.Lit(Topicity.Diastereotopic))))
    assert len(b.stereo_bonds[0].constraints) == 1
    with pytest.raises(TypeError):
        b.stereo_bonds[0] = StereoAtomForm.parse("Ct1")
    with pytest.raises(TypeError):
        bv.constraints = StereoAtomConstraintsForm([])
    bv.constraints = StereoBondConstraintsForm([])
    assert len(bv.constraints) == 0


def test_docstrings():
    for Views, View, what in ((StereoAtomViews, StereoAtomView, "atoms"), (StereoBondViews, StereoBondView, "bonds")):
        assert Views.__doc__ is None and View.__doc__ is None
        assert getattr(Molecule, "stereo_" + what).__doc__ == f"The stereo {what}, indexed by integer position."
        assert Views.at.__text_signature__ == "($self, site)"
        assert Views.of.__text_signature__ == "($self, site, ligands)"
        assert Views.of.__doc__ == "The stereo entity on `site` with exactly `ligands` (order-independent), or `None`."
        assert View.site_id.__doc__ == "The site atom/bond index this stereo entity sits on (read-only topology)."
        assert View.ligands.__doc__ == "The ligands in frame order (read-only topology)."
        assert View.kind.__doc__ == "The coordination-geometry kind (from the configuration)."
        assert View.coset.__doc__ == "The coset (from the configuration)."
        assert View.configuration.__doc__ == "The stereo configuration (geometry + coset)."
        assert View.asdict.__text_signature__ == "($self)"
        assert not View.id.__doc__


def test_writes_reach_only_their_own_molecule():
    # A resolved molecule starts out equal to its source (sharing its parts):
    # writes through either one's views unshare what they touch.
    m = Molecule.from_smiles(SMILES)
    r = m.resolve().molecule
    assert r == m
    r.stereo_atoms[0].constraints.set(SAF.Stereogenicity(StereogenicityForm.Lit(Stereogenicity.Stereogenic)))
    r.stereo_atoms[1] = StereoAtomForm(CF.Kinded(K.Tetrahedral, C.Undetermined()))
    assert len(m.stereo_atoms[0].constraints) == 0 and m.stereo_atoms[1].coset != C.Undetermined()
    assert r != m and r.stereo_atoms[1].coset == C.Undetermined()
    with pytest.raises(ValueError):
        m.stereo_atoms[0].configuration = CF.Kinded(K.Octahedral, C.Lit(0))
    assert m == Molecule.from_smiles(SMILES)


def test_random_writes_keep_real_molecules_sound(shared_data):
    # Random configurations and constraint entries of every kind, written by
    # every route, into the stereo entities of real molecules: each write is
    # stored or refused with ValueError leaving every stereo entity as it was,
    # and the molecule's text always reads back (its reader checks the stereo
    # rules).
    rng = random.Random(5)
    kinds = [K.Tetrahedral, K.CisTrans, K.Axial, K.SquarePlanar, K.TrigonalBipyramidal, K.Octahedral]

    def permutation():
        images = list(range(rng.choice([2, 4, 4, 5, 6])))
        rng.shuffle(images)
        return Permutation(images)

    def configuration():
        coset = rng.choice([C.Lit(rng.randrange(4)), C.LitSet({0, rng.randrange(30)}), C.Undetermined(),
                            C.Term(T.Apply(T.Lit(0), permutation())), C.Term(T.Mirror(T.Lit(rng.randrange(3))))])
        return rng.choice([CF.Undetermined(), CF.Kinded(rng.choice(kinds), coset)])

    def entry(CF_):
        kind = rng.randrange(3)
        if kind == 0:
            return CF_.Topicity(TopicityForm(StereoLigandPair(rng.randrange(6), rng.randrange(6)),
                                             TR.Lit(Topicity.Enantiotopic)))
        if kind == 1:
            return CF_.Fluxionality(FluxionalityForm(LigandPermutation(permutation()), rng.choice([True, False])))
        return CF_.LigandSymmetry(LigandSymmetryForm(
            OrientedLigandPermutation(LigandPermutation(permutation()), Orientation.Improper), Bool.Lit(True)))

    def state(m):
        return [v.asdict() for v in m.stereo_atoms] + [v.asdict() for v in m.stereo_bonds]

    stored = refused = 0
    for smiles in chiral_smiles(shared_data, 120) + ["F/C=C/F", "C/C=C(/F)\\C[C@@H](Cl)Br"]:
        m = Molecule.from_smiles(smiles)
        families = ((m.stereo_atoms, StereoAtomForm, SAF, StereoAtomConstraintsForm),
                    (m.stereo_bonds, StereoBondForm, SBF, StereoBondConstraintsForm))
        for views, Form, CF_, Set in families:
            for v in views:
                for _ in range(6):
                    route = rng.randrange(6)
                    before = state(m)
                    try:
                        if route == 0:
                            v.configuration = configuration()
                        elif route == 1:
                            views[v.id] = Form(configuration(), constraints=Set([entry(CF_)]))
                        elif route == 2:
                            v.constraints.set(entry(CF_))
                        elif route == 3:
                            v.constraints.update([entry(CF_), entry(CF_)])
                        elif route == 4:
                            v.constraints = Set([entry(CF_)])
                        else:
                            v.constraints.update(Set([entry(CF_)]))
                        stored += 1
                    except ValueError:
                        refused += 1
                        assert state(m) == before
        Molecule.parse(str(m))
    assert stored > 100 and refused > 100
