"""Canonical forms do not depend on the thread that computes them nor on what that thread canonicalised before.

The canonical search keeps caches and buffers per thread (class keys, bond keys, entry keys, refiner and adapter
tables). A form computed on a fresh thread, on a thread that has seen other molecules in another order, or on
several threads taking turns must be the one a single thread computes.
"""

import random
import sys
import threading

from vesk import CanonicalizeLevel, Molecule, Reaction

LEVELS = [CanonicalizeLevel.Topology, CanonicalizeLevel.Constitution, CanonicalizeLevel.Structure,
          CanonicalizeLevel.Full]
FAMILIES = ("atoms", "bonds", "aromatic_systems", "stereo_atoms", "stereo_bonds", "dative_bonds",
            "multicenter_bonds", "noncovalent_bonds")
SETS = ["znp50k", "chembl20_chiral", "chembl_rings", "canon_long", "past_problems"]

# Sizes around the bounds of the small refiner (256 nodes) and its sorted cells (4, 32).
EDGE_SMILES = ["C", "CC", "CCC", "C1CC1", "C1CCC1", "C" * 16, "C" * 17, "C1" + "C" * 14 + "C1", "C1" + "C" * 15 + "C1",
               "C" * 128, "C" * 129, "C1" + "C" * 126 + "C1", "C1" + "C" * 127 + "C1",
               ".".join(["CC"] * 5), ".".join(["C1CC1"] * 11), "[Si](CC)(CC)(CC)CC",
               "C[C@H]1C[C@@H](C)C[C@H](C)C1", "F/C=C/F", "c1ccc2ccccc2c1"]


def _sample(shared_data, name, count):
    lines = [line.split()[0] for line in open(shared_data(f"molecules/{name}.smi")) if line.strip()]
    step = max(1, len(lines) // count)
    out = []
    for smiles in lines[::step][:count]:
        try:
            Molecule.from_smiles(smiles)
        except Exception:  # noqa: BLE001 - unreadable lines are not what this test is about
            continue
        out.append(smiles)
    return out


def _signature(smiles):
    m = Molecule.from_smiles(smiles)
    out = [m.canonicalize_by(level).render() for level in LEVELS]
    canonical, corr = m.canonicalize_with_correspondence()
    out.append(canonical.render())
    out.extend(repr(sorted(getattr(corr, family).matched_pairs)) for family in FAMILIES)
    other = Molecule.from_smiles(smiles)
    out.append(all(m.canonical_eq_by(other, level) for level in LEVELS) and m.canonical_eq(other))
    return tuple(out)


def _corpus(shared_data):
    out = list(EDGE_SMILES)
    for name in SETS:
        out.extend(_sample(shared_data, name, 25))
    return out


def _run_threads(count, work):
    errors = []

    def guarded(i):
        try:
            work(i)
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=guarded, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0]


def _taking_turns(count, items, signature):
    """`signature` of every item on `count` threads at once, each in an order of its own, switching as often as
    the interpreter allows; each thread's results against one thread's."""
    expected = {x: signature(x) for x in items}
    got = [{} for _ in range(count)]

    def work(i):
        order = list(items)
        random.Random(i).shuffle(order)
        for x in order:
            got[i][x] = signature(x)

    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        _run_threads(count, work)
    finally:
        sys.setswitchinterval(old)
    for i in range(count):
        for x in items:
            assert got[i][x] == expected[x], (i, x)


def test_threads_taking_turns_give_the_forms_one_thread_gives(shared_data):
    _taking_turns(6, _corpus(shared_data), _signature)


def test_a_fresh_thread_gives_the_form_a_warmed_thread_gives(shared_data):
    # Each molecule alone on a thread of its own: every per-thread cache
    # starts empty, and the thread's storage goes when it ends.
    smiles = _corpus(shared_data)[::3]
    expected = {s: _signature(s) for s in smiles}
    got = {}

    def work(i):
        got[smiles[i]] = _signature(smiles[i])

    for start in range(0, len(smiles), 8):
        _run_threads(min(8, len(smiles) - start), lambda i, start=start: work(start + i))
    assert got == expected


def _reactions(shared_data, count):
    out = []
    for line in open(shared_data("molecules/uspto1000.rsmi")):
        try:
            Reaction.from_reaction_smiles(line.rstrip("\n").split("\t", 1)[1])
        except Exception:  # noqa: BLE001 - agents and the like are refused on purpose
            continue
        out.append(line.rstrip("\n").split("\t", 1)[1])
    step = max(1, len(out) // count)
    return out[::step][:count]


def _reaction_signature(text):
    # A span canonicalises its two sides' molecules in turn; a reaction its
    # components.
    r = Reaction.from_reaction_smiles(text)
    span = r.to_reaction_span()
    out = [span.canonicalize_by(level).render() for level in LEVELS]
    out.append(r.canonicalize().render())
    out.append(span.canonical_eq(Reaction.from_reaction_smiles(text).to_reaction_span()))
    return tuple(out)


def test_reactions_on_threads_taking_turns_give_the_forms_one_thread_gives(shared_data):
    _taking_turns(4, _reactions(shared_data, 30), _reaction_signature)
