"""Counted Morgan fingerprints from Python against RDKit's Morgan generator
(GetMorganGenerator(radius=r).GetSparseCountFingerprint) on a sample of the
shared molecule sets, radius 1 to 3.

Every molecule whose {identifier: count} maps differ must fall in one of the
known classes, in this order:

  reading     the two toolkits read the text differently (a failure on one
              side, other hydrogen counts or charges, an atom aromatic here
              only, or a bond between aromatic atoms aromatic on one side);
  explicit-h  explicit [H] atoms (kept by both readers);
  empty-env   one extra identifier of count 1 where the molecule has bond-free
              atoms: the shared empty environment, which RDKit does not emit;
  big-ring    atoms whose only rings exceed 22 atoms;
  triple      a triple bond at an aromatic atom (RDKit's bond invariant there);
  kekule      rings written in Kekulé form, which are not aromatised here:
              RDKit's fingerprint of the text read without aromatisation
              equals ours (up to the empty environment); kekule-reading when
              even that reading differs;
  tie         at radius 3, one identifier of count 1 on each side in place of
              the other (equal environments of one round).
Anything else fails the test with the molecules named.
"""

import collections
import re

import pytest

from vesk._native import HashedFingerprintConfig, Molecule

Chem = pytest.importorskip("rdkit.Chem")
from rdkit import RDLogger  # noqa: E402
from rdkit.Chem import rdFingerprintGenerator  # noqa: E402

SAMPLE = 1000
FILES = ["znp50k.smi", "chembl20_chiral.smi", "canon_long.smi"]
AROMATIC = re.compile(r"\{:atoms \[([0-9 ]*)\]")
BOND = re.compile(r"\[(\d+) (\d+) \"")


def literal(form):
    """The integer of a NumForm.Lit."""
    return int(repr(form)[len("NumForm.Lit("):-1])


def vesk_reading(m):
    """Per atom: (aromatic, hydrogen count, charge); and the aromatic bonds
    (both atoms in one aromatic system) as atom pairs."""
    text = m.render()
    head, rest = text.split(":atoms [\"", 1)
    systems = [{int(i) for i in block.split()} for block in AROMATIC.findall(head)]
    aromatic = set().union(*systems)
    atoms = [(i in aromatic, literal(a.implicit_hydrogens), literal(a.charge)) for i, a in enumerate(m.atoms)]
    bonds = {frozenset((int(a), int(b))) for a, b in BOND.findall(rest.split(":bonds [", 1)[-1])
             if any(int(a) in s and int(b) in s for s in systems)}
    return atoms, bonds


def rdkit_reading(rd):
    atoms = [(a.GetIsAromatic(), a.GetTotalNumHs(), a.GetFormalCharge()) for a in rd.GetAtoms()]
    bonds = {frozenset((b.GetBeginAtomIdx(), b.GetEndAtomIdx())) for b in rd.GetBonds() if b.GetIsAromatic()}
    return atoms, bonds


def written_aromatic(smiles):
    """Per atom: written as an aromatic (lower-case) atom."""
    m = Chem.MolFromSmiles(smiles, sanitize=False)
    return None if m is None else [a.GetIsAromatic() for a in m.GetAtoms()]


def kekule_counts(smiles, gen):
    m = Chem.MolFromSmiles(smiles, sanitize=False)
    if m is None:
        return None
    flags = Chem.SanitizeFlags.SANITIZE_ALL ^ Chem.SanitizeFlags.SANITIZE_SETAROMATICITY
    flags ^= Chem.SanitizeFlags.SANITIZE_KEKULIZE
    try:
        Chem.SanitizeMol(m, flags)
    except Exception:
        return None
    return gen.GetSparseCountFingerprint(m).GetNonzeroElements()


def one_extra_empty_environment(ours, theirs, rd):
    extra = {k: n for k, n in ours.items() if theirs.get(k, 0) != n}
    return (len(extra) == 1 and list(extra.values()) == [1] and next(iter(extra)) not in theirs
            and all(k in ours for k in theirs) and any(a.GetDegree() == 0 for a in rd.GetAtoms()))


