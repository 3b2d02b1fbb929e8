"""Canonical forms as a user meets them: the shared molecule and reaction sets under random renumbering at every
level, idempotence, nested levels, correspondences, hostile inputs and bad arguments, and a cross-check against
RDKit's canonical SMILES.

Molecules are renumbered through their text form: atoms, bonds, aromatic systems and stereo entities are shuffled,
bond ends swapped, every id remapped, and the text read back, so the renumbered molecule says exactly what the
original says.
"""

import random
import re
import subprocess
import sys
import textwrap

import pytest

from vesk import (
    AtomConstraintForm,
    AtomForm,
    BondConstraintForm,
    BondForm,
    BooleanForm,
    CanonicalizeLevel,
    Constraint,
    ConstraintDelta,
    ContradictionError,
    Delta,
    Deltas,
    InvalidStructureError,
    Molecule,
    MoleculeConstraint,
    NumForm,
    Reaction,
    ReactionSpan,
    StereoAtomForm,
    StereoConfigurationForm,
    StereoLigand,
    StereoLigandKind,
    StereoModel,
)

L = CanonicalizeLevel
LEVELS = [L.Topology, L.Constitution, L.Structure, L.Full]
SETS = ["znp50k", "chembl20_chiral", "chembl_rings", "canon_long", "past_problems"]


# ---------------------------------------------------------------- the text form, read and written back


_TOKEN = re.compile(r'\s+|,|"(?:[^"\\]|\\.)*"|[\[\]{}()]|[^\s,\[\]{}()"]+')


class Keyword(str):
    pass


def read_text(text):
    tokens = [t for t in _TOKEN.findall(text) if t.strip() and t != ","]
    pos = 0

    def value():
        nonlocal pos
        t = tokens[pos]
        pos += 1
        if t in ("[", "("):
            out = []
            while tokens[pos] not in ("]", ")"):
                out.append(value())
            pos += 1
            return out
        if t == "{":
            out = {}
            while tokens[pos] != "}":
                k = value()
                out[k] = value()
            pos += 1
            return out
        if t.startswith('"'):
            return ("text", t)
        if t.startswith(":"):
            return Keyword(t)
        if re.fullmatch(r"-?\d+", t):
            return int(t)
        return ("symbol", t)

    v = value()
    assert pos == len(tokens)
    return v


def write_text(v):
    if isinstance(v, Keyword):
        return str(v)
    if isinstance(v, int):
        return str(v)
    if isinstance(v, tuple):
        return v[1]
    if isinstance(v, list):
        return "[" + " ".join(write_text(x) for x in v) + "]"
    if isinstance(v, dict):
        return "{" + " ".join(write_text(k) + " " + write_text(x) for k, x in v.items()) + "}"
    raise TypeError(v)


K = Keyword
_SIDES = (K(":add"), K(":remove"), K(":modify"))


def _sided(entry, f):
    """`f` applied to a plain entry, or to each side of a reaction-span entry ({:add x}, {:remove x}, {:modify [x y]});
    a changed entity written as one map of sided fields ({:modify {...}}) goes to `f` whole."""
    if isinstance(entry, dict) and len(entry) == 1 and next(iter(entry)) in _SIDES:
        (k, v), = entry.items()
        if k == K(":modify") and not isinstance(v, dict):
            return {k: [f(v[0]), f(v[1])]}
        return {k: f(v)}
    return f(entry)


def renumber_text(text, rng):
    """The text of a molecule or reaction span with every family shuffled, bond ends swapped at random and every
    id remapped; returns it with the atom permutation (old id -> new id)."""
    doc = read_text(text)
    known = {K(":atoms"), K(":bonds"), K(":aromatic-systems"), K(":stereo-atoms"), K(":stereo-bonds"),
             K(":dative-bonds"), K(":multicenter-bonds"), K(":noncovalent-bonds"), K(":constraints")}
    assert set(doc) <= known, set(doc) - known
    atoms = doc.get(K(":atoms"), [])
    bonds = doc.get(K(":bonds"), [])
    perm = list(range(len(atoms)))
    rng.shuffle(perm)
    bperm = list(range(len(bonds)))
    rng.shuffle(bperm)
    new_atoms = [None] * len(atoms)
    for i, a in enumerate(atoms):
        new_atoms[perm[i]] = a
    new_bonds = [None] * len(bonds)
    for i, b in enumerate(bonds):
        swap = rng.random() < 0.5

        def bond(entry, swap=swap):
            x, y, form = entry
            ends = [perm[x], perm[y]]
            return [ends[1], ends[0], form] if swap else [ends[0], ends[1], form]

        if isinstance(b, dict):  # a reaction-span bond: {:add [x y form]}, {:remove …} or {:modify [x y [old new]]}
            (k, v), = b.items()
            new_bonds[bperm[i]] = {k: bond(v)}
        else:
            new_bonds[bperm[i]] = bond(b)
    out = {K(":atoms"): new_atoms}
    if bonds:
        out[K(":bonds")] = new_bonds

    def constraint(c):
        (k, v), = c.items()
        if k == K(":atom"):
            return {k: [perm[v[0]], v[1]]}
        if k == K(":bond"):
            return {k: [bperm[v[0]], v[1]]}
        if k == K(":not"):
            return {k: constraint(v)}
        if k in (K(":and"), K(":or")):
            return {k: [constraint(x) for x in v]}
        assert k in (K(":charge-sum"), K(":connected")), k
        v = dict(v)
        v[K(":atoms")] = [perm[a] for a in v[K(":atoms")]]
        return {k: v}

    if K(":constraints") in doc:
        constraints = [_sided(c, constraint) for c in doc[K(":constraints")]]
        rng.shuffle(constraints)
        out[K(":constraints")] = constraints

    def ligand(lig):
        if isinstance(lig, int):
            return perm[lig]
        return [lig[0], perm[lig[1]]]  # an implicit hydrogen or lone pair of an atom

    families = (":dative-bonds", ":aromatic-systems", ":multicenter-bonds", ":noncovalent-bonds", ":stereo-atoms",
                ":stereo-bonds")
    for family in families:
        sites = {":stereo-atoms": perm, ":stereo-bonds": bperm}.get(family)
        items = doc.get(K(family))
        if items is None:
            continue

        def entity(item, sites=sites):
            item = dict(item)
            assert set(item) <= {K(":atoms"), K(":attrs"), K(":ligands"), K(":site"), K(":donors"), K(":acceptor")}
            for members in (K(":atoms"), K(":donors")):
                if members in item:
                    item[members] = _sided(item[members], lambda xs: [perm[a] for a in xs])
            if K(":acceptor") in item:
                item[K(":acceptor")] = _sided(item[K(":acceptor")], lambda a: perm[a])
            if K(":ligands") in item:
                item[K(":ligands")] = _sided(item[K(":ligands")], lambda xs: [ligand(x) for x in xs])
            if K(":site") in item:
                item[K(":site")] = sites[item[K(":site")]]
            return item

        shuffled = [_sided(item, entity) for item in items]
        rng.shuffle(shuffled)
        out[K(family)] = shuffled
    return write_text(out), perm


