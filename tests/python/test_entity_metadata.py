import struct

import pytest
from hypothesis import given
from hypothesis import strategies as st

from vesk._native import Entity, MetadataError, Molecule, MoleculeMetadata, ReactionMetadata

FAMILIES = [
    "Atom",
    "Bond",
    "DativeBond",
    "AromaticSystem",
    "MulticenterBond",
    "NoncovalentBond",
    "StereoAtom",
    "StereoBond",
]


@pytest.mark.parametrize("tag, name", list(enumerate(FAMILIES)))
def test_variant_classes(tag, name):
    cls = getattr(Entity, name)
    assert issubclass(cls, Entity) and cls.__name__ == name and cls.__qualname__ == f"Entity.{name}"
    assert cls.__text_signature__ == "(_0)" and cls.__match_args__ == ("_0",)
    e = cls(3)
    assert e._0 == 3 and e[0] == 3 and len(e) == 1 and list(e) == [3]
    assert repr(e) == f"Entity.{name}(3)"
    assert e == cls(3) and hash(e) == hash(cls(3)) and e != cls(4)
    (only,) = e
    assert only == 3


def test_hash_is_the_structural_stream():
    import os

    if os.environ.get("PYTHONHASHSEED") != "0":
        pytest.skip("the bytes hash is SipHash-1-3 under zero keys only with PYTHONHASHSEED=0")
    for tag in range(8):
        for i in (0, 3, 4294967295):
            e = getattr(Entity, FAMILIES[tag])(i)
            assert hash(e) == hash(struct.pack("<QI", tag, i))


def test_entity_edges():
    assert Entity.Atom(3) != Entity.Bond(3) and not (Entity.Atom(3) == Entity.Bond(3))
    assert bool(Entity.Atom(0))
    with pytest.raises(IndexError, match="^tuple index out of range$"):
        Entity.Atom(0)[1]
    with pytest.raises(OverflowError):
        Entity.Atom(0)[-1]
    with pytest.raises(OverflowError):
        Entity.StereoAtom(4294967296)
    with pytest.raises(OverflowError):
        Entity.StereoAtom(-1)
    assert Entity.StereoAtom(4294967295)._0 == 4294967295
    with pytest.raises(TypeError):
        sorted([Entity.Atom(1), Entity.Atom(0)])
    with pytest.raises(TypeError, match="cannot create"):
        Entity()
    with pytest.raises(TypeError):
        Entity.Atom("1")
    assert Entity.Atom(1) != 1 and (Entity.Atom(1) == 1) is False
    match Entity.Bond(7):
        case Entity.Atom(i):
            got = ("atom", i)
        case Entity.Bond(i):
            got = ("bond", i)
    assert got == ("bond", 7)


def test_molecule_metadata_lookups_and_assignment():
    m = MoleculeMetadata()
    assert m.keyword(Entity.Atom(0)) is None and m.entity("a") is None
    assert repr(m) == "MoleculeMetadata(keywords=[], atom_alias_count=0)"
    m.set_keyword(Entity.Atom(0), "a")
    m.set_keyword(Entity.Atom(0), "b")
    assert m.keyword(Entity.Atom(0)) == "b" and m.entity("a") is None and m.entity("b") == Entity.Atom(0)
    m.set_keyword(Entity.Atom(0), "b")
    with pytest.raises(MetadataError) as info:
        m.set_keyword(Entity.Bond(0), "b")
    assert info.value.args == ("duplicate keyword: b",)
    m.set_keyword(Entity.Bond(5), "x1")
    assert repr(m) == 'MoleculeMetadata(keywords=[(Entity.Atom(0), "b"), (Entity.Bond(5), "x1")], atom_alias_count=0)'
    with pytest.raises(TypeError) as info:
        m.keyword(0)
    assert info.value.__notes__ == ["while processing 'entity'"]
    with pytest.raises(TypeError):
        hash(m)


@pytest.mark.parametrize("name", ["a b", "", "1x", "a/b", "x]", 'q"'])
def test_set_keyword_refuses_unreadable_names(name):
    m = MoleculeMetadata()
    m.set_keyword(Entity.Atom(0), "kept")
    before = repr(m)
    with pytest.raises(MetadataError) as info:
        m.set_keyword(Entity.Atom(0), name)
    assert info.value.args[0].startswith("invalid keyword name: ")
    with pytest.raises(MetadataError):
        m.set_keyword(Entity.Bond(1), name)
    assert repr(m) == before and m.keyword(Entity.Atom(0)) == "kept" and m.keyword(Entity.Bond(1)) is None


