"""Self-matches of many copies of one component, and edit batches that alternate removals with charge updates:
each ends with its answer or its named error, whatever the matcher (the benchmark bench/copies_and_batches.py times
the same calls at 10^4 atoms)."""

import random

import pytest

from vesk import AtomForm, AtomUpdate, BondForm, Edits, Element, InvalidStructureError, Molecule
from vesk import SubgraphIsomorphismAlgorithm as SIA
from vesk import SubstructureMatchAlgorithm as SMA
from vesk import SubstructureSearchConfig

C60 = ("c12c3c4c5c1c1c6c7c2c2c8c3c3c9c4c4c%10c5c5c1c1c6c6c%11c7c2c2c7c8c3c3c8c9c4c4c9c%10c5"
       "c5c1c1c6c6c%11c2c2c7c3c3c8c4c4c9c5c1c1c6c2c3c41")
PORPHINE = "c1cc2cc3ccc(cc4ccc(cc5ccc(cc1n2)[nH]5)n4)[nH]3"
MATCHERS = [SIA.Vf2(), SIA.Vf2Rdkit(), SIA.Ullmann(), SIA.Ri(), SIA.RayKirsch(), SIA.ArcMatch(0), SIA.ArcMatch(3),
            SIA.ArcMatch(4)]
MODES = [SMA.GraphAndOverlays(), SMA.Incidence()]


def config(matcher, mode):
    return SubstructureSearchConfig(match_algorithm=mode, subgraph_isomorphism_algorithm=matcher)


@pytest.fixture(scope="module")
def c60_copies():
    return Molecule.from_smiles(".".join([C60] * 20))


@pytest.mark.parametrize("mode", MODES, ids=str)
@pytest.mark.parametrize("matcher", MATCHERS, ids=str)
def test_self_matches_of_many_fullerenes_end_at_the_limit_or_the_budget(c60_copies, matcher, mode):
    # 20 copies of C60 have 20! * 120^20 self-matches of 3,020 entities each:
    # the list may hold 10^7 / 3020 of them. Each match pairs every aromatic
    # system with its image, their electron counts read in the host's order,
    # at the cost of the system, not of the molecule.
    m = c60_copies
    limit = 10_000_000 // (len(m.atoms) + len(m.bonds) + len(m.aromatic_systems))
    named = {
        ("MemoryError", f"substructure search exceeded its limit of {limit} matches (pattern of 1200 atoms, host of "
                        "1200 atoms)"),
        ("InvalidStructureError", "substructure search exceeded its budget of 100663296 steps (pattern of 1200 atoms, "
                                  "host of 1200 atoms)"),
    }
    with pytest.raises((MemoryError, InvalidStructureError)) as e:
        m.substructure_matches(m, config=config(matcher, mode))
    assert (type(e.value).__name__, e.value.args[0]) in named


@pytest.mark.parametrize("mode", MODES, ids=str)
def test_self_matches_of_a_few_copies_are_the_automorphisms(mode):
    # Within the limit every matcher lists every self-match: k! times the
    # automorphisms of one copy to the k-th power, as RDKit counts them.
    chem = pytest.importorskip("rdkit.Chem")
    for smiles in (".".join([PORPHINE] * 3), ".".join(["c1ccccc1"] * 3), "O" + "CCOC(=O)c1ccc(cc1)C(=O)O" * 4 + "C"):
        rd = chem.MolFromSmiles(smiles)
        expected = len(rd.GetSubstructMatches(rd, uniquify=False, maxMatches=10**6))
        m = Molecule.from_smiles(smiles)
        for matcher in MATCHERS:
            assert len(m.substructure_matches(m, config=config(matcher, mode))) == expected, (smiles, matcher)



