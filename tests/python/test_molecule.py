import pytest

from vesk import _native
from vesk._native import Molecule, MoleculeDefaults, MoleculeMetadata, ReactionDefaults

# Every entity family, keyed and bare entries, and a molecule-level constraint.
EVERY_FAMILY = (
    '{:atoms [[:c0 "C"] "C" "*" "*" "*" "*" [:m "N"] "O" "O" "*" [:ox "O#c-"]]'
    ' :bonds [{:id :db :atoms [:c0 1] :attrs :double} [0 2 "*"] [1 3 "*"] [0 4 "*"] [1 5 "*"] [0 9 "*"]]'
    ' :dative-bonds [{:id :d :donors [:m] :acceptor 7 :attrs :single} {:donors [8] :acceptor 7 :attrs "1"}]'
    ' :multicenter-bonds [{:id :mc :atoms [6 7 8] :attrs "*"}]'
    ' :aromatic-systems [{:atoms [2 3] :attrs "*"}]'
    ' :noncovalent-bonds [{:id :nc :atoms [8 6] :attrs "Hbd"}]'
    ' :stereo-atoms [{:id :sa :site :c0 :ligands [1 2 [:h :c0] 4] :attrs :ccw}]'
    ' :stereo-bonds [{:id :sb :site :db :ligands [2 4 3 5] :attrs :e}]'
    ' :atom-aliases [:anion "O#c-"]'
    ' :constraints [{:atom [0 {:valence 4}]}]}'
)

DOCUMENTS = [
    "{}",
    '{:atoms ["C" "O"] :bonds [[0 1 "1"]]}',
    '{:atoms ["C#u2" "N#c+" "O#s3"]}',
    EVERY_FAMILY,
]


def test_shape():
    assert Molecule.__doc__ == "A molecule: the owned graph-IR root."
    assert Molecule.__text_signature__ == "()"
    assert Molecule.parse.__text_signature__ == "(text, *, defaults=None)"
    assert Molecule.render_with_metadata.__text_signature__ == "($self, metadata, *, defaults=None)"
    assert Molecule.parse.__doc__.endswith(
        "Parse a molecule from its EDN representation under explicit construction defaults."
    )
    assert Molecule.render_with_metadata.__doc__.endswith(
        "Render a canonical DSL representation with persistent metadata.\n\n"
        "Raises `MetadataError` if the detached metadata is not coherent with\nthis molecule."
    )
    with pytest.raises(TypeError):
        Molecule(1)
    with pytest.raises(TypeError):
        type("Sub", (Molecule,), {})
    with pytest.raises(TypeError):
        hash(Molecule())


def test_empty_molecules_compare_and_print():
    a, b = Molecule(), Molecule()
    assert a == b and not (a != b)
    assert (a == 0) is False and a != 0
    with pytest.raises(TypeError):
        a < b  # noqa: B015
    assert repr(a) == "Molecule(atoms=0, bonds=0)"


def test_repr_counts_families_present():
    m = Molecule.parse(EVERY_FAMILY)
    assert repr(m) == (
        "Molecule(atoms=11, bonds=6, dative_bonds=2, aromatic_systems=1, multicenter_bonds=1,"
        " noncovalent_bonds=1, stereo_atoms=1, stereo_bonds=1)"
    )
    only_stereo_bonds = Molecule.parse(
        '{:atoms ["C" "C" "*" "*" "*" "*"] :bonds [[0 1 "2"] [0 2 "*"] [1 3 "*"] [0 4 "*"] [1 5 "*"]]'
        " :stereo-bonds [{:site 0 :ligands [2 4 3 5] :attrs :z}]}"
    )
    assert repr(only_stereo_bonds) == "Molecule(atoms=6, bonds=5, stereo_bonds=1)"


def test_equality_follows_id_order():
    co = Molecule.parse('{:atoms ["C" "O"] :bonds [[0 1 "1"]]}')
    oc = Molecule.parse('{:atoms ["O" "C"] :bonds [[0 1 "1"]]}')
    assert co != oc and not (co == oc)
    assert co == Molecule.parse('{:atoms ["C" "O"] :bonds [[0 1 "1"]]}')


@pytest.mark.parametrize("text", DOCUMENTS)
def test_round_trip(text):
    m = Molecule.parse(text)
    rendered = m.render()
    assert Molecule.parse(rendered) == m
    assert Molecule.parse(rendered).render() == rendered
    assert str(m) == rendered == m.render(defaults=MoleculeDefaults()) == m.render(defaults=None)
    concrete = MoleculeDefaults.concrete()
    # Under the same defaults on both sides, rendering and reading agree.
    filled = Molecule.parse(text, defaults=concrete)
    assert Molecule.parse(filled.render(defaults=concrete), defaults=concrete) == filled
    assert Molecule.parse(filled.render()) == filled


