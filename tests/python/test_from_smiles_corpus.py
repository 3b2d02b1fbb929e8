"""Molecule.from_smiles against native ingest on a whole corpus: for every
line, the same outcome (the exception class and message, or a determined
molecule) and the same molecule (its EDN text)."""

import pytest

from vesk._native import Molecule

native_testing = pytest.importorskip("_vesk_native_testing")


def from_smiles_outcome(line):
    try:
        m = Molecule.from_smiles(line)
    except Exception as e:  # every failure of from_smiles is an outcome here
        return type(e).__name__, str(e), ""
    return "", "", str(m)


def test_from_smiles_matches_native_ingest(shared_data):
    lines = shared_data("molecules/znp50k.smi").read_text(encoding="utf-8").splitlines()
    native = native_testing.ingest_smiles_outcomes(lines)
    assert len(native) == len(lines)
    mismatches = []
    for line, expected in zip(lines, native):
        got = from_smiles_outcome(line)
        if got != tuple(expected):
            mismatches.append((line, got[:2], tuple(expected)[:2]))
    assert not mismatches, f"{len(mismatches)} lines differ, first: {mismatches[:3]}"