@pytest.mark.parametrize("mode", MODES, ids=str)
def test_a_fullerene_matched_against_itself_in_any_writing_gives_its_automorphisms(mode):
    # Every atom of C60 has three neighbours: its writings differ in the order
    # the cage is walked, and every one of them lists the 120 symmetries RDKit
    # lists, with every matcher that narrows its candidates by the cells of the
    # pairs it has fixed (Ray-Kirsch, which asks its questions in its own fixed
    # order, and Ullmann, whose steps go to its candidate rows, may end at the
    # budget on some writings).
    chem = pytest.importorskip("rdkit.Chem")
    rd = chem.MolFromSmiles(C60)
    expected = len(rd.GetSubstructMatches(rd, uniquify=False, maxMatches=10**6))
    assert expected == 120
    rng = random.Random(60)
    for _ in range(8):
        perm = list(range(rd.GetNumAtoms()))
        rng.shuffle(perm)
        smiles = chem.MolToSmiles(chem.RenumberAtoms(rd, perm), canonical=False)
        m = Molecule.from_smiles(smiles)
        found = {}
        for matcher in MATCHERS:
            if str(matcher) in (str(SIA.RayKirsch()), str(SIA.Ullmann())):
                continue
            found[str(matcher)] = sorted(tuple(match.atoms.matched_pairs)
                                         for match in m.substructure_matches(m, config=config(matcher, mode)))
            assert len(found[str(matcher)]) == expected, (smiles, matcher)
        assert len({tuple(v) for v in found.values()}) == 1, smiles

def chain(n, perm):
    """A chain of n neutral carbons, chain position i numbered perm[i]."""
    c0 = AtomForm(Element("C"), charge=0)
    e = Edits()
    a = e.add_atoms([c0] * n)
    e.add_bonds([((a[perm[i]], a[perm[i + 1]]), BondForm(1)) for i in range(n - 1)])
    return Molecule().apply(e)


def alternating(perm, pairs, step):
    """Removals of single atoms of the chain, each followed by a charge update of the next atom, and the same edits
    one per batch."""
    c0 = AtomForm(Element("C"), charge=0)
    whole, each = Edits(), []
    for k in range(pairs):
        for add in (lambda e: e.remove_topology([perm[k * step]], []),
                    lambda e: e.update_atom(perm[k * step + 1], c0, AtomUpdate(charge=1))):
            add(whole)
            one = Edits()
            add(one)
            each.append(one)
    return whole, each


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_alternating_removals_and_charge_updates_act_as_the_edits_one_by_one(seed):
    # One batch of 250 removals alternating with 250 charge updates on a chain
    # of 1,000 atoms, numbered at random: the batch gives what the edits give
    # one at a time (each in its own transaction, naming the atoms as they are
    # numbered then), and its rollback gives the chain back.
    n, pairs, step = 1000, 250, 4
    perm = list(range(n))
    random.Random(seed).shuffle(perm)
    m = chain(n, perm)
    whole, _ = alternating(perm, pairs, step)
    ed = m.edit()
    t = ed.transact(whole)
    got = ed.snapshot()
    assert len(got.atoms) == n - pairs
    assert sum(1 for a in got.atoms if str(a.charge) == "NumForm.Lit(1)") == pairs

    # The same edits one batch each: a later edit names an atom by its id after the removals before it.
    one = m.edit()
    gone = []
    for k in range(pairs):
        removed = perm[k * step]
        e = Edits()
        e.remove_topology([removed - sum(1 for g in gone if g < removed)], [])
        one.transact(e)
        gone.append(removed)
        changed = perm[k * step + 1]
        e = Edits()
        e.update_atom(changed - sum(1 for g in gone if g < changed), AtomForm(Element("C"), charge=0),
                      AtomUpdate(charge=1))
        one.transact(e)
    assert one.snapshot() == got

    t.rollback(ed)
    assert ed.snapshot() == m


def test_a_charge_update_that_does_not_fit_names_the_atom_as_the_batch_sees_it():
    # The update of the third atom of the batch expects a charge of 5: the
    # batch fails there, naming the atom by its id after the two removals
    # before it, and leaves the chain as it was.
    m = chain(20, list(range(20)))
    e = Edits()
    e.remove_topology([0], [])
    e.update_atom(2, AtomForm(Element("C"), charge=0), AtomUpdate(charge=1))
    e.remove_topology([4], [])
    e.update_atom(9, AtomForm(Element("C"), charge=5), AtomUpdate(charge=1))
    e.remove_topology([6], [])
    ed = m.edit()
    with pytest.raises(Exception) as err:
        ed.transact(e)
    assert type(err.value).__name__ == "TransactionError"
    assert err.value.args == ("precondition failed: old state does not match current (atom 7, field charge)",)
    assert ed.snapshot() == m
