"""The choice of charges against oracles, on a random sample of the shared sets and of generated salts each run.

Each sampled molecule is drawn as a skeleton (elements and bonds, charges and hydrogens open), its aromatic bonds
written "1#a" and again Kekulé, and read under atom typing with MostSaturated and under the SMILES valence:

- every atom at a random place gives the same answer (the same molecule, or the same atoms open);
- salts of anions beside metal ates: the molecule's own charges and hydrogens written on every atom are a completion
  of the skeleton, and the skeleton's answer never ranks after it; every Determined answer is a molecule (RDKit
  sanitizes or kekulizes it); two and three copies, every atom at a random place, read as one copy reads.

bench/resolution_order.py runs these checks and the others of the order (the molecule's own reading and a held value
over the shared sets, where rows still fail) over every molecule. The sample is drawn afresh each day;
VESK_ORDER_SEED=N replays one, and a failure names its seed.
"""

import datetime
import os
import pathlib
import random
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
if str(ROOT / "bench") not in sys.path:
    sys.path.insert(0, str(ROOT / "bench"))

pytest.importorskip("rdkit.RDLogger").DisableLog("rdApp.*")
import resolution_order as order  # noqa: E402

SEED = int(os.environ.get("VESK_ORDER_SEED") or datetime.date.today().strftime("%Y%m%d"))
MODELS = ["typing-ms", "smiles"]
PER_SET = [("chembl20_chiral", 12), ("znp50k", 12), ("chembl_rings", 12), ("past_problems", 4)]
MIXTURES = 6

_cache = {}


def sampled_rows(shared_data):
    """The checks of the day's sample: each molecule, drawing and model."""
    if "sample" not in _cache:
        rng = random.Random(SEED)
        texts = []
        for name, count in PER_SET:
            with open(shared_data(f"molecules/{name}.smi")) as f:
                lines = [line.split()[0] for line in f if line.strip()]
            texts += rng.sample(lines, min(count, len(lines)))
        _cache["sample"] = [order.check(text, drawing, model, SEED)
                            for text in texts for drawing in order.DRAWINGS for model in MODELS]
    return _cache["sample"]


def mixture_rows():
    if "mixtures" not in _cache:
        texts = random.Random(SEED).sample(order.mixtures(), MIXTURES)
        _cache["mixtures"] = [order.check(text, drawing, model, SEED, copies=order.COPIES)
                              for text in texts for drawing in order.DRAWINGS for model in MODELS]
    return _cache["mixtures"]


def explain(rows, kind):
    return f"VESK_ORDER_SEED={SEED}:\n" + "\n".join("  " + order.show(r, kind) for r in rows)


def changed(verdict):
    return verdict not in (None, "ok")


def test_the_sample_reads_alike_in_every_numbering(shared_data):
    rows = [r for r in sampled_rows(shared_data) if "skip" not in r]
    errors = [r for r in rows if "error" in r]
    assert not errors, explain(errors, "error")
    bad = [r for r in rows if changed(r.get("c"))]
    assert not bad, explain(bad, "c")


def test_a_salt_beside_a_metal_ate_reads_first_in_the_order_and_as_a_molecule():
    rows = mixture_rows()
    errors = [r for r in rows if "error" in r]
    assert not errors, explain(errors, "error")
    for check, bad in (("a", lambda v: v in ("after", "tie")), ("c", changed), ("e", changed)):
        failing = [r for r in rows if bad(r.get(check))]
        assert not failing, explain(failing, "a:after" if check == "a" else check)


def test_copies_of_a_salt_beside_a_metal_ate_read_as_one_copy():
    rows = mixture_rows()
    bad = [r for r in rows if r.get("d") is not None and any(c["verdict"] != "ok" for c in r["d"].values())]
    assert not bad, explain(bad, "d")