def test_metadata_round_trip():
    m, meta = Molecule.parse_with_metadata(EVERY_FAMILY)
    assert isinstance(meta, MoleculeMetadata)
    assert Molecule.parse(EVERY_FAMILY) == m
    text = m.render_with_metadata(meta)
    for name in (":c0", ":db", ":id :d}", ":mc", ":nc", ":sa", ":sb", ":anion", ":ox"):
        assert name in text
    assert ":c0" not in m.render()
    m2, meta2 = Molecule.parse_with_metadata(text)
    assert m2 == m and meta2 == meta
    assert m2.render_with_metadata(meta2) == text
    assert meta.entity("sb") == _native.Entity.StereoBond(0)
    assert meta.keyword(_native.Entity.Atom(0)) == "c0"


def test_metadata_naming_a_missing_entity():
    _, meta = Molecule.parse_with_metadata(EVERY_FAMILY)
    small = Molecule.parse('{:atoms ["C"]}')
    with pytest.raises(_native.MetadataError) as info:
        small.render_with_metadata(meta)
    # The first keyed entity, in entity order, that the molecule lacks.
    assert info.value.args == ("metadata entity is out of range: atom 6",)
    meta = MoleculeMetadata()
    meta.set_keyword(_native.Entity.Atom(3), "far")
    with pytest.raises(_native.MetadataError, match="^metadata entity is out of range: atom 3$"):
        small.render_with_metadata(meta)
    assert small.render_with_metadata(MoleculeMetadata()) == small.render()


def test_parse_errors():
    for text in ["{", "[]", '{:atoms ["Xx"]}', '{:atoms ["C"] :bonds [[0 5 "1"]]}']:
        with pytest.raises(_native.ParseError) as info:
            Molecule.parse(text)
        assert len(info.value.args) == 1 and info.value.args[0]
        with pytest.raises(_native.ParseError):
            Molecule.parse_with_metadata(text)


def test_argument_errors_name_the_argument():
    for call, name in [
        (lambda: Molecule.parse(5), "text"),
        (lambda: Molecule.parse("{}", defaults=ReactionDefaults()), "defaults"),
        (lambda: Molecule().render(defaults=5), "defaults"),
        (lambda: Molecule().render_with_metadata(None), "metadata"),
    ]:
        with pytest.raises(TypeError) as info:
            call()
        assert info.value.__notes__ == [f"while processing '{name}'"]


def test_defaults_values():
    plain, concrete = MoleculeDefaults(), MoleculeDefaults.concrete()
    assert plain == MoleculeDefaults() and concrete == MoleculeDefaults.concrete() and plain != concrete
    assert (repr(plain), repr(concrete)) == ("MoleculeDefaults()", "MoleculeDefaults.concrete()")
    rplain, rconcrete = ReactionDefaults(), ReactionDefaults.concrete()
    assert (repr(rplain), repr(rconcrete)) == ("ReactionDefaults()", "ReactionDefaults.concrete()")
    assert rplain == ReactionDefaults() and rplain != rconcrete
    assert plain != rplain and not (plain == rplain) and concrete != rconcrete
    for value in (plain, rplain):
        with pytest.raises(TypeError):
            hash(value)
        with pytest.raises(TypeError):
            value < value  # noqa: B015
    with pytest.raises(TypeError):
        MoleculeDefaults(1)
    with pytest.raises(TypeError):
        MoleculeDefaults.concrete(1)
    assert MoleculeDefaults.__text_signature__ == "()"
    assert MoleculeDefaults.concrete.__doc__.endswith("Concrete ordinary entity fields; constraints stay required.")


def test_concrete_fills_unpaired_multiplicity():
    concrete = MoleculeDefaults.concrete()
    # Written count only: multiplicity count + 1 under the preset, as written otherwise.
    only_count = '{:atoms ["C#u2"]}'
    assert "#u2#s3" in Molecule.parse(only_count, defaults=concrete).render()
    assert Molecule.parse(only_count).render() == '{:atoms ["C#u2"] :bonds []}'
    assert Molecule.parse(only_count, defaults=None) == Molecule.parse(only_count, defaults=MoleculeDefaults())
    # Neither written: count 0 and multiplicity 1; multiplicity only: count 0, multiplicity kept.
    assert '#u0#s"' in Molecule.parse('{:atoms ["C"]}', defaults=concrete).render()
    assert "#u0#s3" in Molecule.parse('{:atoms ["C#s3"]}', defaults=concrete).render()
    assert Molecule.parse('{:atoms ["C#s3"]}').render() == '{:atoms ["C#s3"] :bonds []}'
    # Charge: undetermined when left out, 0 under the preset; a written charge stays.
    assert "#c0" in Molecule.parse('{:atoms ["C"]}', defaults=concrete).render()
    assert "#c" not in Molecule.parse('{:atoms ["C"]}').render()
    assert Molecule.parse('{:atoms ["C#c+"]}', defaults=concrete).render(defaults=concrete) == (
        Molecule.parse('{:atoms ["C#c+"]}', defaults=concrete).render(defaults=concrete)
    )
    assert "#c+" in Molecule.parse('{:atoms ["C#c+"]}', defaults=concrete).render()


