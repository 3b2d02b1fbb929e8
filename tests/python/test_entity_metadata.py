import struct

import pytest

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