def test_set_keyword_a_b():
    m = MoleculeMetadata()
    with pytest.raises(MetadataError, match='^invalid keyword name: "a b"$'):
        m.set_keyword(Entity.Atom(0), "a b")
    assert m == MoleculeMetadata()


def test_keyword_colliding_with_alias():
    _, meta = Molecule.parse_with_metadata('{:atoms [:o] :atom-aliases [:o "O"]}')
    assert "atom_alias_count=1" in repr(meta)
    with pytest.raises(MetadataError, match="^duplicate keyword: o$"):
        meta.set_keyword(Entity.Atom(0), "o")


def test_remap_through_a_correspondence():
    nt = pytest.importorskip("_vesk_native_testing")
    # The test module holds its own copies of the classes.
    Entity = nt.Entity
    _, meta = nt.Molecule.parse_with_metadata(
        '{:atoms [[:a0 "C"] [:a1 "C"] [:a2 :ox]] :bonds [{:id :b :atoms [0 1] :attrs "1"}] :atom-aliases [:ox "O"]}'
    )
    before = repr(meta)
    # Atoms 0 and 1 swap places, atom 2 has no image; the bond keeps its id.
    families = [([(0, 1), (1, 0)], 3, 2), ([(0, 0)], 1, 1)] + [([], 0, 0)] * 6
    out = meta.remap(nt.molecule_correspondence(families))
    assert out.keyword(Entity.Atom(1)) == "a0" and out.keyword(Entity.Atom(0)) == "a1"
    assert out.entity("a2") is None and out.keyword(Entity.Bond(0)) == "b"
    assert repr(out).endswith("atom_alias_count=1)")
    assert repr(meta) == before
    with pytest.raises(TypeError) as info:
        meta.remap(5)
    assert info.value.__notes__ == ["while processing 'correspondence'"]


def test_reaction_metadata():
    r = ReactionMetadata()
    assert repr(r) == (
        "ReactionMetadata(lhs=MoleculeMetadata(keywords=[], atom_alias_count=0),"
        " delta_keywords=[], reaction_atom_alias_count=0)"
    )
    lhs = MoleculeMetadata()
    lhs.set_keyword(Entity.Atom(0), "x")
    r = ReactionMetadata(lhs)
    lhs.set_keyword(Entity.Atom(1), "later")
    assert r.lhs.keyword(Entity.Atom(1)) is None
    r.set_delta_keyword(Entity.Atom(4), "x2")
    assert r.entity("x2") == Entity.Atom(4) and r.entity("x") == Entity.Atom(0)
    assert r.delta_entity("x") is None and r.delta_keyword(Entity.Atom(4)) == "x2"
    for entity in (Entity.Atom(9), Entity.Bond(0)):
        with pytest.raises(MetadataError, match="^duplicate keyword: x$"):
            r.set_delta_keyword(entity, "x")
    with pytest.raises(MetadataError, match='^invalid keyword name: "a b"$'):
        r.set_delta_keyword(Entity.Atom(5), "a b")
    r.set_delta_keyword(Entity.Atom(0), "y")
    assert r.keyword(Entity.Atom(0)) == "y"
    view = r.lhs
    view.set_keyword(Entity.Atom(2), "z")
    assert r.lhs.keyword(Entity.Atom(2)) is None and r.lhs == r.lhs
    assert repr(r) == (
        'ReactionMetadata(lhs=MoleculeMetadata(keywords=[(Entity.Atom(0), "x")], atom_alias_count=0),'
        ' delta_keywords=[(Entity.Atom(0), "y"), (Entity.Atom(4), "x2")], reaction_atom_alias_count=0)'
    )
    with pytest.raises(TypeError):
        ReactionMetadata(5)
    assert ReactionMetadata(None) == ReactionMetadata()
    assert ReactionMetadata.__text_signature__ == "(lhs=None)"


def test_entity_argument_kinds():
    class Index:
        def __index__(self):
            return 5

    assert Entity.Atom(Index()) == Entity.Atom(5) and Entity.Atom(_0=2) == Entity.Atom(2)
    assert Entity.Atom(True) == Entity.Atom(1) and Entity.Atom(4)[False] == 4
    with pytest.raises(IndexError, match="^tuple index out of range$"):
        Entity.Atom(4)[Index()]
    for bad, kind in [(1.0, TypeError), ("1", TypeError), (2**32, OverflowError), (-1, OverflowError)]:
        with pytest.raises(kind) as info:
            Entity.Bond(bad)
        assert info.value.__notes__ == ["while processing '_0'"]
    for bad, kind in [(slice(0, 1), TypeError), (2**70, OverflowError)]:
        with pytest.raises(kind) as info:
            Entity.Atom(4)[bad]
        assert info.value.__notes__ == ["while processing 'idx'"]