def test_concrete_render_leaves_out_filled_values():
    concrete = MoleculeDefaults.concrete()
    m = Molecule.parse('{:atoms ["C" "O"] :bonds [[0 1 "1"]]}', defaults=concrete)
    assert m.render(defaults=concrete) == '{:atoms ["C" "O"] :bonds [[0 1 :single]]}'
    assert m != Molecule.parse('{:atoms ["C" "O"] :bonds [[0 1 "1"]]}')


def test_init_leaves_a_live_molecule_unchanged():
    m = Molecule.parse(EVERY_FAMILY)
    before = m.render()
    m.__init__()
    assert m.render() == before and m == Molecule.parse(EVERY_FAMILY)


def test_molecule_and_correspondence_pair():
    # The test module holds its own copies of the classes.
    nt = pytest.importorskip("_vesk_native_testing")
    m = nt.Molecule.parse('{:atoms ["C" "O"] :bonds [[0 1 "1"]]}')
    pair = nt.molecule_with_identity(m)
    assert type(pair) is tuple and len(pair) == 2
    assert pair[0] == m and pair[0] is not m
    assert type(pair[1]) is nt.MoleculeCorrespondence
    assert pair[1].atoms.matched_pairs == [(0, 0), (1, 1)]


@pytest.mark.parametrize(
    "text",
    [
        "[" * 200000,
        "{:atoms " + "[" * 200000,
        '{:atoms ["C"] :constraints ' + "(" * 200000,
        '{:atoms ["C"] :constraints ' + "#{" * 200000,
        '{:atoms ["C"] :constraints ' + "{:a " * 200000,
        '{:atoms ["' + "(" * 200000 + 'C"]}',
        '{:atoms ["C#v' + "[" * 200000 + '"]}',
        '{:atoms ["C\x00"]}',
        "{}\x00",
        '{:atoms ["C" "C"] :bonds [[0 99999999999999999999999 "1"]]}',
        '{:atoms ["C" "C"] :bonds [[0 -1 "1"]]}',
        '{:atoms ["C#u18446744073709551616"]}',
        "{:atoms [##NaN]}",
        '{:atoms [[:a "C"] [:a "C"]]}',
    ],
)
def test_hostile_text_is_a_parse_error(text):
    # Deep nesting, NUL bytes, out-of-range numbers, repeated names: each a
    # ParseError with one message, never a crash.
    for read in (Molecule.parse, Molecule.parse_with_metadata):
        with pytest.raises(_native.ParseError) as info:
            read(text)
        assert len(info.value.args) == 1 and isinstance(info.value.args[0], str)


def test_text_argument_kinds():
    # A str subclass is a str; a lone surrogate cannot be encoded and names the argument.
    assert Molecule.parse(type("S", (str,), {})('{:atoms ["C"]}')) == Molecule.parse('{:atoms ["C"]}')
    assert Molecule.parse(text="{}") == Molecule()
    with pytest.raises(UnicodeEncodeError) as info:
        Molecule.parse('{:atoms ["\ud800"]}')
    assert info.value.__notes__ == ["while processing 'text'"]
    for call in (lambda: Molecule.parse(b"{}"), lambda: Molecule.parse("{}", MoleculeDefaults())):
        with pytest.raises(TypeError):
            call()


@pytest.mark.parametrize(
    "make",
    [
        lambda: Molecule.parse('{:atoms ["C" "O"] :bonds [[0 1 "1"]]}'),
        lambda: MoleculeDefaults.concrete(),
        lambda: _native.ReactionDefaults.concrete(),
        lambda: _native.Entity.Atom(3),
        lambda: _native.Correspondence([(0, 0)], 1, 1),
        lambda: Molecule.parse_with_metadata('{:atoms [[:a "C"]]}')[1],
        lambda: _native.ReactionMetadata(),
    ],
)
def test_copying_and_pickling_are_refused(make):
    # No silent copy that drops the native value: pickling and the copy
    # module refuse these objects.
    import copy
    import pickle

    value = make()
    for attempt in (pickle.dumps, copy.copy, copy.deepcopy):
        with pytest.raises(TypeError, match="cannot pickle"):
            attempt(value)


def test_new_builds_the_value_and_init_changes_nothing():
    assert Molecule.__new__(Molecule) == Molecule()
    with pytest.raises(TypeError):
        Molecule.__new__(MoleculeDefaults)
    meta = Molecule.parse_with_metadata('{:atoms [[:a "C"]]}')[1]
    before = repr(meta)
    meta.__init__()
    assert repr(meta) == before
