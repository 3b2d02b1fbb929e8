"""Ring budgets as a user meets them: the outcome of a text never depends on what this thread read before, on other
threads, or on the writing of the molecule; hostile texts around isotopes and ring-bond numbers end in a positioned
parse error or an answer, never a crash.

The Hückel union limit (`max_unions`, 10,000 by default) counts each group of fused rings on its own: a fullerene
adduct whose unions fit the limit keeps its system beside a copy of itself or beside C60, whatever the numbering."""

import concurrent.futures
import random
import subprocess
import sys

import pytest
from test_tube_rings import aromatic_smiles as smiles_of
from test_tube_rings import tube

from vesk import ContradictionError, ModelConversionError, Molecule, ParseError, UnderdeterminedError

C60 = ("c12c3c4c5c1c1c6c7c2c2c8c3c3c9c4c4c%10c5c5c1c1c6c6c%11c7c2c2c7c8c3c3c8c9c4c4c9c%10c5"
       "c5c1c1c6c6c%11c2c2c7c3c3c8c4c4c9c5c1c1c6c2c3c41")
# C60 with a methyl and a hydrogen added across one bond: one 58-atom system of 58 electrons.
ADDUCT = ("CC12c3c4c5c6c7c8c(c9c%10c1c1c%11c3c3c%12c4c4c6c6c7c7c%13c8c9c8c9c%10c1c1c%10c%11c3c3c%11c%12c4c4c6c6c7"
          "c7c%13c8c8c9c1c1c%10c3c3c%11c4c6c4c7c8c1c34)C52")
# Two writings of one molecule: two C60 cages joined through an added bond, each with a hydrogen beside it.
DIMER_WRITINGS = (
    "c12c3c4c5c6c7c8c9c%10c%11c%12c%13c%14c%15c%16c%17c%18c%19c%15c%15c%14c%14c%12c%12c%20c(c2c2c%21c%22c(c%15c%15c%19C%19C%18(C%18%23c%24c%25c%26c%27c%28c%29c%30c%31c%28c%25C%18c%18c%25c%28c(c%18%31)c%18c%31c%32c%33c%34c%35c%36c(c%29c%35c%32c%18%30)c%27c%18c%26c%26c%27c%29c%18c%36c%18c%29c%29c%30c%32c%35c%29c(c%33c%29c%35c(c%28c%29%31)c%28c%32c(c(c%26%24)c%30%27)c%23c%28%25)c%34%18)c%18c(c7c7c%18c%18c%19c(c%22%15)c(c%211)c%18c3c75)c%17c8c%16c%10%13)c%14c%122)c4c(c%11%20)c96",
    "c12c3c4c5C6(C78C9c%10c%11c%12c%13c9c9c%14c%15c%13c%13c%16c%17c%18c%19c%20c%21c%22c%23c%24c%25c(c%17c%20%23)c%16c%15c%15c%14c%14c(c89)c8c9c%14c(c%24c%14c9c9c%16c%17c(c7c8%16)c%10c7c%11c(c%18c%13%12)c%19c8c7c%17c(c8%21)c9c%22%14)c%25%15)C7c8c9c%10c%11c%12c%13c%14c%15c%16c%12c(c2c2c%12c1c1c%17c%18c%19c%20c%21c%22c%23c%20c%20c%24c(c%14c%14c%13c%10c8c8c%14c%24c%23c8c7c%22c6c(c14)c%17%21)c1c%20c%19c(c(c1%15)c%162)c%18%12)c%11c3c59",
)


def outcome(text):
    try:
        m = Molecule.from_smiles(text)
    except Exception as e:  # noqa: BLE001 - the outcome is compared
        return type(e).__name__
    return sorted(len(s.atom_ids) for s in m.aromatic_systems), m.render()


def fresh_outcomes(texts):
    """Each text's outcome in a process of its own."""
    code = ("import sys; sys.path.insert(0, sys.argv[1]); import test_trial_ring_budgets_as_a_user as t; "
            "print(repr(t.outcome(sys.stdin.read())))")
    here = __file__.rsplit("/", 1)[0]
    out = []
    for text in texts:
        r = subprocess.run([sys.executable, "-c", code, here], input=text, capture_output=True, text=True, check=True)
        out.append(eval(r.stdout))  # noqa: S307 - our own repr
    return out


LONG = tube(5, 100)  # past the ring budget
AROMATIC = lambda i: "c"  # noqa: E731