def sample(path, count):
    """`count` SMILES spread evenly over the file."""
    with open(path) as f:
        lines = [line.split()[0] for line in f if line.split()]
    step = max(1, len(lines) // count)
    return lines[::step][:count]


def molecules_of(shared_data, name, count):
    out = []
    for s in sample(shared_data(f"molecules/{name}.smi"), count):
        try:
            out.append((s, Molecule.from_smiles(s)))
        except Exception:  # noqa: BLE001 - a few entries use features the reader rejects on purpose
            pass
    return out


# ---------------------------------------------------------------- the shared sets


@pytest.mark.parametrize("name", SETS)
def test_renumbered_molecules_have_one_canonical_form_at_every_level(shared_data, name):
    rng = random.Random(SETS.index(name) + 7919)
    molecules = molecules_of(shared_data, name, 150)
    assert len(molecules) >= (15 if name == "past_problems" else 140)
    for smiles, m in molecules:
        text = m.render()
        full = m.canonicalize()
        forms = {lev: m.canonicalize_by(lev) for lev in LEVELS}
        assert forms[L.Full] == full, smiles
        for _ in range(3):
            renumbered, _ = renumber_text(text, rng)
            other = Molecule.parse(renumbered)
            assert other.canonicalize() == full, (smiles, renumbered)
            for lev in LEVELS:
                assert m.canonical_eq_by(other, lev) and other.canonical_eq_by(m, lev), (smiles, lev, renumbered)
                # Below Full the frame follows the level's entities only; the form still names the same molecule.
                assert other.canonicalize_by(lev).canonical_eq(forms[lev]), (smiles, lev, renumbered)
            assert m.canonical_eq(other)


@pytest.mark.parametrize("name", SETS)
def test_canonical_forms_are_idempotent_and_name_their_molecule(shared_data, name):
    for smiles, m in molecules_of(shared_data, name, 120):
        full = m.canonicalize()
        assert full.canonicalize() == full, smiles
        for lev in LEVELS:
            form = m.canonicalize_by(lev)
            again = form.canonicalize_by(lev)
            assert again == form, (smiles, lev)
            assert form.canonical_eq(m), (smiles, lev)


def _mirror(smiles):
    return smiles.replace("@@", "\0").replace("@", "@@").replace("\0", "@")


def _flat(smiles):
    return smiles.replace("@", "").replace("/", "-").replace("\\", "-")


@pytest.mark.parametrize("name", ["chembl20_chiral", "znp50k", "canon_long"])
def test_levels_are_nested(shared_data, name):
    """Equal at a level means equal at every coarser level: the levels at which two molecules are equal are always
    the coarsest ones. Pairs: a molecule and its mirror image, the molecule without its stereo marks, and the
    molecule after the next one in the file."""
    molecules = molecules_of(shared_data, name, 120)
    seen_differing_at_structure = 0
    for (smiles, m), (_, nxt) in zip(molecules, molecules[1:] + molecules[:1]):
        others = [nxt]
        for variant in (_mirror(smiles), _flat(smiles)):
            try:
                others.append(Molecule.from_smiles(variant))
            except Exception:  # noqa: BLE001 - a flattened bond mark can make a Kekulé form unreadable
                pass
        for other in others:
            equal = [m.canonical_eq_by(other, lev) for lev in LEVELS]
            assert equal == sorted(equal, reverse=True), (smiles, equal)
            assert equal[3] == m.canonical_eq(other)
            if equal[1] and not equal[2]:
                seen_differing_at_structure += 1
    if name == "chembl20_chiral":
        assert seen_differing_at_structure > 50


def _check_correspondence(m, canonical, corr):
    atoms = dict(corr.atoms.matched_pairs)
    bonds = dict(corr.bonds.matched_pairs)
    assert sorted(atoms) == list(range(len(m.atoms))) == sorted(atoms.values())
    assert sorted(bonds) == list(range(len(m.bonds))) == sorted(bonds.values())
    for family in ("aromatic_systems", "stereo_atoms", "stereo_bonds", "dative_bonds", "multicenter_bonds",
                   "noncovalent_bonds"):
        c = getattr(corr, family)
        pairs = dict(c.matched_pairs)
        n = len(getattr(m, family))
        assert c.left_count == c.right_count == n == len(getattr(canonical, family))
        assert sorted(pairs) == list(range(n)) == sorted(pairs.values())
    for a in m.atoms:
        image = canonical.atoms[atoms[a.id]].asdict()
        source = a.asdict()
        assert {k: v for k, v in image.items() if k != "id"} == {k: v for k, v in source.items() if k != "id"}
    for b in m.bonds:
        image = canonical.bonds[bonds[b.id]]
        assert sorted(image.atom_ids) == sorted(atoms[x] for x in b.atom_ids)
        assert image.order == b.order and image.charge == b.charge
    for s in m.aromatic_systems:
        image = canonical.aromatic_systems[dict(corr.aromatic_systems.matched_pairs)[s.id]]
        assert sorted(image.atom_ids) == sorted(atoms[x] for x in s.atom_ids)
    for s in m.stereo_atoms:
        image = canonical.stereo_atoms[dict(corr.stereo_atoms.matched_pairs)[s.id]]
        assert image.site_id == atoms[s.site_id]
        assert sorted(lig.atom_id for lig in image.ligands) == sorted(atoms[lig.atom_id] for lig in s.ligands)
    for s in m.stereo_bonds:
        image = canonical.stereo_bonds[dict(corr.stereo_bonds.matched_pairs)[s.id]]
        assert image.site_id == bonds[s.site_id]
        assert sorted(lig.atom_id for lig in image.ligands) == sorted(atoms[lig.atom_id] for lig in s.ligands)


@pytest.mark.parametrize("name", SETS)
def test_the_correspondence_maps_the_molecule_onto_its_canonical_form(shared_data, name):
    rng = random.Random(41)
    for smiles, m in molecules_of(shared_data, name, 80):
        canonical, corr = m.canonicalize_with_correspondence()
        assert canonical == m.canonicalize()
        _check_correspondence(m, canonical, corr)
        # A renumbered copy reaches the same form; composing its correspondence with the inverse of the first
        # maps each atom to an atom of the same kind and neighbourhood (up to the molecule's symmetry).
        renumbered, perm = renumber_text(m.render(), rng)
        other = Molecule.parse(renumbered)
        canonical2, corr2 = other.canonicalize_with_correspondence()
        assert canonical2 == canonical
        _check_correspondence(other, canonical2, corr2)


# ---------------------------------------------------------------- every family, random molecules


def random_molecule_text(rng):
    """A small random molecule over every family but stereo: atoms of a few elements, single and double bonds,
    dative bonds to iron, three-centre bonds and hydrogen bonds, often symmetric (repeated pieces)."""
    piece_atoms = [rng.choice(["C", "N", "O", "Fe"]) for _ in range(rng.randint(1, 5))]
    copies = rng.choice([1, 1, 2, 3])
    atoms, bonds, datives, centres, weak = [], [], [], [], []
    pairs = set()
    for c in range(copies):
        base = len(atoms)
        atoms += piece_atoms
        r = random.Random(len(piece_atoms) * 31 + copies)  # the same piece each time
        for _ in range(r.randint(0, len(piece_atoms))):
            x, y = sorted(r.sample(range(len(piece_atoms)), 2)) if len(piece_atoms) > 1 else (0, 0)
            if x != y and (base + x, base + y) not in pairs:
                pairs.add((base + x, base + y))
                bonds.append([base + x, base + y, Keyword(r.choice([":single", ":single", ":double"]))])
    n = len(atoms)
    irons = [i for i, a in enumerate(atoms) if a == "Fe"]
    donors = [i for i, a in enumerate(atoms) if a in ("N", "O")]
    if irons and donors:
        for d in rng.sample(donors, min(len(donors), rng.randint(1, 3))):
            datives.append({K(":acceptor"): rng.choice(irons), K(":attrs"): K(":single"), K(":donors"): [d]})
    if n >= 3 and rng.random() < 0.5:
        centres.append({K(":atoms"): rng.sample(range(n), 3), K(":attrs"): ("text", '"[1,1,0]"')})
    if n >= 2:
        for _ in range(rng.randint(0, 2)):
            x, y = rng.sample(range(n), 2)
            weak.append({K(":atoms"): [x, y], K(":attrs"): ("text", '"Hbd"')})
    doc = {K(":atoms"): [("text", f'"{a}"') for a in atoms], K(":bonds"): bonds}
    for key, items in ((":dative-bonds", datives), (":multicenter-bonds", centres), (":noncovalent-bonds", weak)):
        if items:
            doc[K(key)] = items
    return write_text(doc)


def test_random_molecules_of_every_family_have_one_form_at_every_level():
    rng = random.Random(2024)
    molecules = []
    while len(molecules) < 150:
        try:
            molecules.append(Molecule.parse(random_molecule_text(rng)))
        except Exception:  # noqa: BLE001 - texts the integrity rules refuse are skipped
            pass
    assert sum(len(m.dative_bonds) > 0 for m in molecules) > 10
    assert sum(len(m.multicenter_bonds) > 0 for m in molecules) > 10
    assert sum(len(m.noncovalent_bonds) > 0 for m in molecules) > 10
    for m, nxt in zip(molecules, molecules[1:]):
        full = m.canonicalize()
        assert full.canonicalize() == full
        canonical, corr = m.canonicalize_with_correspondence()
        assert canonical == full
        _check_correspondence(m, canonical, corr)
        for _ in range(3):
            other = Molecule.parse(renumber_text(m.render(), rng)[0])
            assert other.canonicalize() == full, (m.render(), other.render())
            for lev in LEVELS:
                assert other.canonical_eq_by(m, lev), (lev, m.render(), other.render())
                assert other.canonicalize_by(lev).canonicalize_by(lev) == other.canonicalize_by(lev)
        equal = [m.canonical_eq_by(nxt, lev) for lev in LEVELS]
        assert equal == sorted(equal, reverse=True)


def test_topology_ignores_what_constitution_compares():
    """Dative, multicentre and hydrogen bonds choose the numbering from Constitution on; at Topology two molecules
    that differ only in them are equal."""
    plain = Molecule.parse('{:atoms ["Fe" "N" "N" "O" "O"]}')
    dative = Molecule.parse('{:atoms ["Fe" "N" "N" "O" "O"] :dative-bonds [{:acceptor 0 :attrs :single :donors [1]}]}')
    weak = Molecule.parse('{:atoms ["Fe" "N" "N" "O" "O"] :noncovalent-bonds [{:atoms [3 4] :attrs "Hbd"}]}')
    for a, b in ((plain, dative), (plain, weak), (dative, weak)):
        assert [a.canonical_eq_by(b, lev) for lev in LEVELS] == [True, False, False, False]
    assert dative.canonicalize_by(L.Topology).dative_bonds[0].id == 0


def random_constraint(m, rng, depth=0):
    n, b = len(m.atoms), len(m.bonds)
    kind = rng.randrange(6 if depth < 2 else 4)
    if kind == 0:
        return Constraint.Atom(rng.randrange(n), AtomConstraintForm.Valence(NumForm.Lit(rng.choice([2, 3, 4]))))
    if kind == 1 and b:
        return Constraint.Bond(rng.randrange(b), BondConstraintForm.Aromatic(BooleanForm.Lit(rng.random() < 0.5)))
    if kind == 2:
        atoms = sorted(rng.sample(range(n), min(n, rng.randint(1, 3))))
        return Constraint.Molecule(MoleculeConstraint.ChargeSum(atoms, NumForm.Lit(0)))
    if kind == 3:
        return Constraint.Molecule(MoleculeConstraint.Connected(sorted(rng.sample(range(n), min(n, 2)))))
    if kind == 4:
        return Constraint.Not(random_constraint(m, rng, depth + 1))
    return Constraint.Or([random_constraint(m, rng, depth + 1), random_constraint(m, rng, depth + 1)])


@pytest.mark.parametrize("name", ["znp50k", "chembl20_chiral"])
def test_constrained_molecules_have_one_form_and_constraints_count_at_full_only(shared_data, name):
    rng = random.Random(SETS.index(name) + 55)
    for smiles, m in molecules_of(shared_data, name, 60):
        plain = Molecule.from_smiles(smiles)
        for _ in range(rng.randint(1, 4)):
            m.constraints.append(random_constraint(m, rng))
        try:
            full = m.canonicalize()
        except ContradictionError:
            continue
        assert full.canonicalize() == full, m.render()
        _check_correspondence(m, *m.canonicalize_with_correspondence())
        for _ in range(3):
            other = Molecule.parse(renumber_text(m.render(), rng)[0])
            assert other.canonicalize() == full, (m.render(), other.render())
            for lev in LEVELS:
                assert other.canonical_eq_by(m, lev), (lev, m.render(), other.render())
        assert [m.canonical_eq_by(plain, lev) for lev in LEVELS[:3]] == [True, True, True]
        assert not m.canonical_eq(plain), m.render()


def test_a_constraint_on_one_of_alike_atoms_picks_its_place():
    """Constraints on atoms the graph cannot tell apart: every choice of the constrained atom gives one form."""
    forms = set()
    for i in range(6):
        m = Molecule.from_smiles("C1CCCCC1")
        m.constraints.append(Constraint.Atom(i, AtomConstraintForm.Valence(NumForm.Lit(4))))
        m.constraints.append(Constraint.Molecule(MoleculeConstraint.Connected([i, (i + 2) % 6])))
        forms.add(m.canonicalize().render())
        for lev in LEVELS[:3]:
            assert m.canonical_eq_by(Molecule.from_smiles("C1CCCCC1"), lev)
    assert len(forms) == 1
    meta = Molecule.from_smiles("C1CCCCC1")
    meta.constraints.append(Constraint.Atom(0, AtomConstraintForm.Valence(NumForm.Lit(4))))
    meta.constraints.append(Constraint.Molecule(MoleculeConstraint.Connected([0, 3])))
    assert meta.canonicalize().render() not in forms


# ---------------------------------------------------------------- reactions


def uspto_spans(path, count):
    out = []
    with open(path) as f:
        for line in f:
            try:
                out.append(Reaction.from_reaction_smiles(line.rstrip("\n").split("\t", 1)[1]))
            except Exception:  # noqa: BLE001 - agents and the like are refused on purpose
                pass
    step = max(1, len(out) // count)
    return out[::step][:count]


def test_renumbered_reaction_spans_have_one_canonical_form_at_every_level(shared_data):
    rng = random.Random(1013)
    reactions = uspto_spans(shared_data("molecules/uspto1000.rsmi"), 70)
    assert len(reactions) >= 60
    for r in reactions:
        span = r.to_reaction_span()
        full = span.canonicalize()
        forms = {lev: span.canonicalize_by(lev) for lev in LEVELS}
        assert forms[L.Full] == full
        assert full.canonicalize() == full
        canonical_reaction = r.canonicalize()
        for _ in range(2):
            text, _ = renumber_text(span.render(), rng)
            other = ReactionSpan.parse(text)
            assert other.canonicalize() == full, text
            assert other.to_reaction().canonicalize() == canonical_reaction, text
            for lev in LEVELS:
                assert span.canonical_eq_by(other, lev) and other.canonical_eq_by(span, lev), (lev, text)
                assert other.canonicalize_by(lev).canonical_eq_by(forms[lev], lev), (lev, text)
                assert r.canonical_eq_by(other.to_reaction(), lev), (lev, text)
        assert _left_side_first(full)
        first = reactions[0]
        equal = [span.canonical_eq_by(first.to_reaction_span(), lev) for lev in LEVELS]
        assert equal == sorted(equal, reverse=True)
        assert equal[3] == span.canonical_eq(first.to_reaction_span())
        assert r.canonical_eq_by(first, L.Full) == r.canonical_eq(first)
        assert len(canonical_reaction.lhs.atoms) == len(r.lhs.atoms)


def _left_side_first(span):
    """Whether every family of a span's text lists the entities the right side adds after all the others."""
    doc = read_text(span.render())
    for items in doc.values():
        added = [isinstance(x, dict) and set(x) == {K(":add")} for x in items]
        if added != sorted(added):
            return False
    return True


def test_a_reaction_that_adds_atoms_numbers_them_last():
    r = Reaction.from_reaction_smiles("[CH3:1][OH:2].[Na+:3]>>C[O:2][CH3:1].[Na+:3]")
    canonical, corr = r.canonicalize_with_correspondence()
    span = canonical.to_reaction_span()
    assert _left_side_first(span)
    assert len(canonical.lhs.atoms) == len(r.lhs.atoms) == 3
    atoms = dict(corr.atoms.matched_pairs)
    assert sorted(atoms.values()) == [0, 1, 2, 3]
    assert atoms[3] == 3  # the added carbon, last in the union frame
    assert all(atoms[i] < 3 for i in range(3))


def test_reaction_levels_look_at_their_own_deltas():
    """Mirror-image products of one substitution: equal at Topology and Constitution, different from Structure."""
    a = Reaction.from_reaction_smiles("[CH3:1][C@H:2]([F:3])[Cl:4].[OH2:5]>>[CH3:1][C@H:2]([F:3])[OH:5].[ClH:4]")
    b = Reaction.from_reaction_smiles("[CH3:1][C@H:2]([F:3])[Cl:4].[OH2:5]>>[CH3:1][C@@H:2]([F:3])[OH:5].[ClH:4]")
    assert [a.canonical_eq_by(b, lev) for lev in LEVELS] == [True, True, False, False]
    assert not a.canonical_eq(b)
    sa, sb = a.to_reaction_span(), b.to_reaction_span()
    assert [sa.canonical_eq_by(sb, lev) for lev in LEVELS] == [True, True, False, False]


def test_a_molecule_constraint_delta_counts_at_full_only():
    r = Reaction.from_reaction_smiles("[CH3:1][CH2:3][OH:2]>>[CH3:1][CH:3]=[O:2]")
    added = Delta.Constraint(ConstraintDelta.Add(Constraint.Molecule(MoleculeConstraint.Connected([0, 2]))))
    other = Delta.Constraint(ConstraintDelta.Add(Constraint.Molecule(MoleculeConstraint.Connected([0, 1]))))
    r2 = Reaction(r.lhs, Deltas(list(r.deltas) + [added]))
    r3 = Reaction(r.lhs, Deltas(list(r.deltas) + [other]))
    for a, b in ((r, r2), (r2, r3)):
        assert [a.canonical_eq_by(b, lev) for lev in LEVELS] == [True, True, True, False]
        sa, sb = a.to_reaction_span(), b.to_reaction_span()
        assert [sa.canonical_eq_by(sb, lev) for lev in LEVELS] == [True, True, True, False]
        assert a.canonical_eq(b) == a.canonical_eq_by(b, L.Full) == sa.canonical_eq(sb)
    span = r2.to_reaction_span()
    full = span.canonicalize()
    assert full.canonicalize() == full
    rng = random.Random(4)
    for _ in range(4):
        renumbered = ReactionSpan.parse(renumber_text(span.render(), rng)[0])
        assert renumbered.canonicalize() == full
        assert renumbered.to_reaction().canonical_eq(r2) and not renumbered.to_reaction().canonical_eq(r3)


# ---------------------------------------------------------------- what each level keeps, edge cases


def test_the_empty_molecule():
    m = Molecule.from_smiles("")
    for lev in LEVELS:
        assert m.canonicalize_by(lev) == m
    canonical, corr = m.canonicalize_with_correspondence()
    assert canonical == m
    for family in ("atoms", "bonds", "dative_bonds", "aromatic_systems", "multicenter_bonds", "noncovalent_bonds",
                   "stereo_atoms", "stereo_bonds"):
        c = getattr(corr, family)
        assert c.matched_pairs == [] and c.left_count == c.right_count == 0
    assert m.canonical_eq(Molecule.from_smiles(""))
    assert not m.canonical_eq(Molecule.from_smiles("C"))


def test_families_outside_the_level_keep_their_ids():
    """Topology renumbers atoms and bonds only; aromatic systems and stereo entities keep their ids and follow the
    atoms. Constitution renumbers aromatic systems as well; stereo entities keep their ids."""
    m = Molecule.from_smiles("F[C@H](Cl)c1ccccc1.c1ccncc1.Br[C@@H](I)C/C=C/C")
    for lev, kept in ((L.Topology, ("aromatic_systems", "stereo_atoms", "stereo_bonds")),
                      (L.Constitution, ("stereo_atoms", "stereo_bonds"))):
        form = m.canonicalize_by(lev)
        # The atom map of the frame: the canonical atom of each source atom, read off its renumbered bonds and
        # kept entities below; the kept entities must sit at their old ids with the same number of members.
        for family in kept:
            before, after = getattr(m, family), getattr(form, family)
            assert len(before) == len(after)
            for x, y in zip(before, after):
                assert x.id == y.id
                if family == "aromatic_systems":
                    members = sorted(repr(sorted(m.atoms[a].asdict().items())[1:]) for a in x.atom_ids)
                    assert sorted(repr(sorted(form.atoms[a].asdict().items())[1:]) for a in y.atom_ids) == members
                else:
                    assert len(x.ligands) == len(y.ligands)
                    assert x.configuration == y.configuration
        assert form.canonical_eq(m)


def test_para_stereo_does_not_change_the_lower_levels():
    m = Molecule.from_smiles("C[C@H]1CC[C@@H](C)CC1")
    mirror = Molecule.from_smiles("C[C@@H]1CC[C@@H](C)CC1")
    on = StereoModel.default() if hasattr(StereoModel, "default") else None
    models = [None]
    try:
        models.append(StereoModel(kind_models=on.kind_models, para_stereo=True))
    except Exception:  # noqa: BLE001 - the keyword form is enough where no default exists
        pass
    for model in models:
        for lev in (L.Topology, L.Constitution):
            assert m.canonicalize_by(lev, stereo_model=model) == m.canonicalize_by(lev)
            assert m.canonical_eq_by(mirror, lev, stereo_model=model)


def test_para_stereo_forms_are_one_under_renumbering(shared_data):
    on = StereoModel(kind_models=StereoModel.default().kind_models, para_stereo=True)
    rng = random.Random(31)
    extra = [(s, Molecule.from_smiles(s)) for s in ("C[C@H]1CC[C@@H](C)CC1", "C[C@H]1CC[C@H](C)CC1",
                                                     "O[C@H]1C[C@@H](O)C[C@H](O)C1", "C[C@H](O)C(O)[C@@H](C)O")]
    for smiles, m in molecules_of(shared_data, "chembl20_chiral", 60) + extra:
        full = m.canonicalize(stereo_model=on)
        assert full.canonicalize(stereo_model=on) == full
        for _ in range(2):
            other = Molecule.parse(renumber_text(m.render(), rng)[0])
            assert other.canonicalize(stereo_model=on) == full, smiles
            for lev in (L.Structure, L.Full):
                assert other.canonical_eq_by(m, lev, stereo_model=on), (smiles, lev)
    cis, trans = extra[0][1], extra[1][1]
    for model in (None, on):
        assert [cis.canonical_eq_by(trans, lev, stereo_model=model) for lev in LEVELS] == [True, True, False, False]


def test_a_contradiction_outside_the_level_leaves_its_key_but_not_its_form():
    """Below Full the key covers only what the level compares, so a contradictory molecule constraint leaves the
    Topology key alone, while the canonical form at Topology fails in its final normalisation."""
    c = Molecule.from_smiles("CC")
    c.constraints.append(Constraint.Molecule(MoleculeConstraint.ChargeSum(None, NumForm.LitSet(set()))))
    plain = Molecule.from_smiles("CC")
    for lev in (L.Topology, L.Constitution, L.Structure):
        assert c.canonical_eq_by(plain, lev) and plain.canonical_eq_by(c, lev)
        with pytest.raises(ContradictionError, match="^reached a contradiction$"):
            c.canonicalize_by(lev)
    assert not c.canonical_eq(plain) and not c.canonical_eq_by(plain, L.Full)
    with pytest.raises(ContradictionError, match="^reached a contradiction$"):
        c.canonicalize_with_correspondence()


def test_integrity_failures_compare_equal_only_to_an_identical_molecule():
    def broken(smiles):
        m = Molecule.from_smiles(smiles)
        m.constraints.append(Constraint.Atom(7, AtomConstraintForm.Valence(NumForm.Lit(4))))
        return m

    a, same, other = broken("CC"), broken("CC"), broken("CCC")
    for lev in LEVELS:
        assert a.canonical_eq_by(same, lev)
        assert not a.canonical_eq_by(other, lev) and not other.canonical_eq_by(a, lev)
        assert not a.canonical_eq_by(Molecule.from_smiles("CC"), lev)
        with pytest.raises(InvalidStructureError):
            a.canonicalize_by(lev)
    assert a.canonical_eq(same) and not a.canonical_eq(other)
    with pytest.raises(InvalidStructureError):
        a.canonicalize_with_correspondence()


# ---------------------------------------------------------------- bad arguments


def test_bad_arguments_raise_clear_errors():
    m = Molecule.from_smiles("CCO")
    with pytest.raises(TypeError):
        m.canonicalize_by(3)
    with pytest.raises(TypeError):
        m.canonicalize_by("Full")
    with pytest.raises(TypeError):
        m.canonicalize_by(None)
    with pytest.raises(TypeError):
        m.canonical_eq("CCO")
    with pytest.raises(TypeError):
        m.canonical_eq(None)
    with pytest.raises(TypeError):
        m.canonical_eq_by(m, 0)
    with pytest.raises(TypeError):
        m.canonical_eq(Reaction.from_reaction_smiles("[CH3:1][OH:2]>>[CH2:1]=[O:2]"))
    with pytest.raises(TypeError):
        m.canonicalize(stereo_model=1)
    with pytest.raises(TypeError):
        m.canonicalize(config=1)
    with pytest.raises(TypeError):
        m.canonicalize(0)
    with pytest.raises(TypeError):
        Molecule.canonicalize(Reaction.from_reaction_smiles("[CH3:1][OH:2]>>[CH2:1]=[O:2]"))
    r = Reaction.from_reaction_smiles("[CH3:1][OH:2]>>[CH2:1]=[O:2]")
    with pytest.raises(TypeError):
        r.canonical_eq(m)
    with pytest.raises(TypeError):
        r.to_reaction_span().canonical_eq(r)
    with pytest.raises(TypeError):
        r.canonicalize_by(L)


def test_an_open_editor_leaves_the_molecule_readable():
    m = Molecule.from_smiles("CC(=O)O")
    before = m.canonicalize()
    editor = m.edit()
    assert m.canonicalize() == before and m.canonical_eq(m) and before.canonical_eq(m)
    assert m.canonicalize_with_correspondence()[0] == before
    del editor
    assert m.canonicalize() == before


# ---------------------------------------------------------------- hostile inputs

C60 = ("C12=C3C4=C5C6=C1C7=C8C9=C1C%10=C%11C(=C29)C3=C2C3=C4C4=C5C5=C9C6=C7C6=C7C8=C1C1=C8C%10=C%10C%11=C2C2=C3C3=C4"
       "C4=C5C5=C%11C%12=C(C6=C95)C7=C1C1=C%12C5=C%11C4=C3C3=C5C(=C81)C%10=C23")

HOSTILE = {
    "C60": C60,
    "cubane": "C12C3C4C1C5C2C3C45",
    "dodecahedrane": "C12C3C4C5C1C6C7C2C8C3C9C4C%10C5C6C%11C7C8C9C%10%11",
    "adamantane": "C1C2CC3CC1CC(C2)C3",
    "twelve waters": ".".join(["O"] * 12),
    "tetrakis(trimethylsilyl)silane": "C[Si](C)(C)[Si]([Si](C)(C)C)([Si](C)(C)C)[Si](C)(C)C",
    "chain of 2000": "C" * 2000,
    "ring of 2000": "C1" + "C" * 1998 + "C1",
    "10^4 methanes": ".".join(["C"] * 10_000),
    "5000 salts": ".".join(["[Na+].[Cl-]"] * 5000),
    "1000 benzenes": ".".join(["c1ccccc1"] * 1000),
    "100 cubanes": ".".join(["C12C3C4C1C5C2C3C45"] * 100),
    "stereo chain": "C" + "/C=C/C" * 300,
    "200 stereocentres": "C" + "[C@H](F)" * 200 + "C",
}


@pytest.mark.parametrize("name", list(HOSTILE))
def test_hostile_molecules_finish_with_one_form(name):
    m = Molecule.from_smiles(HOSTILE[name])
    rng = random.Random(5)
    full = m.canonicalize()
    assert full.canonicalize() == full
    for lev in LEVELS:
        m.canonicalize_by(lev)
    if len(m.atoms) <= 2000:
        other = Molecule.parse(renumber_text(m.render(), rng)[0])
        assert other.canonicalize() == full
        for lev in LEVELS:
            assert other.canonical_eq_by(m, lev)


def _graph_text(n, edges):
    return "{:atoms [%s] :bonds [%s]}" % (" ".join(['"C"'] * n), " ".join("[%d %d \"1\"]" % e for e in edges))


def _hypercube(d):
    n = 1 << d
    return n, [(a, a | (1 << b)) for a in range(n) for b in range(d) if not a & (1 << b)]


def _paley(q):
    squares = {(x * x) % q for x in range(1, q)}
    return q, [(a, b) for a in range(q) for b in range(a + 1, q) if (b - a) % q in squares]


def _cycles(*lengths):
    edges, base = [], 0
    for n in lengths:
        edges += [(base + i, base + (i + 1) % n) for i in range(n)]
        base += n
    return base, edges


def _torus(w, h):
    return w * h, [(y * w + x, y * w + (x + 1) % w) for y in range(h) for x in range(w)] + \
                  [(y * w + x, ((y + 1) % h) * w + x) for y in range(h) for x in range(w)]


DENSE = {
    "hypercube of 1024": _hypercube(10),
    "complete graph of 30": (30, [(a, b) for a in range(30) for b in range(a + 1, 30)]),
    "Paley graph of 101": _paley(101),
    "torus 30x30": _torus(30, 30),
    "two cycles of 500": _cycles(500, 500),
}


@pytest.mark.parametrize("name", list(DENSE))
def test_dense_and_regular_graphs_have_one_form(name):
    """Vertex-transitive and strongly regular graphs, which refinement alone cannot split."""
    m = Molecule.parse(_graph_text(*DENSE[name]))
    full = m.canonicalize()
    other = Molecule.parse(renumber_text(m.render(), random.Random(6))[0])
    assert other.canonicalize() == full
    for lev in LEVELS:
        assert other.canonical_eq_by(m, lev)


def test_regular_graphs_refinement_cannot_tell_apart():
    """Two six-rings against one twelve-ring, a cube against the Wagner graph: the same degree everywhere."""
    two = Molecule.parse(_graph_text(*_cycles(6, 6)))
    one = Molecule.parse(_graph_text(*_cycles(12)))
    assert not two.canonical_eq_by(one, L.Topology)
    three = Molecule.parse(_graph_text(*_cycles(4, 4, 4)))
    assert not three.canonical_eq(two) and three.canonical_eq(Molecule.parse(_graph_text(*_cycles(4, 4, 4))))
    cube = Molecule.parse(_graph_text(*_hypercube(3)))
    # The Wagner graph: an eight-ring with its four long diagonals, 3-regular on eight atoms like the cube.
    twisted = Molecule.parse(_graph_text(8, [(i, (i + 1) % 8) for i in range(8)] + [(i, i + 4) for i in range(4)]))
    assert not cube.canonical_eq_by(twisted, L.Topology)


def _finishes_within(code, seconds):
    """Whether `code` (run in a fresh interpreter with this vesk) ends within `seconds`."""
    try:
        subprocess.run([sys.executable, "-c", textwrap.dedent(code)], check=True, timeout=seconds,
                       capture_output=True)
    except subprocess.TimeoutExpired:
        return False
    return True


def test_many_alike_chiral_components_finish_quickly():
    code = """
        import sys; sys.path[:0] = %r
        from vesk import Molecule
        Molecule.from_smiles(".".join(["F[C@H](Cl)Br"] * 1000)).canonicalize()
    """ % (sys.path,)
    assert _finishes_within(code, 5)


def test_mirror_image_components_finish_quickly():
    code = """
        import sys; sys.path[:0] = %r
        from vesk import Molecule
        Molecule.from_smiles(".".join(["F[C@H](Cl)Br"] * 500 + ["F[C@@H](Cl)Br"] * 500)).canonicalize()
    """ % (sys.path,)
    assert _finishes_within(code, 5)


@pytest.mark.parametrize("shape", ["Not", "And", "Or"])
def test_constraints_nested_to_the_limit_canonicalize(shape):
    leaf = Constraint.Atom(0, AtomConstraintForm.Valence(NumForm.Lit(4)))
    c = leaf
    for i in range(9_990):
        if shape == "Not":
            c = Constraint.Not(c)
        else:
            other = Constraint.Atom(i % 3, AtomConstraintForm.Degree(NumForm.Lit(i % 4)))
            c = getattr(Constraint, shape)([c, other])
    m = Molecule.from_smiles("CCO")
    m.constraints.append(c)
    full = m.canonicalize()
    assert full.canonicalize() == full
    assert not m.canonical_eq(Molecule.from_smiles("CCO"))
    assert m.canonical_eq_by(Molecule.from_smiles("OCC"), L.Structure)


def _isolated_atoms_told_apart_by_constraints(n):
    """n bare carbons, four kinds by the molecule constraints that name them (none, a valence, a degree, both)."""
    m = Molecule.from_smiles(".".join(["[C]"] * n))
    for i in range(n):
        if i % 4 in (1, 3):
            m.constraints.append(Constraint.Atom(i, AtomConstraintForm.Valence(NumForm.Lit(1))))
        if i % 4 in (2, 3):
            m.constraints.append(Constraint.Atom(i, AtomConstraintForm.Degree(NumForm.Lit(1))))
    return m


def test_isolated_atoms_told_apart_by_constraints_have_one_form():
    rng = random.Random(8)
    for n in (4, 6):
        m = _isolated_atoms_told_apart_by_constraints(n)
        full = m.canonicalize()
        for _ in range(3):
            assert Molecule.parse(renumber_text(m.render(), rng)[0]).canonicalize() == full


def test_eight_isolated_atoms_told_apart_by_constraints_have_one_form():
    m = _isolated_atoms_told_apart_by_constraints(8)
    full = m.canonicalize()
    other = Molecule.parse(renumber_text(m.render(), random.Random(9))[0])
    assert other.canonicalize() == full


def _methylene_chain(n):
    """A chain of n carbons whose inner CH2 groups each carry a kindless stereo atom over their two neighbours and
    their two (alike) hydrogens."""
    base = Molecule.from_smiles("C" * n)

    def form(cls, view, first):
        d = view.asdict()
        for k in ("id", "atom_ids", "constraints"):
            d.pop(k, None)
        return cls(d.pop(first), **d)

    K = StereoLigandKind
    return Molecule.from_entries(
        [form(AtomForm, a, "element") for a in base.atoms],
        bonds=[(b.atom_ids[0], b.atom_ids[1], form(BondForm, b, "order")) for b in base.bonds],
        stereo_atoms=[(i, [StereoLigand(i - 1, K.Atom), StereoLigand(i, K.ImplicitHydrogen),
                           StereoLigand(i, K.ImplicitHydrogen), StereoLigand(i + 1, K.Atom)],
                       StereoAtomForm(StereoConfigurationForm.Undetermined())) for i in range(1, n - 1)])


def test_kindless_stereo_atoms_over_alike_hydrogens_have_one_form():
    rng = random.Random(12)
    m = _methylene_chain(40)
    full = m.canonicalize()
    for lev in LEVELS:
        form = m.canonicalize_by(lev)
        assert form.canonicalize_by(lev) == form
    for _ in range(3):
        other = Molecule.parse(renumber_text(m.render(), rng)[0])
        assert other.canonicalize() == full
        for lev in LEVELS:
            assert other.canonical_eq_by(m, lev)
    for s in full.stereo_atoms:  # kindless frames come out sorted
        ids = [lig.atom_id for lig in s.ligands]
        assert ids == sorted(ids)


def test_many_kindless_stereo_atoms_finish_quickly():
    code = """
        import sys; sys.path[:0] = %r
        import test_canonical_user as t
        t._methylene_chain(802).canonicalize()
    """ % ([str(__import__("pathlib").Path(__file__).parent)] + sys.path,)
    assert _finishes_within(code, 4)


def test_alike_chiral_components_are_one_form_whatever_their_order():
    parts = ["F[C@H](Cl)Br"] * 20 + ["F[C@@H](Cl)Br"] * 20 + ["Cl/C=C/Cl"] * 10 + ["Cl/C=C\\Cl"] * 10
    rng = random.Random(3)
    forms = set()
    for _ in range(4):
        rng.shuffle(parts)
        forms.add(Molecule.from_smiles(".".join(parts)).canonicalize().render())
    assert len(forms) == 1
    same_left = Molecule.from_smiles(".".join(["F[C@H](Cl)Br"] * 40))
    assert not same_left.canonical_eq(Molecule.from_smiles(".".join(["F[C@H](Cl)Br"] * 20 + ["F[C@@H](Cl)Br"] * 20)))
    assert same_left.canonical_eq_by(Molecule.from_smiles(".".join(["F[C@@H](Cl)Br"] * 40)), L.Constitution)


# ---------------------------------------------------------------- RDKit


def _rdkit():
    Chem = pytest.importorskip("rdkit.Chem")
    from rdkit import RDLogger

    RDLogger.DisableLog("rdApp.*")
    return Chem


def test_rdkit_writings_of_one_molecule_share_one_form(shared_data):
    """Each molecule written again by RDKit in a random atom order, keeping its bonds as written (unsanitised), reaches
    the form of the original. The one allowed difference is a reading one: cis/trans marks beside a double bond
    inside a small ring are read as cis/trans on the ring bond too, so the two writings can carry different
    numbers of stereo bonds (then they still agree up to Constitution)."""
    Chem = _rdkit()
    total = 0
    for name in SETS:
        for smiles, m in molecules_of(shared_data, name, 80):
            raw = Chem.MolFromSmiles(smiles, sanitize=False)
            if raw is None:
                continue
            raw.UpdatePropertyCache(strict=False)
            written = Chem.MolToSmiles(raw, doRandom=True, canonical=False)
            other = Molecule.from_smiles(written)
            total += 1
            assert other.canonical_eq_by(m, L.Constitution), (smiles, written)
            if other.canonicalize() != m.canonicalize():
                assert len(other.stereo_bonds) != len(m.stereo_bonds), (smiles, written)
    assert total > 300


def test_rdkit_rewritings_of_acyclic_molecules_share_one_form(shared_data):
    """Without rings there is no aromatic or Kekulé choice to differ on, so RDKit's own reading and writing (random
    order) of the molecule names the same form. With rings, vesk keeps the bonds as written: an aromatic writing and
    a Kekulé one, or two Kekulé placements, are different molecules to it and the same to RDKit."""
    Chem = _rdkit()
    seen = 0
    for name in SETS:
        for smiles, m in molecules_of(shared_data, name, 400):
            mol = Chem.MolFromSmiles(smiles)
            if mol is None or mol.GetRingInfo().NumRings():
                continue
            seen += 1
            written = Chem.MolToSmiles(mol, doRandom=True, canonical=False)
            assert Molecule.from_smiles(written).canonicalize() == m.canonicalize(), (smiles, written)
    assert seen > 10
    kekule, aromatic = Molecule.from_smiles("C1=CC=NN=C1"), Molecule.from_smiles("N1=NC=CC=C1")
    assert not kekule.canonical_eq_by(aromatic, L.Topology)
    assert Chem.CanonSmiles("C1=CC=NN=C1") == Chem.CanonSmiles("N1=NC=CC=C1")


def test_what_vesk_finds_equal_rdkit_finds_equal(shared_data):
    """Molecules, their mirror images, their unmarked forms and renumbered copies: every pair with one Full form has
    one RDKit canonical SMILES."""
    Chem = _rdkit()
    rng = random.Random(77)
    groups = {}
    for name in ("chembl20_chiral", "znp50k"):
        for smiles, m in molecules_of(shared_data, name, 100):
            for variant in (smiles, _mirror(smiles), _flat(smiles)):
                try:
                    v = Molecule.from_smiles(variant)
                except Exception:  # noqa: BLE001
                    continue
                rd = Chem.MolFromSmiles(variant)
                if rd is None:
                    continue
                key = Molecule.parse(renumber_text(v.render(), rng)[0]).canonicalize().render()
                groups.setdefault(key, set()).add(Chem.MolToSmiles(rd))
    assert len(groups) > 300
    assert all(len(rd) == 1 for rd in groups.values()), [rd for rd in groups.values() if len(rd) > 1][:3]
