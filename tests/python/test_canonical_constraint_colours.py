"""Canonical forms of molecules and reactions whose alike atoms are told apart only by constraints: their own
constraint sets or molecule constraints naming them. The search sees them apart from its first partition, so the
forms come without a search over the orders of alike atoms, stay one under renumbering, and below Full (which reads no
constraints) equal the forms of the unconstrained molecule."""

import random
import sys

import pytest

from test_canonical_user import _finishes_within, renumber_text
from vesk import AtomConstraintForm, CanonicalizeLevel, Constraint, Molecule, NumForm, Reaction

L = CanonicalizeLevel
LEVELS = [L.Topology, L.Constitution, L.Structure, L.Full]

TETRA_TERT_BUTYL = "C(C(C)(C)C)(C(C)(C)C)(C(C)(C)C)C(C)(C)C"
TETRA_SILYL = "[Si](C[Si](C)(C)C)(C[Si](C)(C)C)(C[Si](C)(C)C)C[Si](C)(C)C"


def _comb(teeth):
    """A chain of `teeth` carbons, each with a methyl: one component whose methyls are all alike."""
    return "C" + "C(C)" * teeth + "C"


def _degrees(m):
    out = [0] * len(m.atoms)
    for b in m.bonds:
        for a in b.atom_ids:
            out[a] += 1
    return out


def _terminal_carbons(m):
    """The atoms with one bond (carbons in the molecules here), ascending."""
    return [a for a, d in enumerate(_degrees(m)) if d == 1]


def _constrained(smiles, pick, how):
    """The molecule of `smiles` with Degree set on the atoms `pick(m)` chooses: in each atom's own constraint set
    ("own") or as molecule constraints naming one atom each ("molecule")."""
    m = Molecule.from_smiles(smiles)
    degrees = _degrees(m)
    for i in pick(m):
        if how == "own":
            m.atoms[i].constraints.degree = degrees[i]
        else:
            m.constraints.append(Constraint.Atom(i, AtomConstraintForm.Degree(NumForm.Lit(degrees[i]))))
    return m


CASES = {
    "eight carbons, four constrained": (".".join(["C"] * 8), lambda m: [0, 2, 4, 6]),
    "500 carbons, every third": (".".join(["C"] * 500), lambda m: range(0, 500, 3)),
    "tetra-tert-butylmethane, every second methyl": (TETRA_TERT_BUTYL, lambda m: _terminal_carbons(m)[::2]),
    "tetrakis(trimethylsilylmethyl)silane, every second methyl": (TETRA_SILYL, lambda m: _terminal_carbons(m)[::2]),
    "a comb of 60 teeth, every third methyl": (_comb(60), lambda m: _terminal_carbons(m)[1::3]),
}


@pytest.mark.parametrize("how", ["own", "molecule"])
@pytest.mark.parametrize("name", CASES)
def test_atoms_told_apart_by_constraints_have_one_form(name, how):
    smiles, pick = CASES[name]
    rng = random.Random(name + how)
    m = _constrained(smiles, pick, how)
    plain = Molecule.from_smiles(smiles)
    full = m.canonicalize()
    assert full.canonicalize() == full
    assert not m.canonical_eq(plain)
    for lev in LEVELS[:3]:
        assert m.canonical_eq_by(plain, lev), lev
        assert m.canonicalize_by(lev).canonical_eq_by(plain.canonicalize_by(lev), lev), lev
    for _ in range(3):
        other = Molecule.parse(renumber_text(m.render(), rng)[0])
        assert other.canonicalize() == full
        for lev in LEVELS:
            assert other.canonical_eq_by(m, lev), lev


def test_an_atom_constraint_and_the_same_in_the_atom_are_told_apart_from_each_other_only_at_full():
    """The same Degree on the same atoms, once in their own sets and once as molecule constraints: two forms at
    Full (the constraint blocks differ), one below."""
    smiles, pick = CASES["tetra-tert-butylmethane, every second methyl"]
    own, named = _constrained(smiles, pick, "own"), _constrained(smiles, pick, "molecule")
    assert [own.canonical_eq_by(named, lev) for lev in LEVELS] == [True, True, True, False]