def variants():
    """The long tube, texts of its graph with other atoms, and other graphs of its atom and bond counts."""
    count, bonds = LONG
    other_count, other_bonds = tube(10, 50)
    return [
        smiles_of(count, bonds, AROMATIC),
        smiles_of(count, bonds, lambda i: "n" if i in (0, 5) else "c"),
        smiles_of(count, bonds, lambda i: "[nH+]" if i == 10 else "c"),
        smiles_of(count, bonds, lambda i: "[13cH]" if i == 3 else "c"),
        smiles_of(count, bonds, lambda i: "C"),
        smiles_of(count, [(count - 1 - a, count - 1 - b) for a, b in bonds], AROMATIC),  # numbered backwards
        smiles_of(other_count, other_bonds, AROMATIC),
        smiles_of(*tube(5, 3), AROMATIC),
    ]


@pytest.fixture(scope="module")
def variant_outcomes():
    texts = variants()
    return texts, fresh_outcomes(texts)


def test_tube_graph_read_after_the_tube_gets_what_a_fresh_process_gets(variant_outcomes):
    texts, fresh = variant_outcomes
    assert (fresh[0], fresh[4][0], fresh[7][0]) == ("UnderdeterminedError", [], [60])
    rng = random.Random(11)
    for _ in range(2):
        order = list(range(len(texts)))
        rng.shuffle(order)
        for k in [0] + order:
            assert outcome(texts[k]) == fresh[k], k


def test_threads_reading_tubes_get_what_a_fresh_process_gets(variant_outcomes):
    texts, fresh = variant_outcomes
    picks = [random.Random(k).randrange(len(texts)) for k in range(40)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        got = list(pool.map(lambda k: outcome(texts[k]), picks))
    assert got == [fresh[k] for k in picks]


@pytest.mark.parametrize("text, systems", [(ADDUCT + "." + ADDUCT, [58, 58]), (C60 + "." + ADDUCT, [58, 60])])
def test_union_limit_each_copy_of_a_fullerene_adduct_gets_its_system(text, systems):
    assert outcome(ADDUCT)[0] == [58]
    assert outcome(text)[0] == systems


def test_union_limit_two_writings_of_a_fullerene_dimer_agree():
    first, second = (Molecule.from_smiles(t) for t in DIMER_WRITINGS)
    assert first.canonicalize() == second.canonicalize()


# ---------------------------------------------------------------- hostile texts

BASES = ["[13CH4]", "[2H]OC", "[4294967295C]", "[18OH2]", "C1CC1", "C%99CC%99", "C%10CC%10", "c1ccccc1",
         "[13cH]1ccccc1", "C1CC2CC1CC2", "C%(123)CC%(123)", "[235U]", "[0C]", "C1.C1", "C12CC1C2", "C=1CC1",
         "C/1=C/CC1", "[13C@H](F)(Cl)Br", "O=C1CC%99CCC1%99"]
ALPHABET = "0123456789%()[]=#-/\\:.@+HCcNnO*$~ \x00\xff"


def mutate(rng, text):
    chars = list(text)
    for _ in range(rng.randint(1, 4)):
        i = rng.randrange(len(chars) + 1)
        op = rng.randrange(4)
        if op == 0 and chars:
            chars[min(i, len(chars) - 1)] = rng.choice(ALPHABET)
        elif op == 1:
            chars.insert(i, rng.choice(ALPHABET))
        elif op == 2 and chars:
            del chars[min(i, len(chars) - 1)]
        else:
            chars[i:i] = [rng.choice("0123456789") for _ in range(rng.randint(1, 25))]
    return "".join(chars)


@pytest.mark.parametrize("text, position", [
    ("[4294967296C]", 10),
    ("[99999999999999999999999C]", 10),
    ("[-1C]", 1),
    ("C%1", 1),
    ("C1CC", 1),
    ("C1CC%(1)", 4),
])
def test_isotopes_and_ring_numbers_past_their_range_are_refused_at_their_position(text, position):
    with pytest.raises(ParseError, match=f"at position {position}$"):
        Molecule.from_smiles(text)


def test_texts_near_isotopes_and_ring_numbers_end_in_an_answer_or_a_named_error():
    rng = random.Random(18)
    for _ in range(3000):
        text = mutate(rng, rng.choice(BASES))
        try:
            Molecule.from_smiles(text)
        except ParseError as e:
            assert "at position " in str(e) or str(e) == "Leading whitespace", text
        except (ContradictionError, ModelConversionError, UnderdeterminedError):
            pass