def test_entity_ne_runs_the_full_equality_protocol():
    class Loose:
        def __eq__(self, other):
            return "yes"

    class Raising:
        def __eq__(self, other):
            raise KeyError("eq")

    class Falsy:
        def __bool__(self):
            raise ValueError("bool")

    class ReturnsFalsy:
        def __eq__(self, other):
            return Falsy()

    assert (Entity.Atom(1) != Loose()) is False
    with pytest.raises(KeyError):
        Entity.Atom(1) != Raising()  # noqa: B015
    with pytest.raises(ValueError):
        Entity.Atom(1) != ReturnsFalsy()  # noqa: B015


def test_entity_objects_cannot_be_forged():
    # A variant object moved to another variant class is refused on every use
    # rather than read under the wrong family.
    e = Entity.Atom(3)
    e.__class__ = Entity.Bond
    for use in (lambda: e._0, lambda: repr(e), lambda: hash(e), lambda: e == Entity.Bond(3), lambda: e[0]):
        with pytest.raises(TypeError, match="holds the native value of a 'Entity.Atom'"):
            use()
    with pytest.raises(TypeError):
        MoleculeMetadata().keyword(e)
    # A Python subclass of the union has no way to make an instance.
    Sub = type("Sub", (Entity,), {})
    for make in (Sub, lambda: object.__new__(Sub), lambda: Entity.Atom.__new__(Sub, 1)):
        with pytest.raises(TypeError):
            make()
    with pytest.raises(TypeError):
        type("Sub", (Entity.Atom,), {})
    for cls in (MoleculeMetadata, ReactionMetadata):
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})


def test_keyword_argument_kinds():
    m = MoleculeMetadata()
    m.set_keyword(entity=Entity.Atom(5), keyword="zz")
    assert m.entity(keyword="zz") == Entity.Atom(5)
    with pytest.raises(UnicodeEncodeError) as info:
        m.set_keyword(Entity.Atom(0), "\ud800")
    assert info.value.__notes__ == ["while processing 'keyword'"]
    with pytest.raises(TypeError) as info:
        m.set_keyword("zz", Entity.Atom(0))
    assert info.value.__notes__ == ["while processing 'entity'"]
    assert m.keyword(Entity.Atom(5)) == "zz" and m.keyword(Entity.Atom(0)) is None
    with pytest.raises(MetadataError, match=r'^invalid keyword name: "a\\0"$'):
        m.set_keyword(Entity.Atom(0), "a\x00")


NAME_CHARS = "ab01-+._*!?<>=&%$#:/'`~@^|\\;,\"(){}[] \t\né\u200b\x00"


@given(st.text(alphabet=NAME_CHARS, max_size=6))
def test_every_accepted_keyword_reads_back(name):
    # A name set_keyword takes is one the reader reads back to the same names.
    meta = MoleculeMetadata()
    try:
        meta.set_keyword(Entity.Bond(0), name)
    except MetadataError as error:
        assert error.args[0].startswith("invalid keyword name: ")
        assert meta == MoleculeMetadata()
        return
    m = Molecule.parse('{:atoms ["C" "O"] :bonds [[0 1 "1"]]}')
    text = m.render_with_metadata(meta)
    again, meta_again = Molecule.parse_with_metadata(text)
    assert again == m and meta_again == meta and meta_again.keyword(Entity.Bond(0)) == name


def test_delta_keyword_meets_the_lhs_names():
    # An lhs alias and an lhs keyword, even the entity's own, are taken names.
    _, lhs = Molecule.parse_with_metadata('{:atoms [:o [:k "C"]] :atom-aliases [:o "O"]}')
    r = ReactionMetadata(lhs)
    for entity, name in [(Entity.Atom(5), "o"), (Entity.Atom(5), "k"), (Entity.Atom(1), "k")]:
        with pytest.raises(MetadataError, match=f"^duplicate keyword: {name}$"):
            r.set_delta_keyword(entity, name)
    assert r == ReactionMetadata(lhs) and r.lhs == lhs and "atom_alias_count=1" in repr(r)
