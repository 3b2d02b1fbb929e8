# The documentation of the aromatic-system, multicenter-bond and
# noncovalent-bond classes, byte for byte: the twins' texts differ in words and
# line breaks, so each is written out.
import pytest

import vesk._native as n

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
ELECTRONS = "The per-member-atom electron counts (positional, aligned to `atom_ids`)."

CLASS_DOCS = [
    ("AromaticSystemForm", "(electrons, *, charge=None, unpaired_electrons=None, constraints=None)",
     "An aromatic system: a positional per-member-atom `electrons` vector, charge,\n"
     "unpaired electrons, and aromatic-system-scope constraints. The member atoms are\n"
     "the participants of the owning molecule's aromatic relation (the view half); the\n"
     "`electrons` vector is positional, aligned to that atom order."),
    ("MulticenterBondForm", "(electrons, *, charge=None, unpaired_electrons=None, constraints=None)",
     "A multicenter bond: a positional per-member-atom `electrons` vector, charge,\n"
     "unpaired electrons, and multicenter-bond-scope constraints. The member atoms are\n"
     "the participants of the owning molecule's multicenter relation (the view half); the\n"
     "`electrons` vector is positional, aligned to that atom order."),
    ("NoncovalentBondForm", "(kind, *, constraints=None)",
     "A noncovalent bond: an interaction `kind` plus noncovalent-bond-scope constraints.\n"
     "No bond order, charge, or unpaired-electron field — these do not apply to\n"
     "noncovalent interactions.\n"
     "The endpoint atom pair is the owning molecule's relation topology (the view half),\n"
     "not part of the value."),
    ("AromaticSystemUpdate", "(*, electrons=None, charge=None, unpaired_electrons=None, constraints=None)",
     "Attribute updates for an aromatic system."),
    ("MulticenterBondUpdate", "(*, electrons=None, charge=None, unpaired_electrons=None, constraints=None)",
     "Attribute updates for a multicenter bond."),
    ("NoncovalentBondUpdate", "(*, kind=None, constraints=None)", "Attribute updates for a noncovalent bond."),
    ("AromaticSystemViews", None, "The aromatic systems of a molecule, indexed by integer position."),
    ("MulticenterBondViews", None, "The multicenter bonds of a molecule, indexed by integer position."),
    ("NoncovalentBondViews", None, "The noncovalent bonds of a molecule, indexed by integer position."),
    ("AromaticSystemConstraintsForm", "(entries)",
     "The aromatic-system-scope constraints on an aromatic system, in kind-sorted order.\n"
     "Mutable, hence value-equal but unhashable (matching `AromaticSystemForm`)."),
    ("MulticenterBondConstraintsForm", "(entries)",
     "The multicenter-bond-scope constraints on a multicenter bond, in kind-sorted order.\n"
     "Mutable, hence value-equal but unhashable (matching `MulticenterBondForm`)."),
    ("NoncovalentBondConstraintsForm", "(entries)",
     "The noncovalent-bond-scope constraints on a noncovalent bond, in kind-sorted order.\n"
     "Mutable, hence value-equal but unhashable (matching `NoncovalentBondForm`)."),
    ("AromaticSystemConstraintsView", None,
     "A live handle onto one aromatic system's constraints, backed by either a\n"
     "molecule-system or a standalone `AromaticSystemForm`. Reads borrow the constraints\n"
     "and read only the item they need (no whole-container clone); mutators write through\n"
     "to the system in place, without a clone-and-writeback."),
    ("MulticenterBondConstraintsView", None,
     "A live handle onto one multicenter bond's constraints, backed by either a\n"
     "molecule-bond or a standalone `MulticenterBondForm`. Reads borrow the constraints\n"
     "and read only the item they need (no whole-container clone); mutators write through\n"
     "to the bond in place, without a clone-and-writeback."),
    ("NoncovalentBondConstraintsView", None,
     "A live handle onto one noncovalent bond's constraints, backed by either a\n"
     "molecule-bond or a standalone `NoncovalentBondForm`. Reads borrow the constraints and\n"
     "read only the item they need (no whole-container clone); mutators write through to the\n"
     "bond in place, without a clone-and-writeback."),
]


@pytest.mark.parametrize(("name", "signature", "doc"), CLASS_DOCS, ids=[c[0] for c in CLASS_DOCS])
def test_class_docstrings(name, signature, doc):
    cls = getattr(n, name)
    assert (cls.__doc__, cls.__text_signature__) == (doc, signature)


