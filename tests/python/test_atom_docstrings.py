# The documentation of the atom family, byte for byte: class and member
# docstrings, text signatures, and the members that carry none.
import pytest

from vesk._native import (
    AtomConstraintsForm,
    AtomConstraintsView,
    AtomForm,
    AtomUpdate,
    AtomView,
    AtomViews,
    Element,
    ElementForm,
    IsotopeMass,
    IsotopeMassForm,
    Molecule,
)

LATTICE = {
    "normalize": ("($self)", "Return the normal form without mutating the receiver."),
    "equiv": ("($self, other)", "Compare normal forms while leaving structural equality unchanged."),
    "is_undetermined": ("($self)", "Whether this value is the undetermined top of its lattice."),
    "is_ground": ("($self)", "Whether this value resolves to one concrete value."),
    "meet": ("($self, other)", "Return the greatest lower bound, or `None` when the values are incompatible."),
    "join": ("($self, other)", "Return the least upper bound, or `None` when no join exists."),
    "matches": ("($self, target)", "Whether `target` refines this pattern."),
    "is_compatible": ("($self, other)", "Whether the two values admit a common ground refinement."),
}

DICT_METHODS = {
    "keys": ("($self)", "The constraint keys, in canonical order."),
    "values": ("($self)", "The constraints, in canonical order."),
    "items": ("($self)", "The `(key, constraint)` pairs, in canonical order."),
    "get": ("($self, key, default=None)", "The constraint with the given key, or `default` (`None`) if absent."),
}

TYPED = {
    "valence": "The valence value, or `None`.",
    "donated_pairs": "The donated-pairs value, or `None`.",
    "accepted_pairs": "The accepted-pairs value, or `None`.",
    "aromatic_valence": "The aromatic-valence state, or `None`.",
    "multicenter_valence": "The multicenter-valence state, or `None`.",
    "tetrahedral_stereo": "The tetrahedral-stereo state, or `None`.",
    "degree": "The degree value, or `None`.",
    "total_degree": "The total-degree value, or `None`.",
    "total_valence": "The total-valence value, or `None`.",
    "ring_degree": "The ring-degree value, or `None`.",
    "ring_valence": "The ring-valence value, or `None`.",
    "total_hydrogens": "The total-hydrogens value, or `None`.",
    "ring_count": "The all-rings membership count, or `None`.",
    "ring_size_count": "The sized-ring membership counts, as a subscriptable proxy keyed by ring\n"
    "size: `constraints.ring_size_count[6]`, `[6] = 3`, `del [6]`.",
}

ATOM_FIELDS = ("element", "isotope_mass", "charge", "implicit_hydrogens", "lone_pairs", "unpaired_electrons")

CLASS_DOCS = [
    (
        ElementForm,
        "Element expression: undetermined, a single element, a finite element set, a\n"
        "complement set (`!{…}`), or a variable with an optional membership restriction.",
    ),
    (
        IsotopeMassForm,
        "Isotope-mass expression: undetermined, the natural isotopic mixture, a single\n"
        "mass number, a finite mass set, or a variable with an optional mass-set restriction.",
    ),
    (AtomForm, "An atom: element, isotope, charge, implicit hydrogens, lone pairs, unpaired\nelectrons, and atom-scope constraints."),
    (
        AtomUpdate,
        "Attribute updates for an atom. Omitted scalar fields remain unchanged;\n"
        "constraints form a keyed update where undetermined values remove their key.",
    ),
    (AtomViews, "The atoms of a molecule, indexed by integer position."),
    (
        AtomView,
        "A view of one atom within a molecule: a handle to the molecule plus the atom's\n"
        "index. Field reads rebuild the transient native view of the atom; the molecule\n"
        "is never copied.",
    ),
    (
        AtomConstraintsForm,
        "The atom-scope constraints on an atom, in kind-sorted order. Mutable, hence\n"
        "value-equal but unhashable (matching `AtomForm`).",
    ),
    (
        AtomConstraintsView,
        "A live handle onto one atom's constraints, backed by either a molecule-atom or\n"
        "a standalone `AtomForm`. Reads borrow the atom's constraints and read only the\n"
        "item they need (no whole-container clone); mutators write through to the atom in\n"
        "place, without a clone-and-writeback.",
    ),
]


@pytest.mark.parametrize(("cls", "doc"), CLASS_DOCS, ids=lambda x: getattr(x, "__name__", "doc"))
def test_class_docstrings(cls, doc):
    assert cls.__doc__ == doc


def test_ring_size_proxy_and_iterator_docstrings():
    proxy = AtomForm(Element("C")).constraints.ring_size_count
    assert type(proxy).__doc__ == (
        "A subscriptable proxy over the sized-ring membership counts of an atom, keyed by\n"
        "ring size: `proxy[size]` reads, `proxy[size] = count` sets, `del proxy[size]`\n"
        "removes. Backs onto whichever container produced it (dual-backing, like\n"
        "`AtomConstraintsView`)."
    )
    assert not type(iter(proxy)).__doc__


def member_docs(cls, table):
    for name, (sig, doc) in table.items():
        member = getattr(cls, name)
        assert (name, member.__text_signature__, member.__doc__) == (name, sig, doc)


