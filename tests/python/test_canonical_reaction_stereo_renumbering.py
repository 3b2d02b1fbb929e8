"""Canonical forms of the USPTO sample's reactions that carry written stereo, every one of them, under renumbering:
the span's text with every family shuffled (changed stereo entities included), and each side written again by
RDKit in random atom and component order. Every level gives one form; whether a stereo entity reads as kept or
changed does not depend on the numbering."""

import random

import pytest

import test_canonical_user as user
from vesk import CanonicalizeLevel, Reaction, ReactionSpan

L = CanonicalizeLevel
LEVELS = [L.Topology, L.Constitution, L.Structure, L.Full]


def _without_agents(text):
    first = text.index(">")
    second = text.index(">", first + 1)
    return text[: first + 1] + text[second:]


def stereo_reactions(path):
    out = []
    with open(path) as f:
        for line in f:
            ident, text = line.rstrip("\n").split("\t", 1)
            text = _without_agents(text)
            if not any(c in text for c in "@/\\"):
                continue
            try:
                out.append((ident, text, Reaction.from_reaction_smiles(text)))
            except Exception:  # noqa: BLE001 - classes naming several atoms on one side are refused on purpose
                pass
    return out


def test_changed_stereo_entities_are_renumbered_too():
    """The helper renumbers a span whose stereo bond changes from Z to E: its site and ligands follow the atoms."""
    r = Reaction.from_reaction_smiles("[CH3:1]/[CH:2]=[CH:3]\\[CH3:4]>>[CH3:1]/[CH:2]=[CH:3]/[CH3:4]")
    span = r.to_reaction_span()
    assert ":modify {" in span.render()
    other = ReactionSpan.parse(user.renumber_text(span.render(), random.Random(1))[0])
    assert other.canonicalize() == span.canonicalize()
    same = Reaction.from_reaction_smiles("[CH3:1]/[CH:2]=[CH:3]/[CH3:4]>>[CH3:1]/[CH:2]=[CH:3]/[CH3:4]")
    assert not r.canonical_eq(same)
    assert r.canonical_eq_by(same, L.Constitution)


def test_every_stereo_reaction_has_one_form_under_renumbering(shared_data):
    rng = random.Random(2027)
    reactions = stereo_reactions(shared_data("molecules/uspto1000.rsmi"))
    assert len(reactions) > 60
    changed = 0
    for ident, _, r in reactions:
        span = r.to_reaction_span()
        text = span.render()
        changed += ":modify {" in text and ":stereo" in text
        full = span.canonicalize()
        assert full.canonicalize() == full, ident
        canonical_reaction = r.canonicalize()
        forms = {lev: span.canonicalize_by(lev) for lev in LEVELS}
        for _ in range(2):
            other = ReactionSpan.parse(user.renumber_text(text, rng)[0])
            assert other.canonicalize() == full, ident
            assert other.to_reaction().canonicalize() == canonical_reaction, ident
            for lev in LEVELS:
                assert span.canonical_eq_by(other, lev) and other.canonical_eq_by(span, lev), (ident, lev)
                assert other.canonicalize_by(lev).canonical_eq_by(forms[lev], lev), (ident, lev)
    assert changed >= 5


def test_rdkit_writings_of_each_side_give_one_form(shared_data):
    """Each side's components written again by RDKit (as read, every atom in brackets, atom maps kept) in random
    atom order, the components shuffled: the reaction read back has the form of the reaction as written."""
    Chem = pytest.importorskip("rdkit.Chem")
    from rdkit import RDLogger

    RDLogger.DisableLog("rdApp.*")
    rng = random.Random(11)

    def rewrite(side):
        parts = []
        for part in side.split("."):
            m = Chem.MolFromSmiles(part, sanitize=False)
            m.UpdatePropertyCache(strict=False)
            parts.append(Chem.MolToSmiles(m, doRandom=True, canonical=False, allHsExplicit=True))
        rng.shuffle(parts)
        return ".".join(parts)

    for ident, text, r in stereo_reactions(shared_data("molecules/uspto1000.rsmi")):
        lhs, rhs = text.split(">>")
        written = rewrite(lhs) + ">>" + rewrite(rhs)
        other = Reaction.from_reaction_smiles(written)
        assert other.canonicalize() == r.canonicalize(), (ident, written)
        assert all(r.canonical_eq_by(other, lev) for lev in LEVELS), (ident, written)
