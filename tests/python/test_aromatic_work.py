"""The aromatic selection bounds its work: readings of a ring system are read within a budget per call (copies of a
costly ring system read once, raised ring limits spent once, not once per reading); past the ring-union cap a
molecule with a Kekulé structure is never Contradictory; and aromatic marks on atoms no ring of the rule can hold
(phosphorus and boron outside the default scope) are Contradictory without a search. Each row in four random
numberings."""

import math
import random

import pytest

from vesk import (
    AromaticityModel,
    AromaticityRule,
    ChemistryModel,
    Molecule,
    RingLimits,
    Solution,
    ValenceModel,
    ValenceTieBreak,
)

UNION_BUDGET = "the search for unions of its rings stopped at its budget"
WORK_BUDGET = "the aromatic selection stopped at its budget of work"

# The issue's aza-triangulene: eight hexagons a side, twelve rim nitrogens written without hydrogens.
AZA_TRIANGULENE = (
    "c12c3ccnc1nc1c4c2c2c(n3)cc3c5c2c2c4c4c(n1)nc1c6c4c4c2c2c5c5c(c3)cc3c7c5c5c2c2c4c4c6c6c(n1)nc1c8c6c6c4c4c2c2c5c5c7c7"
    "c(c3)cc3c9c7c7c5c5c2c2c4c4c6c6c8c8c(n1)nnnc8nc6cc4cc2cc5cc7cc9ccc3")


def hexagons(centers):
    place, bonds = {}, set()
    for i, j in centers:
        cx, cy = math.sqrt(3) * (i + j / 2), 1.5 * j
        ring = [place.setdefault((round((cx + math.cos(math.radians(30 + 60 * k))) * 1000),
                                  round((cy + math.sin(math.radians(30 + 60 * k))) * 1000)), len(place))
                for k in range(6)]
        for k in range(6):
            a, b = ring[k], ring[(k + 1) % 6]
            bonds.add((min(a, b), max(a, b)))
    return len(place), sorted(bonds)


def triangle(k):
    return hexagons([(i, j) for i in range(k) for j in range(k - i)])


def parallelogram(p, q):
    return hexagons([(i, j) for i in range(p) for j in range(q)])


def fused_chain(sizes):
    """Rings in a row, each sharing one bond with the next."""
    atoms, bonds, shared = 2, [(0, 1)], (0, 1)
    for s in sizes:
        x, y = shared
        new = list(range(atoms, atoms + s - 2))
        atoms += s - 2
        path = [y] + new + [x]
        bonds += list(zip(path, path[1:]))
        mid = (s - 2) // 2
        shared = (new[mid - 1], new[mid])
    return atoms, bonds


def stone_wales(shape, count):
    """Rotates `count` bonds between two hexagons of a flake by 90 degrees (two pentagons and two heptagons each)."""
    n, bonds = shape
    edges = set(bonds)
    neighbours = lambda: {a: {b for e in edges for b in e if a in e and b != a} for a in range(n)}
    nb, used, done = neighbours(), set(), 0
    for a, b in sorted(edges):
        if done == count:
            break
        ta, tb = sorted(nb[a] - {b}), sorted(nb[b] - {a})
        if len(ta) != 2 or len(tb) != 2 or {a, b, *ta, *tb} & used:
            continue
        # a1, b1 on one side (a hexagon a1-a-b-b1-..), a2, b2 on the other.
        side = [(x, y) for x in ta for y in tb if nb[x] & nb[y] - {a, b}]
        if len(side) != 2:
            continue
        (a1, b1), (a2, b2) = side
        edges -= {(min(a, a2), max(a, a2)), (min(b, b1), max(b, b1))}
        edges |= {(min(a, b1), max(a, b1)), (min(b, a2), max(b, a2))}
        used |= {a, b, *ta, *tb, *nb[a1], *nb[b2]}
        nb, done = neighbours(), done + 1
    return n, sorted(edges)


def degrees(n, bonds):
    out = [0] * n
    for a, b in bonds:
        out[a] += 1
        out[b] += 1
    return out