def member_docs(cls, table):
    for name, (sig, doc) in table.items():
        member = getattr(cls, name)
        assert (name, member.__text_signature__, member.__doc__) == (name, sig, doc)


TWINS = {
    "AromaticSystem": ("aromatic-system", "an", "system", "aromatic system"),
    "MulticenterBond": ("multicenter-bond", "a", "bond", "multicenter bond"),
}


@pytest.mark.parametrize("prefix", TWINS)
def test_twin_members(prefix):
    dsl, article, noun, _ = TWINS[prefix]
    form, update, view, views = (getattr(n, prefix + s) for s in ("Form", "Update", "View", "Views"))
    member_docs(form, LATTICE)
    member_docs(form, {
        "parse": ("(s)", f'Parse {article} {dsl}-DSL string (e.g. `"[1,1,1]#e6"`) into {article} `{prefix}Form`.'),
        "copy": ("($self)", None),
        "asdict": ("($self)", "The fields as a dict keyed by field name; values are Python objects."),
    })
    member_docs(update, {"parse": ("(s)", f"Parse {article} {dsl}-update DSL string into {article} `{prefix}Update`.")})
    assert form.electrons.__doc__ == view.electrons.__doc__ == ELECTRONS
    assert form.constraints.__doc__ == (f"The {noun}'s constraints as a live handle onto this {noun}: reads borrow the\n"
                                        f"current state, mutators write through to the {noun} in place.")
    assert view.constraints.__doc__ == (f"The {noun}'s constraints as a live handle onto the molecule: reads borrow the\n"
                                        f"current state, mutators write through to the {noun} in place.")
    assert view.atom_ids.__doc__ == (f"The member atom indices (read-only — participants are topology, not part of\n"
                                     f"the {noun} value).")
    member_docs(view, {"asdict": ("($self)", "The value fields as a dict keyed by field name; values are Python objects —\n"
                                             f"symmetric with `{prefix}Form.asdict`, read through the view.")})
    plural = {"AromaticSystem": "aromatic systems", "MulticenterBond": "multicenter bonds"}[prefix]
    member_docs(views, {
        "of": ("($self, atoms)", f"The {TWINS[prefix][3]} whose member atom set equals `atoms`, or `None`."),
        "incident": ("($self, atom)", f"The {plural} `atom` is a member of."),
    })
    for cls, names in ((form, ("charge", "unpaired_electrons")), (view, ("id", "charge", "unpaired_electrons")),
                       (update, ("electrons", "charge", "unpaired_electrons", "constraints"))):
        for name in names:
            assert not getattr(cls, name).__doc__, (cls.__name__, name)


def test_noncovalent_members():
    member_docs(n.NoncovalentBondForm, LATTICE)
    member_docs(n.NoncovalentBondForm, {
        "parse": ("(s)", 'Parse a noncovalent-bond-DSL string (e.g. `"Hbd#I"`) into a `NoncovalentBondForm`.'),
        "asdict": ("($self)", "The fields as a dict keyed by field name; values are Python objects."),
    })
    member_docs(n.NoncovalentBondUpdate, {
        "parse": ("(s)", "Parse a noncovalent-bond-update DSL string into a `NoncovalentBondUpdate`.")})
    assert n.NoncovalentBondForm.kind.__doc__ == n.NoncovalentBondView.kind.__doc__ == "The interaction kind."
    assert n.NoncovalentBondView.atom_ids.__doc__ == (
        "The two endpoint atom indices (read-only — participants are topology, not part of\n"
        "the bond value; the pair is unordered).")
    member_docs(n.NoncovalentBondViews, {
        "of": ("($self, first, second)", "The noncovalent bond between atoms `first` and `second`, or `None`."),
        "incident": ("($self, atom)", "The noncovalent bonds `atom` is an endpoint of."),
    })
    member_docs(n.NoncovalentBondKindForm, LATTICE)
    member_docs(n.NoncovalentBondKindForm,
                {"as_lit": ("($self)", "The concrete interaction kind, or `None` when undetermined.")})
    methods = [m for m in vars(n.NoncovalentBondKindForm) if not m.startswith("_") and callable(
        getattr(n.NoncovalentBondKindForm, m)) and m not in ("Lit", "Undetermined")]
    assert methods[0] == "as_lit"