def test_value_form_and_atom_form_methods():
    for cls in (ElementForm, IsotopeMassForm, AtomForm):
        member_docs(cls, LATTICE)
    member_docs(
        ElementForm,
        {
            "as_lit": (
                "($self)",
                "The single element this resolves to, or `None` when it is not a bare\n"
                "literal (undetermined, a set, a complement, or a variable).",
            )
        },
    )
    member_docs(
        AtomForm,
        {
            "parse": ("(s)", 'Parse an atom-DSL string (e.g. `"C#c-1#v4"`) into an `AtomForm`.'),
            "copy": ("($self)", "Return an independent writable copy."),
            "asdict": ("($self)", "The fields as a dict keyed by field name; values are Python objects."),
        },
    )
    member_docs(AtomUpdate, {"parse": ("(s)", "Parse an atom-update DSL string into an `AtomUpdate`.")})
    assert AtomForm.__text_signature__ == (
        "(element, *, isotope_mass=None, charge=None, implicit_hydrogens=None, lone_pairs=None, "
        "unpaired_electrons=None, constraints=None)"
    )
    assert AtomUpdate.__text_signature__ == (
        "(*, element=None, isotope_mass=None, charge=None, implicit_hydrogens=None, lone_pairs=None, "
        "unpaired_electrons=None, constraints=None)"
    )
    assert [ElementForm.Lit.__text_signature__, ElementForm.Var.__text_signature__] == ["(_0)", "(_0, _1)"]


def test_attribute_docstrings_only_where_documented():
    assert AtomForm.constraints.__doc__ == (
        "The atom's constraints as a live handle onto this atom: reads borrow the\n"
        "current state, mutators write through to the atom in place."
    )
    assert AtomForm.readonly.__doc__ == "Whether this Python form is retained as a read-only delta value."
    assert AtomView.constraints.__doc__ == (
        "The atom's constraints as a live handle onto the molecule: reads borrow the\n"
        "current state, mutators write through to the atom in place."
    )
    assert AtomView.asdict.__doc__ == (
        "The fields as a dict keyed by field name; values are Python objects —\n"
        "symmetric with `AtomForm.asdict`, read through the view."
    )
    # The id and the plain fields carry no docstring, on forms, updates and views alike.
    for cls, names in ((AtomForm, ATOM_FIELDS), (AtomUpdate, ATOM_FIELDS + ("constraints",)), (AtomView, ("id",) + ATOM_FIELDS)):
        for name in names:
            assert not getattr(cls, name).__doc__, (cls.__name__, name)


def test_constraint_container_and_view_members():
    for cls in (AtomConstraintsForm, AtomConstraintsView):
        member_docs(cls, DICT_METHODS)
        for name, doc in TYPED.items():
            assert getattr(cls, name).__doc__ == doc
    member_docs(AtomConstraintsForm, LATTICE)
    member_docs(
        AtomConstraintsForm,
        {
            "set": ("($self, c)", "Insert `c`, replacing any existing entry of the same key (last-wins)."),
            "pop": ("($self, key)", "Remove the entry with the given key, returning it if present (dict `pop`)."),
            "update": (
                "($self, other)",
                "Overlay `other` onto self in place — another container, a live view, or an\n"
                "iterable of `AtomConstraintForm` (last-wins per key; undetermined entries remove).\n"
                "Takes `slf` by handle so `other` is fully read *before* the write borrow —\n"
                "`cs.update(cs)` on the same container is then a no-op, not a double-borrow panic.",
            ),
            "asdict": (
                "($self)",
                "The present constraints as a dict keyed by snake_case name; values are the\n"
                "Python values. Ring memberships key by scope: `ring_count` for the\n"
                "all-rings scope, `ring_size_count_<n>` for a specific ring size.",
            ),
        },
    )
    member_docs(
        AtomConstraintsView,
        {
            "set": ("($self, c)", "Insert `c` on the atom in place, replacing any existing entry of the same\nkey (last-wins)."),
            "pop": (
                "($self, key)",
                "Remove the entry with the given key from the atom in place, returning it if\npresent (dict `pop`).",
            ),
            "update": (
                "($self, other)",
                "Overlay `other` onto the atom's constraints in place — another container, a live\n"
                "view, or an iterable of `AtomConstraintForm` (last-wins per key; undetermined\n"
                "entries remove). Resolves `other` to owned data *before* the write borrow, so a\n"
                "view aliasing the same atom is not a double-borrow panic.",
            ),
            "asdict": ("($self)", "The present constraints as a dict keyed by snake_case name."),
        },
    )
    assert AtomConstraintsForm.__text_signature__ == "(entries)"


def test_iterator_classes_are_named_and_undocumented():
    m = Molecule.parse('{:atoms ["C"]}')
    cs = AtomConstraintsForm([])
    names = [type(x).__name__ for x in (iter(m.atoms), cs.keys(), cs.values(), cs.items())]
    assert names == ["AtomViewIter", "AtomConstraintKeyIter", "AtomConstraintIter", "AtomConstraintItemsIter"]
    assert IsotopeMass.__doc__ == "Exact ground isotope mass: the natural isotopic mixture or a specific mass number."