def test_five_thousand_constrained_atoms_finish_quickly():
    """Every third of 5,000 atoms constrained, unbonded and as a comb, either way: each a form, well within the
    time one search over their orders would take (which no budget would end soon)."""
    code = """
        import sys; sys.path[:0] = %r
        from test_canonical_constraint_colours import _comb, _constrained, _terminal_carbons
        for how in ("own", "molecule"):
            _constrained(".".join(["C"] * 5000), lambda m: range(0, 5000, 3), how).canonicalize()
            _constrained(_comb(2500), lambda m: _terminal_carbons(m)[1::3], how).canonicalize()
    """ % (sys.path,)
    assert _finishes_within(code, 30)


# ---------------------------------------------------------------- reactions


def _isolated_atoms_reaction(marked):
    """41 unbonded atoms (22 Br, 9 Cl, 4 C, 3 F, 2 I, 1 O), one Cl written "Cl#a" (an aromatic-valence constraint)
    when `marked`, and three deltas adding an O, an N and a bond from lhs atom 1 to the N."""
    atoms = ["Br"] * 22 + ["Cl"] * 8 + ["Cl#a" if marked else "Cl"] + ["C"] * 4 + ["F"] * 3 + ["I"] * 2 + ["O"]
    random.Random(1).shuffle(atoms)
    return ('{:lhs {:atoms [' + " ".join(f'"{a}"' for a in atoms) + ']} :deltas [{:atom {:add "O"}} '
            '{:atom {:add [:n "N"]}} {:bond {:add [1 :n :single]}}]}')


def _reversed_lhs(doc):
    """The same reaction with its lhs atoms in reverse order (the bond delta follows atom 1)."""
    start = doc.index(":atoms [") + len(":atoms [")
    end = doc.index("]}", start)
    atoms = doc[start:end].split(" ")
    rest = doc[end:].replace("[1 :n :single]", f"[{len(atoms) - 2} :n :single]")
    return doc[:start] + " ".join(atoms[::-1]) + rest


@pytest.mark.parametrize("marked", [False, True])
def test_a_reaction_with_one_constrained_atom_among_alike_ones_has_one_form(marked):
    """The constrained chlorine neither slows the search below Full (which reads no constraints) nor at Full (where
    it is apart from the other chlorines from the start): one form at every level under renumbering."""
    rng = random.Random(41)
    r = Reaction.parse(_isolated_atoms_reaction(marked))
    reversed_ = Reaction.parse(_reversed_lhs(_isolated_atoms_reaction(marked)))
    assert r != reversed_
    plain = Reaction.parse(_isolated_atoms_reaction(False))
    span = r.to_reaction_span()
    forms = {lev: r.canonicalize_by(lev) for lev in LEVELS}
    for lev in LEVELS:
        assert r.canonical_eq_by(reversed_, lev) and reversed_.canonical_eq_by(r, lev), lev
        # Below Full the form is one only in what the level reads: where the constrained chlorine stands among
        # the chlorines is left to the numbering.
        assert reversed_.canonicalize_by(lev).canonical_eq_by(forms[lev], lev), lev
        assert r.canonical_eq_by(plain, lev) == (not marked or lev != L.Full), lev
    assert r.canonical_eq(plain) == (not marked)
    for _ in range(3):
        other = type(span).parse(renumber_text(span.render(), rng)[0])
        for lev in LEVELS:
            assert other.canonical_eq_by(span, lev), lev
            assert other.to_reaction().canonicalize_by(lev).canonical_eq_by(forms[lev], lev), lev
        assert other.to_reaction().canonicalize() == forms[L.Full]
    assert reversed_.canonicalize() == forms[L.Full]