def written(shape, special=None):
    """Carbons with their charge and hydrogens written, `special` atoms as given; `"1#a"` bonds."""
    n, bonds = shape
    deg = degrees(n, bonds)
    texts = [f"C#c0#h{3 - deg[i]}" for i in range(n)]
    for i, t in (special or {}).items():
        texts[i] = t
    return texts, [(a, b, "1#a") for a, b in bonds]


def rim_atoms(shape, count, text, shift=0):
    n, bonds = shape
    rim = [i for i, d in enumerate(degrees(n, bonds)) if d == 2]
    return {rim[((len(rim) * t) // count + shift) % len(rim)]: text for t in range(count)}


def rim_nh(shape, count):
    """`count` rim NH, alternating between the two colour classes of the flake."""
    n, bonds = shape
    nb = [[] for _ in range(n)]
    for a, b in bonds:
        nb[a].append(b)
        nb[b].append(a)
    colour, stack = {0: 0}, [0]
    while stack:
        x = stack.pop()
        for y in nb[x]:
            if y not in colour:
                colour[y] = 1 - colour[x]
                stack.append(y)
    picks = {}
    for c in (0, 1):
        side = [i for i in range(n) if len(nb[i]) == 2 and colour[i] == c]
        want = count // 2 + (count % 2 if c == 0 else 0)
        picks.update({side[(len(side) * t) // want]: "N#c0#h1" for t in range(want)})
    return picks


def document(texts, bonds, seed):
    place = list(range(len(texts)))
    if seed:
        random.Random(seed).shuffle(place)
    atoms = [None] * len(texts)
    for i, t in enumerate(texts):
        atoms[place[i]] = f'"{t}"'
    return "{:atoms [%s] :bonds [%s]}" % (" ".join(atoms), " ".join(f'[{place[a]} {place[b]} "{o}"]'
                                                                    for a, b, o in bonds))


def hueckel(max_ring_count=6, max_unions=10000):
    d = ChemistryModel.default()
    limits = RingLimits(max_ring_count=max_ring_count, max_unions=max_unions)
    return ChemistryModel(connectivity=d.connectivity, valence=d.valence, stereo=d.stereo,
                          aromaticity=AromaticityModel(scope=d.aromaticity.scope,
                                                       rule=AromaticityRule.Hueckel(ring_limits=limits),
                                                       tie_break=d.aromaticity.tie_break))


def most_saturated():
    d = ChemistryModel.default()
    return ChemistryModel(connectivity=d.connectivity, aromaticity=d.aromaticity, stereo=d.stereo,
                          valence=ValenceModel(candidates=d.valence.candidates, tie_break=ValenceTieBreak.MostSaturated))


def budgets(solution):
    return {why for _, why in solution.report.left_open if "budget" in why}


NUMBERINGS = (1, 2, 3, 4)


def test_the_aza_triangulene_reads_and_its_copies_read_as_one_copy():
    one = Molecule.from_smiles(AZA_TRIANGULENE)
    n = len(one.atoms)
    fields = lambda m, i: (m.atoms[i].charge, m.atoms[i].implicit_hydrogens, m.atoms[i].lone_pairs)
    copies = Molecule.from_smiles(".".join([AZA_TRIANGULENE] * 3))
    for k in range(3):
        assert [fields(copies, k * n + i) for i in range(n)] == [fields(one, i) for i in range(n)]
    assert len(copies.aromatic_systems) == 3 * len(one.aromatic_systems)
    # Sixteen copies: the costly one is read once, and the rest take its reading.
    sixteen = Molecule.from_smiles(".".join([AZA_TRIANGULENE] * 16))
    assert [fields(sixteen, 15 * n + i) for i in range(n)] == [fields(one, i) for i in range(n)]


# Items 1-3 on small members: (name, atoms and bonds, model, what every numbering answers).
ROWS = [
    # Twelve open rim nitrogens: its fewest-electron readings are no molecules; the readings that are tie.
    ("aza-triangulene, 12 open N", written(triangle(8), rim_atoms(triangle(8), 12, "N#c0")), hueckel(), "open"),
    # Raised ring limits: the unions are many, their reading is bounded per call.
    ("aza-triangulene, 12 open N, 8 rings a union", written(triangle(8), rim_atoms(triangle(8), 12, "N#c0")),
     hueckel(8, 10**6), WORK_BUDGET),
    ("aza-triangulene of 6, 8 open N, 8 rings a union", written(triangle(6), rim_atoms(triangle(6), 8, "N#c0")),
     hueckel(8, 10**6), "open"),
    # Past a small union cap: Determined where the kept unions hold a reading of every atom, else open at the union
    # budget, never Contradictory (each has a Kekulé structure, and is Determined with the cap raised).
    ("4x4 hexagons, two rim NH", written(parallelogram(4, 4), rim_nh(parallelogram(4, 4), 2)), hueckel(6, 50),
     "Kekulé"),
    ("6x6 hexagons, two Stone-Wales rotations", written(stone_wales(parallelogram(6, 6), 2)), hueckel(6, 50),
     "Kekulé"),
    ("40 fused five-rings", written(fused_chain([5] * 40)), hueckel(6, 50), "Kekulé"),
    ("polyazulene of 20 rings", written(fused_chain([5, 7] * 10)), hueckel(6, 40), "Kekulé"),
]


@pytest.mark.parametrize("name, drawing, model, expected", ROWS, ids=[r[0] for r in ROWS])
def test_readings_end_within_their_budgets_alike_in_every_numbering(name, drawing, model, expected):
    texts, bonds = drawing
    answers = [Molecule.parse(document(texts, bonds, seed)).resolve(chemistry_model=model) for seed in NUMBERINGS]
    assert not any(isinstance(s, Solution.Contradictory) for s in answers), name
    if expected == "Kekulé":
        raised = Molecule.parse(document(texts, bonds, 0)).resolve(chemistry_model=hueckel(6, 10**6))
        assert isinstance(raised, Solution.Determined), name
        for s in answers:
            assert isinstance(s, Solution.Determined) or budgets(s) == {UNION_BUDGET}, (name, s)
        return
    assert all(isinstance(s, Solution.Underdetermined) for s in answers), name
    wanted = set() if expected == "open" else {expected}
    assert [budgets(s) for s in answers] == [wanted] * len(answers), name
    assert len({len(s.report.left_open) for s in answers}) == 1, name


def test_components_past_the_call_budget_are_all_named_whichever_comes_first():
    # Triangulenes with 11 or 12 open rim nitrogens in several places: each costly and none a copy of another, so
    # together they pass the call's budget; every one of them is named, in either order of writing.
    parts = [written(triangle(8), rim_atoms(triangle(8), k, "N#c0", shift)) for k in (11, 12) for shift in range(5)]
    for order in (parts, parts[::-1]):
        texts, bonds = [], []
        for t, b in order:
            bonds += [(x + len(texts), y + len(texts), o) for x, y, o in b]
            texts += t
        s = Molecule.parse(document(texts, bonds, 5)).resolve(chemistry_model=hueckel())
        assert isinstance(s, Solution.Underdetermined)
        assert budgets(s) == {WORK_BUDGET}
        assert len({a for a, why in s.report.left_open if why == WORK_BUDGET}) == len(texts)


BENZOXAPHOSPHOLE = ('{:atoms ["C" "C" "C" "C" "P" "C" "O" "C" "C"] :bonds [[0 1 "1#a"] [1 2 "1#a"] [2 3 "1#a"] '
                    '[3 4 "1#a"] [4 5 "1#a"] [5 6 "1#a"] [6 7 "1#a"] [7 8 "1#a"] [8 0 "1#a"] [7 3 "1#a"]]}')


def ring_document(elements, bonds):
    return "{:atoms [%s] :bonds [%s]}" % (" ".join(f'"{e}"' for e in elements),
                                         " ".join(f'[{a} {b} "1#a"]' for a, b in bonds))


def renumbered(doc_elements, doc_bonds, seed):
    n = len(doc_elements)
    place = list(range(n))
    if seed:
        random.Random(seed).shuffle(place)
    elements = [None] * n
    for i, e in enumerate(doc_elements):
        elements[place[i]] = e
    return ring_document(elements, [(place[a], place[b]) for a, b in doc_bonds])


BICYCLE = [(0, 1), (1, 2), (2, 3), (3, 4), (4, 5), (5, 6), (6, 7), (7, 8), (8, 0), (7, 3)]
NAPHTHALENE = [(0, 1), (1, 2), (2, 3), (3, 4), (4, 5), (5, 6), (6, 7), (7, 8), (8, 9), (9, 0), (9, 4)]
HEXAGON = [(0, 1), (1, 2), (2, 3), (3, 4), (4, 5), (5, 0)]

# Aromatic marks on phosphorus or boron, outside the default scope: no ring of the rule holds the atom, so no
# reading exists, charges open or written.
NO_READING = [
    ("benzoxaphosphole", ["C", "C", "C", "C", "P", "C", "O", "C", "C"], BICYCLE),
    ("benzoxaphosphole, #c0", ["C#c0", "C#c0", "C#c0", "C#c0", "P#c0", "C#c0", "O#c0", "C#c0", "C#c0"], BICYCLE),
    ("2-boranaphthalene", ["C", "C", "C", "C", "C", "C", "B", "C", "C", "C"], NAPHTHALENE),
    ("1-phosphanaphthalene", ["C", "C", "C", "C", "P", "C", "C", "C", "C", "C"], NAPHTHALENE),
    ("phosphinine", ["C", "C", "C", "P", "C", "C"], HEXAGON),
    ("borinine", ["C", "C", "C", "B", "C", "C"], HEXAGON),
]


@pytest.mark.parametrize("name, elements, bonds", NO_READING, ids=[r[0] for r in NO_READING])
@pytest.mark.parametrize("model", ["MostSaturated", "default"])
def test_aromatic_marks_no_ring_of_the_rule_holds_are_contradictory(name, elements, bonds, model):
    chemistry = most_saturated() if model == "MostSaturated" else ChemistryModel.default()
    for seed in NUMBERINGS:
        s = Molecule.parse(renumbered(elements, bonds, seed)).resolve(chemistry_model=chemistry)
        assert isinstance(s, Solution.Contradictory), (name, seed, s)
        assert "aromaticity inconsistency: aromatic valence at atom AtomId(" in str(s)


def test_the_issue_document_is_contradictory():
    s = Molecule.parse(BENZOXAPHOSPHOLE).resolve(chemistry_model=most_saturated())
    assert isinstance(s, Solution.Contradictory)


# Beside them, systems some reading may hold keep their answers: the same skeletons of atoms in scope.
SOME_READING = [
    ("benzofuran skeleton", ["C", "C", "C", "C", "C", "C", "O", "C", "C"], BICYCLE),
    ("quinoline skeleton", ["C", "C", "C", "C", "N", "C", "C", "C", "C", "C"], NAPHTHALENE),
    ("pyridine skeleton", ["C", "C", "C", "N", "C", "C"], HEXAGON),
]


@pytest.mark.parametrize("name, elements, bonds", SOME_READING, ids=[r[0] for r in SOME_READING])
def test_skeletons_in_scope_stay_determined(name, elements, bonds):
    first = None
    for seed in NUMBERINGS:
        s = Molecule.parse(renumbered(elements, bonds, seed)).resolve(chemistry_model=most_saturated())
        assert isinstance(s, Solution.Determined), (name, seed, s)
        first = first or s.molecule
        assert s.molecule.canonical_eq(first)


# Copies share an outcome only where they are the same piece of molecule: a costly ring system beside a copy of itself
# that differs in one written field, in stereo or not at all reads in the pair as each reads alone, in either order
# and numbering.
def with_stereo(drawing, attrs):
    """A CHFCl group on a rim carbon of the drawing, its centre `attrs` (`:cw` or `:ccw`)."""
    texts, bonds = list(drawing[0]), list(drawing[1])
    rim = next(i for i, t in enumerate(texts) if t == "C#c0#h1")
    texts[rim] = "C#c0#h0"
    centre = len(texts)
    texts += ["C#c0#h1", "F#c0#h0", "Cl#c0#h0"]
    bonds += [(rim, centre, "1"), (centre, centre + 1, "1"), (centre, centre + 2, "1")]
    return texts, bonds, (centre, [rim, centre + 1, centre + 2, "h"], attrs)


def varied(drawing, change):
    texts = list(drawing[0])
    at = next(i for i, t in enumerate(texts) if t == change[0])
    texts[at] = change[1]
    return texts, list(drawing[1]), None


def pair_document(parts, order, seed):
    """The parts in one document, in `order`, numbered at random; per atom of the document its (part, atom)."""
    texts, bonds, stereo, origin = [], [], [], []
    for k in order:
        t, b, s = parts[k]
        base = len(texts)
        bonds += [(x + base, y + base, o) for x, y, o in b]
        if s:
            centre, ligands, attrs = s
            stereo.append((centre + base, [x + base if x != "h" else "h" for x in ligands], attrs))
        origin += [(k, i) for i in range(len(t))]
        texts += t
    place = list(range(len(texts)))
    random.Random(seed).shuffle(place)
    atoms = [None] * len(texts)
    at = [None] * len(texts)
    for i, t in enumerate(texts):
        atoms[place[i]] = f'"{t}"'
        at[place[i]] = origin[i]
    written = [f'{{:site {place[c]} :ligands [{" ".join(f"[:h {place[c]}]" if x == "h" else str(place[x]) for x in lig)}]'
               f' :attrs {attrs}}}' for c, lig, attrs in stereo]
    doc = "{:atoms [%s] :bonds [%s]%s}" % (
        " ".join(atoms), " ".join(f'[{place[a]} {place[b]} "{o}"]' for a, b, o in bonds),
        f" :stereo-atoms [{' '.join(written)}]" if written else "")
    return doc, at


def per_part(solution, at):
    """Per part: its atoms left open with their reasons and candidates, or (Determined) each atom's charge and
    hydrogens."""
    out = {}
    if isinstance(solution, Solution.Underdetermined):
        for a, why in solution.report.left_open:
            out.setdefault(at[a][0], set()).add((at[a][1], why))
        for a, candidates in solution.report.unresolved.items():
            out.setdefault(at[a][0], set()).add((at[a][1], tuple(str(f) for f in candidates)))
    elif isinstance(solution, Solution.Determined):
        for a, atom in enumerate(solution.molecule.atoms):
            out.setdefault(at[a][0], set()).add((at[a][1], str(atom.charge), str(atom.implicit_hydrogens)))
    else:
        return type(solution).__name__
    return out


COSTLY = written(triangle(8), rim_atoms(triangle(8), 12, "N#c0"))
COPY_CHANGES = [
    ("the same", lambda d: (d[0], d[1], None)),
    ("an isotope", lambda d: varied(d, ("C#c0#h1", "C#i13#c0#h1"))),
    ("hydrogens written on a nitrogen", lambda d: varied(d, ("N#c0", "N#c0#h0"))),
    ("a nitrogen's charge open", lambda d: varied(d, ("N#c0", "N"))),
    ("a carbon's charge open", lambda d: varied(d, ("C#c0#h1", "C#h1"))),
]


@pytest.mark.parametrize("name, change", COPY_CHANGES, ids=[c[0] for c in COPY_CHANGES])
def test_a_copy_reads_in_a_pair_as_it_reads_alone(name, change):
    parts = [(COSTLY[0], COSTLY[1], None), change(COSTLY)]
    alone = []
    for k in (0, 1):
        doc, at = pair_document(parts, [k], 0)
        alone.append(per_part(Molecule.parse(doc).resolve(chemistry_model=hueckel()), at))
    for order, seed in (([0, 1], 1), ([1, 0], 2)):
        doc, at = pair_document(parts, order, seed)
        both = per_part(Molecule.parse(doc).resolve(chemistry_model=hueckel()), at)
        assert not isinstance(both, str), (name, both)
        for k in (0, 1):
            expected = alone[k].get(k, set()) if isinstance(alone[k], dict) else alone[k]
            assert both.get(k, set()) == expected, (name, order, k)


def test_copies_differing_only_in_stereo_read_as_each_alone():
    parts = [with_stereo(COSTLY, ":cw"), with_stereo(COSTLY, ":ccw")]
    alone = []
    for k in (0, 1):
        doc, at = pair_document(parts, [k], 0)
        alone.append(per_part(Molecule.parse(doc).resolve(chemistry_model=hueckel()), at))
    for order, seed in (([0, 1], 3), ([1, 0], 4)):
        doc, at = pair_document(parts, order, seed)
        both = per_part(Molecule.parse(doc).resolve(chemistry_model=hueckel()), at)
        for k in (0, 1):
            assert both.get(k, set()) == alone[k].get(k, set()), (order, k)