def classify(smiles, m, rd, ours, theirs, gen, radius):
    if m is None or rd is None:
        return "reading"
    (here, here_bonds), (there, there_bonds) = vesk_reading(m), rdkit_reading(rd)
    written = written_aromatic(smiles)
    if len(here) != len(there) or written is None or len(written) != len(here):
        return "reading"
    if any(a[1:] != b[1:] or (a[0] and not b[0]) or (w and not a[0]) for a, b, w in zip(here, there, written)):
        return "reading"
    # Aromatic only for RDKit: rings written in Kekulé form, not aromatised here.
    kekule_atoms = any(b[0] and not a[0] for a, b in zip(here, there))
    # A bond between atoms aromatic on both sides that only one side calls aromatic.
    if any(all(here[i][0] for i in pair) for pair in here_bonds ^ there_bonds):
        return "reading"
    if any(a.GetAtomicNum() == 1 for a in rd.GetAtoms()):
        return "explicit-h"
    if one_extra_empty_environment(ours, theirs, rd):
        return "empty-env"
    ri = rd.GetRingInfo()
    if any(ri.NumAtomRings(a.GetIdx()) and not any(ri.IsAtomInRingOfSize(a.GetIdx(), k) for k in range(3, 23))
           for a in rd.GetAtoms()):
        return "big-ring"
    if any(b.GetBondType() == Chem.BondType.TRIPLE and (b.GetBeginAtom().GetIsAromatic() or b.GetEndAtom().GetIsAromatic())
           for b in rd.GetBonds()):
        return "triple"
    if kekule_atoms:
        kekule = kekule_counts(smiles, gen)
        if kekule is not None and (kekule == ours or one_extra_empty_environment(ours, kekule, rd)):
            return "kekule"
        # RDKit's reading without aromatisation still differs (its valence
        # model on the Kekulé text): a reading difference of the same origin.
        return "kekule-reading"
    only_ours = [n for k, n in ours.items() if k not in theirs]
    only_theirs = [n for k, n in theirs.items() if k not in ours]
    if (radius >= 3 and only_ours == [1] and only_theirs == [1]
            and all(ours[k] == theirs[k] for k in ours if k in theirs)):
        return "tie"
    return "other"


@pytest.mark.parametrize("name", FILES)
def test_counted_morgan_agrees_with_rdkit(shared_data, name):
    RDLogger.DisableLog("rdApp.*")
    params = Chem.SmilesParserParams()
    params.removeHs = False
    lines = []
    with open(shared_data(f"molecules/{name}")) as f:
        for line in f:
            if line.strip():
                lines.append(line.split()[0])
            if len(lines) == SAMPLE:
                break
    molecules = []
    for smiles in lines:
        try:
            m = Molecule.from_smiles(smiles)
        except Exception:
            m = None
        molecules.append((smiles, m, Chem.MolFromSmiles(smiles, params)))
    classes = collections.Counter()
    others = []
    for radius in (1, 2, 3):
        gen = rdFingerprintGenerator.GetMorganGenerator(radius=radius)
        config = HashedFingerprintConfig.Morgan(radius=radius)
        for smiles, m, rd in molecules:
            ours = dict(m.counted_hashed_fingerprint(config=config).entries) if m is not None else None
            theirs = gen.GetSparseCountFingerprint(rd).GetNonzeroElements() if rd is not None else None
            if ours is not None and ours == theirs:
                classes[radius, "equal"] += 1
                continue
            cls = classify(smiles, m, rd, ours, theirs, gen, radius)
            classes[radius, cls] += 1
            if cls == "other":
                others.append((radius, smiles))
    print(name, sorted(classes.items()))
    assert not others, others
    # Most of every sample agrees exactly or differs by design (Kekulé rings, salts).
    for radius in (1, 2, 3):
        assert classes[radius, "equal"] + classes[radius, "kekule"] + classes[radius, "empty-env"] >= 0.9 * len(lines)