CONTAINERS = [
    ("AromaticSystem", "electron_count", "The asserted total π-electron count; `Undetermined` when no `ElectronCount`",
     "system"),
    ("MulticenterBond", "electron_count", "The asserted total electron count; `Undetermined` when no `ElectronCount`",
     "bond"),
    ("NoncovalentBond", "intramolecular",
     "Whether the bond is intramolecular; `Undetermined` when no `Intramolecular`", "bond"),
]


@pytest.mark.parametrize(("prefix", "prop", "first_line", "noun"), CONTAINERS, ids=[c[0] for c in CONTAINERS])
def test_constraint_container_and_view_members(prefix, prop, first_line, noun):
    container, view = getattr(n, prefix + "ConstraintsForm"), getattr(n, prefix + "ConstraintsView")
    shared = {
        "keys": ("($self)", "The constraint keys, in canonical order."),
        "values": ("($self)", "The constraints, in canonical order."),
        "items": ("($self)", "The `(key, constraint)` pairs, in canonical order."),
        "get": ("($self, key, default=None)", "The constraint with the given key, or `default` (`None`) if absent."),
    }
    member_docs(container, shared)
    member_docs(view, shared)
    member_docs(container, LATTICE)
    member_docs(container, {
        "set": ("($self, c)", "Insert `c`, replacing any existing entry of the same key (last-wins)."),
        "pop": ("($self, key)", "Remove the entry with the given key, returning it if present (dict `pop`)."),
        "asdict": ("($self)", "The present constraints as a dict keyed by snake_case name; values are the\n"
                              "Python values."),
    })
    member_docs(view, {
        "set": ("($self, c)", f"Insert `c` on the {noun} in place, replacing any existing entry of the same key\n"
                              "(last-wins)."),
        "pop": ("($self, key)", f"Remove the entry with the given key from the {noun} in place, returning it if\n"
                                "present (dict `pop`)."),
        "asdict": ("($self)", "The present constraints as a dict keyed by snake_case name."),
    })
    for cls in (container, view):
        lines = getattr(cls, prop).__doc__.split("\n")
        assert len(lines) == 2 and lines[0] == first_line and lines[1].startswith("constraint is present")
    update = container.update.__doc__
    assert container.update.__text_signature__ == view.update.__text_signature__ == "($self, other)"
    if prefix == "NoncovalentBond":
        assert update == (
            "Overlay `other` onto self in place — another container, a live view, or an\n"
            "iterable of `NoncovalentBondConstraintForm` (last-wins per key; undetermined\n"
            "entries remove). Takes `slf` by handle so `other` is fully read *before* the\n"
            "write borrow — `cs.update(cs)` on the same container is then a no-op, not a\n"
            "double-borrow panic.")
        assert view.update.__doc__ == (
            "Overlay `other` onto the bond's constraints in place — another container, a live\n"
            "view, or an iterable of `NoncovalentBondConstraintForm` (last-wins per key;\n"
            "undetermined entries remove).")
    else:
        assert update == (
            "Overlay `other` onto self in place — another container, a live view, or an\n"
            f"iterable of `{prefix}ConstraintForm` (last-wins per key; undetermined entries\n"
            "remove). Takes `slf` by handle so `other` is fully read *before* the write borrow —\n"
            "`cs.update(cs)` on the same container is then a no-op, not a double-borrow panic.")
        assert view.update.__doc__ == (
            f"Overlay `other` onto the {noun}'s constraints in place — another container, a live\n"
            f"view, or an iterable of `{prefix}ConstraintForm` (last-wins per key;\n"
            "undetermined entries remove). Resolves `other` to owned data *before* the write\n"
            f"borrow, so a view aliasing the same {noun} is not a double-borrow panic.")


def test_iterators_are_unregistered_and_undocumented():
    m = n.Molecule.parse('{:atoms ["C" "C"] :aromatic-systems [{:atoms [0 1] :attrs "[1,1]"}]'
                         ' :multicenter-bonds [{:atoms [0 1] :attrs "[1,1]"}]'
                         ' :noncovalent-bonds [{:atoms [0 1] :attrs "Hbd"}]}')
    for attribute, name in (("aromatic_systems", "AromaticSystemViewIter"),
                            ("multicenter_bonds", "MulticenterBondViewIter"),
                            ("noncovalent_bonds", "NoncovalentBondViewIter")):
        it = iter(getattr(m, attribute))
        assert type(it).__name__ == name and not type(it).__doc__ and not hasattr(n, name)
