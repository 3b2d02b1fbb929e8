"""Atom typing on salts of the d- and f-block metals written with their charges, in every common oxidation state the
registry's table lists, and on complexes held by dative bonds: each skeleton (elements, bonds and dative bonds, with
charges, or charges and hydrogens, written) read under atom typing against its ionic text, atom by atom, in several
numberings."""

import importlib.util
import pathlib
import random
import sys

import pytest

from vesk import (
    AtomTypeRegistry,
    ChemistryModel,
    Molecule,
    Solution,
    SmilesIoConfig,
    ValenceModel,
    ValenceTieBreak,
)

D = ChemistryModel.default()
MOST_SATURATED = ChemistryModel(connectivity=D.connectivity, aromaticity=D.aromaticity, stereo=D.stereo,
                                valence=ValenceModel(candidates=D.valence.candidates,
                                                     tie_break=ValenceTieBreak.MostSaturated))
LENIENT = SmilesIoConfig.lenient()  # reads the dative arrows of the ionic texts
ROOT = pathlib.Path(__file__).resolve().parents[2]
if str(ROOT / "bench") not in sys.path:
    sys.path.insert(0, str(ROOT / "bench"))
import dative_structures as ds  # noqa: E402


def generator():
    spec = importlib.util.spec_from_file_location("gen_atom_types", ROOT / "tools" / "gen_atom_types.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


COMMON_OXIDATION_STATES = generator().COMMON_OXIDATION_STATES
F_BLOCK = generator().F_BLOCK


def charge_tag(q):
    return "#c0" if q == 0 else "#c" + ("+" if q > 0 else "-") + (str(abs(q)) if abs(q) > 1 else "")


class Skeleton:
    """A molecule's elements, bonds (`"1#a"` inside an aromatic system) and dative bonds, each atom written with its
    charge (unless `charges` is false) and, if asked, its hydrogens; renumbered at will."""

    def __init__(self, ionic, hydrogens, extra_datives=(), charges=True):
        systems = {}
        for k, s in enumerate(ionic.aromatic_systems):
            systems.update((i, k) for i in s.atom_ids)
        self.atoms = []
        for a in ionic.atoms:
            text = a.element.as_lit().symbol + (charge_tag(a.charge.as_lit()) if charges else "")
            if hydrogens:
                text += f"#h{a.implicit_hydrogens.as_lit()}"
            self.atoms.append(text)
        self.bonds = []
        for b in ionic.bonds:
            i, j = b.atom_ids
            aromatic = i in systems and systems.get(j) == systems[i]
            self.bonds.append((i, j, "1#a" if aromatic else str(b.order.as_lit())))
        self.datives = [(list(d.donors), d.acceptor) for d in ionic.dative_bonds]
        self.datives += [([donor], acceptor) for donor, acceptor in extra_datives]

    def document(self, order):
        """The document with the atom at position k being the atom order[k]."""
        new = {old: k for k, old in enumerate(order)}
        atoms = " ".join(f'"{self.atoms[old]}"' for old in order)
        bonds = " ".join(f'[{new[i]} {new[j]} "{o}"]' for i, j, o in self.bonds)
        datives = " ".join("{:acceptor %d :attrs :single :donors [%s]}"
                           % (new[a], " ".join(str(new[d]) for d in donors)) for donors, a in self.datives)
        return f"{{:atoms [{atoms}] :bonds [{bonds}] :dative-bonds [{datives}]}}"

    def numberings(self, seed, count=4):
        """The written numbering, then random ones."""
        rng = random.Random(seed)
        out = [list(range(len(self.atoms)))]
        while len(out) < count:
            order = list(range(len(self.atoms)))
            rng.shuffle(order)
            out.append(order)
        return out


def reading(a):
    return a.charge.as_lit(), a.implicit_hydrogens.as_lit(), a.unpaired_electrons.as_lit().count


def resolve_in_numberings(skeleton, model, seed):
    """(order, solution) per numbering; the bonds keep their order, their ends renumbered."""
    for order in skeleton.numberings(seed):
        yield order, Molecule.parse(skeleton.document(order)).resolve(chemistry_model=model)


def assert_reads_as(solution, order, expected, text):
    assert isinstance(solution, Solution.Determined), (text, solution)
    got = [reading(a) for a in solution.molecule.atoms]
    assert got == [expected[old] for old in order], text


def assert_open_only_as(solution, order, expected, open_fields, text):
    """Underdetermined where it may be: every atom left open keeps the ionic text's reading among its candidates,
    and they differ only in `open_fields`."""
    assert isinstance(solution, Solution.Underdetermined), (text, solution)
    report = str(solution.report)
    assert all(f in open_fields for part in report.split("; ") for f in part.split("differing in ")[1].split(", ")), \
        (text, report)
    for atom, candidates in solution.report.unresolved.items():
        assert expected[order[atom]] in [reading(c) for c in candidates], (text, atom)


SPIN = ("lone pairs", "unpaired electrons")

# Salts written with their charges and nothing else (hydrogens open): a metal in a common oxidation state beside
# halides or oxides. MostSaturated reads each as its ionic text (the bare ion's electrons paired, as the SMILES valence
# pairs them); Strict reads it so where the ion has one spin state and leaves only the ion's spin open otherwise.
SALTS = [
    ("RuCl3", "[Ru+3].[Cl-].[Cl-].[Cl-]"),
    ("RuCl2", "[Ru+2].[Cl-].[Cl-]"),
    ("RuO2", "[Ru+4].[O-2].[O-2]"),
    ("OsO4", "[Os+8].[O-2].[O-2].[O-2].[O-2]"),
    ("OsCl3", "[Os+3].[Cl-].[Cl-].[Cl-]"),
    ("K2OsO4", "[K+].[K+].[Os+6].[O-2].[O-2].[O-2].[O-2]"),
    ("IrCl", "[Ir+].[Cl-]"),
    ("IrCl4", "[Ir+4].[Cl-].[Cl-].[Cl-].[Cl-]"),
    ("RhCl", "[Rh+].[Cl-]"),
    ("RhCl3", "[Rh+3].[Cl-].[Cl-].[Cl-]"),
    ("PdCl4", "[Pd+4].[Cl-].[Cl-].[Cl-].[Cl-]"),
    ("PtCl4", "[Pt+4].[Cl-].[Cl-].[Cl-].[Cl-]"),
    ("AuCl3", "[Au+3].[Cl-].[Cl-].[Cl-]"),
    ("AuCl", "[Au+].[Cl-]"),
    ("CoF3", "[Co+3].[F-].[F-].[F-]"),
    ("MnO2", "[Mn+4].[O-2].[O-2]"),
    ("KMnO4 as ions", "[K+].[Mn+7].[O-2].[O-2].[O-2].[O-2]"),
    ("CrCl2", "[Cr+2].[Cl-].[Cl-]"),
    ("VCl2", "[V+2].[Cl-].[Cl-]"),
    ("VOCl2 as ions", "[V+4].[O-2].[Cl-].[Cl-]"),
    ("MoCl4", "[Mo+4].[Cl-].[Cl-].[Cl-].[Cl-]"),
    ("WCl4", "[W+4].[Cl-].[Cl-].[Cl-].[Cl-]"),
    ("NiCl2", "[Ni+2].[Cl-].[Cl-]"),
    ("Hg2Cl2 as ions", "[Hg+].[Hg+].[Cl-].[Cl-]"),
    ("CeCl4", "[Ce+4].[Cl-].[Cl-].[Cl-].[Cl-]"),
    ("EuCl2", "[Eu+2].[Cl-].[Cl-]"),
    ("TbF4", "[Tb+4].[F-].[F-].[F-].[F-]"),
    ("UCl3", "[U+3].[Cl-].[Cl-].[Cl-]"),
    ("UCl5", "[U+5].[Cl-].[Cl-].[Cl-].[Cl-].[Cl-]"),
    ("PuO2", "[Pu+4].[O-2].[O-2]"),
    ("NpF6", "[Np+6].[F-].[F-].[F-].[F-].[F-].[F-]"),
]


@pytest.mark.parametrize("name, text", SALTS, ids=[n for n, _ in SALTS])
def test_salts_written_with_charges_read_as_their_ions(name, text):
    ionic = Molecule.from_smiles(text)
    expected = [reading(a) for a in ionic.atoms]
    skeleton = Skeleton(ionic, hydrogens=False)
    for order, solution in resolve_in_numberings(skeleton, MOST_SATURATED, name):
        assert_reads_as(solution, order, expected, skeleton.document(order))
    for order, solution in resolve_in_numberings(skeleton, D, name):
        if isinstance(solution, Solution.Determined):
            assert_reads_as(solution, order, expected, skeleton.document(order))
        else:
            assert_open_only_as(solution, order, expected, SPIN, skeleton.document(order))


# Ammine complexes of the metals in their usual charges, held by dative bonds, neutral metals under carbonyls and
# phosphines, a metal giving a pair to a metal, and a zinc-pyrazine framework. Written with every charge and every
# hydrogen, both tie-breaks read them as the ionic text (the metal paired, as the SMILES valence pairs it, not in the
# bare neutral atom's high-spin ground state); with the hydrogens open, MostSaturated does, and Strict leaves open only
# the donors' hydrogens (as it leaves a free ammonia's) and nothing of the metal.
COMPLEXES = [(f"{metal}{charge:+d} with {n} ammines", f"[{metal}{charge:+d}]" + "(<-N)" * n, ())
             for metal, charge in [("Zn", 2), ("Cu", 2), ("Co", 3), ("Co", 2), ("Ni", 2), ("Fe", 2), ("Fe", 3), ("Pt", 2)]
             for n in (2, 4, 6)]


def pyrazine_framework(side):
    """A square grid of side x side zinc ions, each neighbouring pair bridged by a pyrazine whose nitrogens give one
    dative bond to each zinc: the ionic text (zinc ions beside free pyrazines) and the dative bonds (donor, acceptor)
    in its atom ids."""
    parts, datives = [], []
    zinc = {}
    for x in range(side):
        for y in range(side):
            zinc[x, y] = len(parts)
            parts.append("[Zn+2]")
    atoms = len(parts)
    for x in range(side):
        for y in range(side):
            for dx, dy in ((1, 0), (0, 1)):
                if x + dx < side and y + dy < side:
                    # c1cnccn1: the nitrogens are atoms 2 and 5 of the ring.
                    parts.append("c1cnccn1")
                    datives += [(atoms + 2, zinc[x, y]), (atoms + 5, zinc[x + dx, y + dy])]
                    atoms += 6
    return ".".join(parts), tuple(datives)


CARBONYL = "(<-[C-]#[O+])"
COMPLEXES += [(f"{metal}(CO){n}", f"[{metal}]" + CARBONYL * n, ())
              for metal, n in [("Ni", 4), ("Fe", 5), ("Cr", 6), ("Mo", 6), ("W", 6), ("V", 6)]]
COMPLEXES += [("Pt(PH3)4", "[Pt](<-P)(<-P)(<-P)<-P", ()), ("Ni(PH3)4", "[Ni](<-P)(<-P)(<-P)<-P", ()),
              ("Fe to Fe", "[Fe]<-[Fe]", ()), ("U(0) with 2 waters", "[U](<-O)<-O", ())]
COMPLEXES += [("zinc-pyrazine framework 2x2",) + pyrazine_framework(2),
              ("zinc-pyrazine framework 3x3",) + pyrazine_framework(3)]


@pytest.mark.parametrize("name, text, datives", COMPLEXES, ids=[n for n, _, _ in COMPLEXES])
def test_dative_complexes_read_as_their_ionic_text(name, text, datives):
    ionic = Molecule.from_smiles(text, io_config=LENIENT)
    expected = [reading(a) for a in ionic.atoms]
    written = Skeleton(ionic, hydrogens=True, extra_datives=datives)
    for model in (D, MOST_SATURATED):
        for order, solution in resolve_in_numberings(written, model, name):
            assert_reads_as(solution, order, expected, written.document(order))
    skeleton = Skeleton(ionic, hydrogens=False, extra_datives=datives)
    for order, solution in resolve_in_numberings(skeleton, MOST_SATURATED, name):
        assert_reads_as(solution, order, expected, skeleton.document(order))
    donors = {d for d, _ in datives} | {d for b in ionic.dative_bonds for d in b.donors}
    for order, solution in resolve_in_numberings(skeleton, D, name):
        if isinstance(solution, Solution.Determined):
            assert_reads_as(solution, order, expected, skeleton.document(order))
            continue
        assert_open_only_as(solution, order, expected, ("implicit hydrogens",) + SPIN, skeleton.document(order))
        assert {order[atom] for atom, _ in solution.report.unresolved.items()} <= donors, skeleton.document(order)


# Larger structures held by dative bonds (bench/dative_structures.py): the Keggin anion [PW12O40]3-, whose central
# phosphate's oxygens each give pairs to three tungstens, two copies of its ammonium salt, and a MOF-5-like framework of
# two Zn4O nodes. Written with charges, hydrogens open: MostSaturated reads each as written; Strict too, or leaves open
# only atoms without dative bonds (the framework's ring carbons, whose hydrogens a Kekule ring leaves open).
FRAMEWORKS = [
    ("Keggin anion", lambda: Molecule.from_smiles(ds.write_smiles(ds.keggin_anion()), io_config=LENIENT)),
    ("Keggin salt x2", lambda: Molecule.from_smiles(ds.write_smiles(ds.keggin_salt(2)), io_config=LENIENT)),
    ("MOF-5 framework 1x1x2", lambda: Molecule.parse(ds.mof_framework_document(1, 1, 2))),
]


@pytest.mark.parametrize("name, build", FRAMEWORKS, ids=[n for n, _ in FRAMEWORKS])
def test_dative_frameworks_read_as_written(name, build):
    ionic = build()
    expected = [reading(a) for a in ionic.atoms]
    skeleton = Skeleton(ionic, hydrogens=False)
    for order, solution in resolve_in_numberings(skeleton, MOST_SATURATED, name):
        assert_reads_as(solution, order, expected, skeleton.document(order))
    dative = {d for b in ionic.dative_bonds for d in b.donors} | {b.acceptor for b in ionic.dative_bonds}
    for order, solution in resolve_in_numberings(skeleton, D, name):
        if isinstance(solution, Solution.Determined):
            assert_reads_as(solution, order, expected, skeleton.document(order))
            continue
        assert_open_only_as(solution, order, expected, ("implicit hydrogens",) + SPIN, skeleton.document(order))
        assert not {order[atom] for atom, _ in solution.report.unresolved.items()} & dative, name


def test_the_issue_rows_read():
    """The tetraammine zinc ion with the metal's charge written, its nitrogens neutral with hydrogens open, then
    written; and ruthenium(III) chloride written as ions."""
    dat = " ".join("{:acceptor 0 :attrs :single :donors [%d]}" % i for i in range(1, 5))
    zinc = Molecule.from_smiles("[Zn+2](<-N)(<-N)(<-N)<-N", io_config=LENIENT)
    for atoms, models in [('"Zn#c+2" "N#c0" "N#c0" "N#c0" "N#c0"', [MOST_SATURATED]),
                          ('"Zn#c+2#h0" "N#h3" "N#h3" "N#h3" "N#h3"', [D, MOST_SATURATED])]:
        for model in models:
            solution = Molecule.parse("{:atoms [%s] :bonds [] :dative-bonds [%s]}" % (atoms, dat)).resolve(
                chemistry_model=model)
            assert isinstance(solution, Solution.Determined), (atoms, solution)
            assert solution.molecule.canonical_eq(zinc), atoms
    ru = Molecule.parse('{:atoms ["Ru#c+3" "Cl#c-" "Cl#c-" "Cl#c-"]}').resolve(chemistry_model=MOST_SATURATED)
    assert ru.molecule.canonical_eq(Molecule.from_smiles("[Ru+3].[Cl-].[Cl-].[Cl-]"))


# A donated pair is one of the donor's lone pairs: an atom with none to give has no type, and the refusal names it.
@pytest.mark.parametrize("doc, atom, element, charge", [
    # An ammonium nitrogen (four hydrogens, no lone pair) giving a pair to zinc.
    ('{:atoms ["Zn#c+2" "N#c+#h4"] :bonds [] :dative-bonds [{:acceptor 0 :attrs :single :donors [1]}]}',
     1, "N", "Some(1)"),
    # N-methylpyrrole's nitrogen, whose pair belongs to its ring, giving it to zinc.
    ('{:atoms ["Zn#c+2" "N" "C" "C" "C" "C" "C"] :bonds [[1 2 "1#a"] [2 3 "1#a"] [3 4 "1#a"] [4 5 "1#a"] [5 1 "1#a"]'
     ' [1 6 "1"]] :dative-bonds [{:acceptor 0 :attrs :single :donors [1]}]}', 1, "N", "None"),
    # Methane's carbon, with no lone pair, giving one.
    ('{:atoms ["B" "C#c0#h4"] :bonds [] :dative-bonds [{:acceptor 0 :attrs :single :donors [1]}]}',
     1, "C", "Some(0)"),
])
def test_a_donor_without_a_lone_pair_is_refused(doc, atom, element, charge):
    for model in (D, MOST_SATURATED):
        solution = Molecule.parse(doc).resolve(chemistry_model=model)
        assert isinstance(solution, Solution.Contradictory), solution
        assert str(solution.contradiction) == \
            f"no atom-typing match for AtomId({atom}) (element {element}, charge {charge})"


# Main-group acceptors and donors with their hydrogens open read as the SMILES valence reads their texts: borane
# beside ammonia, trimethylamine and a phosphine; AlCl3 beside a chloride; the tetrafluoroborate and SiF6 dianion
# with their fluorides given as pairs.
@pytest.mark.parametrize("text", [
    "N->B", "CN(C)(C)->B", "CP(C)(C)->B", "Cl[Al](Cl)(Cl)<-[Cl-]", "F[B](F)(F)<-[F-]",
    "F[Si](F)(F)(F)(<-[F-])<-[F-]",
])
def test_main_group_dative_pairs_read_as_the_smiles_valence(text):
    ionic = Molecule.from_smiles(text, io_config=LENIENT)
    expected = [reading(a) for a in ionic.atoms]
    skeleton = Skeleton(ionic, hydrogens=False)
    for order, solution in resolve_in_numberings(skeleton, MOST_SATURATED, text):
        assert_reads_as(solution, order, expected, skeleton.document(order))


def written(symbol, q):
    """A bracket atom with its charge."""
    return f"[{symbol}{'' if q == 0 else ('+' if q > 0 else '-') + (str(abs(q)) if abs(q) > 1 else '')}]"


def listed_state_texts(symbol, q):
    """The ion of a listed state bare, as its chloride, as its oxide, and as its chloro ates [MCl4] and [MCl6] written
    with separated charges (the metal in charge q - 4 or q - 6, its chlorines neutral) beside caesium ions, or beside
    chlorides where the ate is a cation."""
    ion = written(symbol, q)
    metals, oxides = (1, q // 2) if q % 2 == 0 else (2, q)
    texts = [ion, ".".join([ion] + ["[Cl-]"] * q), ".".join([ion] * metals + ["[O-2]"] * oxides)]
    for ligands in (4, 6):
        ate = "Cl" + written(symbol, q - ligands) + "(Cl)" * (ligands - 2) + "Cl"
        counter = ["[Cs+]"] * (ligands - q) if q < ligands else ["[Cl-]"] * (q - ligands)
        texts.append(".".join(counter + [ate]))
    return texts


@pytest.mark.parametrize("symbol", sorted(COMMON_OXIDATION_STATES))
def test_every_listed_oxidation_state_reads_bare_as_its_salts_and_as_its_chloro_ates(symbol):
    """Each oxidation state the registry's table lists for the metal: the registry types the bare ion, and the ion
    reads, charges written and hydrogens open, alone, beside as many chlorides, as its oxide and as its chloro ates
    [MCl4] and [MCl6] with their counter-ions, as the SMILES valence reads the written text (MostSaturated), and under
    Strict so or with only the bare ions' spin open. A metal's highest listed state is its highest charge in the
    registry."""
    registry = AtomTypeRegistry.default()
    states = COMMON_OXIDATION_STATES[symbol]
    element = Molecule.from_smiles(f"[{symbol}]").atoms[0].element.as_lit()
    charges = {p.charge.as_lit() for p in registry.patterns_for_element(element)}
    assert max(charges) == max(states), symbol
    checked = 0
    for q in states:
        bare = [p for p in registry.patterns_for_element_and_charge(element, q)
                if p.constraints.valence.as_lit() == 0 and p.implicit_hydrogens.as_lit() == 0]
        assert bare, (symbol, q)
        for text in listed_state_texts(symbol, q):
            ionic = Molecule.from_smiles(text)
            expected = [reading(a) for a in ionic.atoms]
            skeleton = Skeleton(ionic, hydrogens=False)
            order = list(range(len(skeleton.atoms)))
            doc = skeleton.document(order)
            assert_reads_as(Molecule.parse(doc).resolve(chemistry_model=MOST_SATURATED), order, expected, doc)
            strict = Molecule.parse(doc).resolve(chemistry_model=D)
            if isinstance(strict, Solution.Determined):
                assert_reads_as(strict, order, expected, doc)
            else:
                assert_open_only_as(strict, order, expected, SPIN, doc)
                assert len(bare) > 1, (symbol, q)  # open only where the registry lists several spin states
                # An ate's metal has one type per bond count: only bare ions stay open.
                bonded = {i for b in ionic.bonds for i in b.atom_ids}
                assert not bonded & {atom for atom, _ in strict.report.unresolved.items()}, doc
            checked += 1
    assert checked == 5 * len(states)


# Metals in states above those of the usual textbook table, whose compounds' crystal structures are known: each ion
# written with its charge (hydrogens open), beside its fluorides and counter-ions and alone, reads as the SMILES
# valence reads the text under MostSaturated; under Strict so where the ion has one spin state (Ag+2, d9), else with
# only the metal's spin open over that many states.
HIGH_STATES = [
    ("AgF2", "[Ag+2].[F-].[F-]", 1),
    ("Ag+2", "[Ag+2]", 1),
    ("KAgF4", "[K+].[Ag+3].[F-].[F-].[F-].[F-]", 2),
    ("AgF3", "[Ag+3].[F-].[F-].[F-]", 2),
    ("Ag+3", "[Ag+3]", 2),
    ("K3CuF6", "[K+].[K+].[K+].[Cu+3].[F-].[F-].[F-].[F-].[F-].[F-]", 2),
    ("Cu+3", "[Cu+3]", 2),
    ("K2NiF6", "[K+].[K+].[Ni+4].[F-].[F-].[F-].[F-].[F-].[F-]", 3),
    ("Ni+4", "[Ni+4]", 3),
    ("Cs2CoF6", "[Cs+].[Cs+].[Co+4].[F-].[F-].[F-].[F-].[F-].[F-]", 3),
    ("Co+4", "[Co+4]", 3),
    ("RhF4", "[Rh+4].[F-].[F-].[F-].[F-]", 3),
    ("Rh+4", "[Rh+4]", 3),
    ("IrF5", "[Ir+5].[F-].[F-].[F-].[F-].[F-]", 3),
    ("Ir+5", "[Ir+5]", 3),
]


@pytest.mark.parametrize("name, text, spin_states", HIGH_STATES, ids=[n for n, _, _ in HIGH_STATES])
def test_high_oxidation_states_read_in_a_document_as_from_smiles(name, text, spin_states):
    ionic = Molecule.from_smiles(text)
    expected = [reading(a) for a in ionic.atoms]
    skeleton = Skeleton(ionic, hydrogens=False)
    metal = next(i for i, a in enumerate(ionic.atoms) if a.element.as_lit().symbol in COMMON_OXIDATION_STATES)
    for order, solution in resolve_in_numberings(skeleton, MOST_SATURATED, name):
        assert_reads_as(solution, order, expected, skeleton.document(order))
    for order, solution in resolve_in_numberings(skeleton, D, name):
        if spin_states == 1:
            assert_reads_as(solution, order, expected, skeleton.document(order))
            continue
        assert_open_only_as(solution, order, expected, SPIN, skeleton.document(order))
        unresolved = dict(solution.report.unresolved.items())
        assert [order[atom] for atom in unresolved] == [metal], skeleton.document(order)
        assert len(next(iter(unresolved.values()))) == spin_states, skeleton.document(order)


def test_a_state_above_the_listed_ones_is_refused_in_a_document():
    """Silver has no listed state above +3: a document's Ag+4 has no type, and the refusal names it."""
    for model in (D, MOST_SATURATED):
        solution = Molecule.parse('{:atoms ["Ag#c+4" "F#c-" "F#c-" "F#c-" "F#c-"]}').resolve(chemistry_model=model)
        assert isinstance(solution, Solution.Contradictory), solution
        assert str(solution.contradiction) == "no atom-typing match for AtomId(0) (element Ag, charge Some(4))"


# Skeletons of metal halides and oxides with their charges open, under MostSaturated (Strict leaves their charges
# open): the common oxidation states add no reading where a neutral metal or a lower charge already serves. Drawn with
# bonds, the metal stays neutral; drawn beside its halides, a neutral atom in its ground state beside the acids.
@pytest.mark.parametrize("doc, expected", [
    ('{:atoms ["Ru" "Cl" "Cl" "Cl"] :bonds [[0 1 "1"] [0 2 "1"] [0 3 "1"]]}', [(0, 0, 1)] + [(0, 0, 0)] * 3),
    ('{:atoms ["Os" "O" "O" "O" "O"] :bonds [[0 1 "2"] [0 2 "2"] [0 3 "2"] [0 4 "2"]]}', [(0, 0, 0)] * 5),
    ('{:atoms ["Ir" "Cl" "Cl" "Cl" "Cl"] :bonds [[0 1 "1"] [0 2 "1"] [0 3 "1"] [0 4 "1"]]}',
     [(0, 0, 1)] + [(0, 0, 0)] * 4),
    ('{:atoms ["Pd" "Cl" "Cl"] :bonds [[0 1 "1"] [0 2 "1"]]}', [(0, 0, 0)] * 3),
    ('{:atoms ["Ru" "Cl" "Cl" "Cl"]}', [(0, 0, 4)] + [(0, 1, 0)] * 3),
    ('{:atoms ["Os" "O" "O" "O" "O"]}', [(0, 0, 4)] + [(0, 2, 0)] * 4),
    ('{:atoms ["Pt" "Cl" "Cl" "Cl" "Cl"]}', [(0, 0, 2)] + [(0, 1, 0)] * 4),
])
def test_metal_skeletons_keep_their_readings(doc, expected):
    solution = Molecule.parse(doc).resolve(chemistry_model=MOST_SATURATED)
    assert isinstance(solution, Solution.Determined), (doc, solution)
    assert [reading(a) for a in solution.molecule.atoms] == expected, doc
    assert isinstance(Molecule.parse(doc).resolve(chemistry_model=D), Solution.Underdetermined), doc


# Halides of the f-block in their highest states drawn as skeletons, charges and hydrogens open: the metal neutral
# with its bonds is their one reading under both tie-breaks. Drawn alone, with no atom that can only be a cation
# beside them, they are offered no ate's negative charge, so it opens no other charge here.
F_BLOCK_HALIDES = [("UF6", "U", "F", 6), ("UCl6", "U", "Cl", 6), ("ThCl4", "Th", "Cl", 4), ("CeF4", "Ce", "F", 4),
                   ("LaCl3", "La", "Cl", 3), ("AcCl3", "Ac", "Cl", 3)]


@pytest.mark.parametrize("name, metal, halogen, count", F_BLOCK_HALIDES, ids=[c[0] for c in F_BLOCK_HALIDES])
def test_f_block_halide_skeletons_read_neutral(name, metal, halogen, count):
    rng = random.Random(name)
    for _ in range(3):
        order = list(range(count + 1))
        rng.shuffle(order)
        at = {old: k for k, old in enumerate(order)}
        atoms = " ".join(f'"{metal if old == 0 else halogen}"' for old in order)
        bonds = " ".join(f'[{at[0]} {at[i]} "1"]' for i in range(1, count + 1))
        doc = f"{{:atoms [{atoms}] :bonds [{bonds}]}}"
        for model in (D, MOST_SATURATED):
            solution = Molecule.parse(doc).resolve(chemistry_model=model)
            assert isinstance(solution, Solution.Determined), (doc, solution)
            assert [reading(a) for a in solution.molecule.atoms] == [(0, 0, 0)] * (count + 1), doc


# Skeletons of f-block ates beside their counter-cations, charges and hydrogens open: an atom that can only be a
# cation (a bare alkali metal, a quaternary ammonium or phosphonium) offers the metal its ates' charges, and
# MostSaturated reads the salt at net 0, as it reads the d-block ates. Strict reads the salt where the metal has one
# candidate (Th, whose one listed state gives its ate one charge), else leaves the metal open over its charges
# (`metal`) or, beside alkyl groups whose hydrogens it leaves open, more than the metal (`open`); never another net.
# The halides drawn alone keep their neutral reading under both tie-breaks.
P66614 = "CCCCCC[P+](CCCCCC)(CCCCCC)CCCCCCCCCCCCCC"
F_BLOCK_ATE_SKELETONS = [
    ("Cs2[UF6]", "[Cs+].[Cs+].F[U-2](F)(F)(F)(F)F", "metal"),
    ("K3[NdCl6]", "[K+].[K+].[K+].Cl[Nd-3](Cl)(Cl)(Cl)(Cl)Cl", "metal"),
    ("K3[LaCl6]", "[K+].[K+].[K+].Cl[La-3](Cl)(Cl)(Cl)(Cl)Cl", "metal"),
    ("K2[ThCl6]", "[K+].[K+].Cl[Th-2](Cl)(Cl)(Cl)(Cl)Cl", "salt"),
    ("[NMe4]3[GdCl6]", "C[N+](C)(C)C.C[N+](C)(C)C.C[N+](C)(C)C.Cl[Gd-3](Cl)(Cl)(Cl)(Cl)Cl", "open"),
    ("[P66614]3[GdCl6]", ".".join([P66614] * 3 + ["Cl[Gd-3](Cl)(Cl)(Cl)(Cl)Cl"]), "open"),
    ("[NEt4]2[UO2Br4]", "CC[N+](CC)(CC)CC.CC[N+](CC)(CC)CC.O=[U-2](=O)(Br)(Br)(Br)Br", "open"),
    ("UCl6", "Cl[U](Cl)(Cl)(Cl)(Cl)Cl", "salt"),
    ("ThCl4", "Cl[Th](Cl)(Cl)Cl", "salt"),
]
ALL_FIELDS = ("charge", "implicit hydrogens", "lone pairs", "unpaired electrons")


def assert_strict_reads_as(solution, order, expected, metal, kind, text):
    """Strict's answer to an ate's skeleton: the salt, or open with the salt's reading among each open atom's
    candidates; with `kind` "metal", the metal alone open, over its charges."""
    if kind == "salt":
        assert_reads_as(solution, order, expected, text)
        return
    assert_open_only_as(solution, order, expected, ALL_FIELDS, text)
    unresolved = dict(solution.report.unresolved.items())
    if kind == "metal":
        assert [order[atom] for atom in unresolved] == [metal], text
        assert len({c.charge.as_lit() for c in unresolved[order.index(metal)]}) > 1, text


@pytest.mark.parametrize("name, text, strict", F_BLOCK_ATE_SKELETONS, ids=[r[0] for r in F_BLOCK_ATE_SKELETONS])
def test_f_block_ate_skeletons_read_as_their_salts(name, text, strict):
    ionic = Molecule.from_smiles(text)
    expected = [reading(a) for a in ionic.atoms]
    assert sum(q for q, _, _ in expected) == 0, text
    metal = next(i for i, a in enumerate(ionic.atoms) if a.element.as_lit().symbol in F_BLOCK)
    skeleton = Skeleton(ionic, hydrogens=False, charges=False)
    for order in skeleton.numberings(name, count=5)[1:]:
        doc = skeleton.document(order)
        assert_reads_as(Molecule.parse(doc).resolve(chemistry_model=MOST_SATURATED), order, expected, doc)
        assert_strict_reads_as(Molecule.parse(doc).resolve(chemistry_model=D), order, expected, metal, strict, doc)


ALKALI = ("Li", "Na", "K", "Rb", "Cs")


@pytest.mark.parametrize("symbol", F_BLOCK)
def test_every_listed_f_block_state_reads_as_its_halo_ates_beside_alkali_cations(symbol):
    """Every state q the registry's table lists for the metal, as its fluoro and chloro ates [MX4] and [MX6] where they are anions (q
    below the ligands), beside as many alkali cations (chosen at random), drawn with charges and hydrogens open in a
    random numbering: MostSaturated reads the salt at net 0; Strict reads it so or leaves only the metal open over
    its charges, never another net."""
    rng = random.Random(symbol)
    checked = 0
    for q in COMMON_OXIDATION_STATES[symbol]:
        for halogen in ("F", "Cl"):
            for ligands in (4, 6):
                if q >= ligands:
                    continue
                ate = halogen + written(symbol, q - ligands) + f"({halogen})" * (ligands - 2) + halogen
                text = ".".join([f"[{rng.choice(ALKALI)}+]" for _ in range(ligands - q)] + [ate])
                ionic = Molecule.from_smiles(text)
                expected = [reading(a) for a in ionic.atoms]
                metal = next(i for i, a in enumerate(ionic.atoms) if a.element.as_lit().symbol == symbol)
                skeleton = Skeleton(ionic, hydrogens=False, charges=False)
                order = skeleton.numberings(text, count=2)[1]
                doc = skeleton.document(order)
                assert_reads_as(Molecule.parse(doc).resolve(chemistry_model=MOST_SATURATED), order, expected, doc)
                strict = Molecule.parse(doc).resolve(chemistry_model=D)
                if not isinstance(strict, Solution.Determined):
                    assert_strict_reads_as(strict, order, expected, metal, "metal", doc)
                else:
                    assert_reads_as(strict, order, expected, doc)
                checked += 1
    assert checked > 0, symbol


# An atom that can only be a cation offers the ates' charges to every f-block metal of open charge in the drawing,
# also to a neutral halide drawn beside another salt: such a mixture is then read as one with a d-block halide in
# its place is (UCl6 beside K3[FeF6] stays open under MostSaturated, as WCl6 does, between the two readings at net 0),
# and never Determined at a net other than 0.
F_BLOCK_MIXTURES = [
    ("K3[FeF6] and UCl6", "[K+].[K+].[K+].F[Fe-3](F)(F)(F)(F)F.Cl[U](Cl)(Cl)(Cl)(Cl)Cl",
     "[K+].[K+].[K+].F[Fe-3](F)(F)(F)(F)F.Cl[W](Cl)(Cl)(Cl)(Cl)Cl"),
    ("K2[PtCl6] and UCl6", "[K+].[K+].Cl[Pt-2](Cl)(Cl)(Cl)(Cl)Cl.Cl[U](Cl)(Cl)(Cl)(Cl)Cl",
     "[K+].[K+].Cl[Pt-2](Cl)(Cl)(Cl)(Cl)Cl.Cl[W](Cl)(Cl)(Cl)(Cl)Cl"),
    ("Cs2[UF6] and ThCl4", "[Cs+].[Cs+].F[U-2](F)(F)(F)(F)F.Cl[Th](Cl)(Cl)Cl", None),
    ("K3[NdCl6] and UCl6", "[K+].[K+].[K+].Cl[Nd-3](Cl)(Cl)(Cl)(Cl)Cl.Cl[U](Cl)(Cl)(Cl)(Cl)Cl", None),
    ("NaCl and UCl6", "[Na+].[Cl-].Cl[U](Cl)(Cl)(Cl)(Cl)Cl", None),
    ("KF and CeF4", "[K+].[F-].F[Ce](F)(F)F", None),
]


def net_and_kind(solution):
    if isinstance(solution, Solution.Determined):
        return sum(a.charge.as_lit() for a in solution.molecule.atoms), "Determined"
    return None, type(solution).__name__


@pytest.mark.parametrize("name, text, d_block", F_BLOCK_MIXTURES, ids=[r[0] for r in F_BLOCK_MIXTURES])
def test_f_block_halides_beside_other_salts_never_read_at_another_net(name, text, d_block):
    skeleton = Skeleton(Molecule.from_smiles(text), hydrogens=False, charges=False)
    kinds = set()
    for order in skeleton.numberings(name):
        doc = skeleton.document(order)
        for model in (D, MOST_SATURATED):
            net, kind = net_and_kind(Molecule.parse(doc).resolve(chemistry_model=model))
            assert net in (None, 0), (doc, net)
            kinds.add((model is D, kind))
    if d_block is not None:
        other = Skeleton(Molecule.from_smiles(d_block), hydrogens=False, charges=False)
        doc = other.document(other.numberings(name)[0])
        assert kinds == {(model is D, net_and_kind(Molecule.parse(doc).resolve(chemistry_model=model))[1])
                         for model in (D, MOST_SATURATED)}, name


# The f-block's ates written with separated charges read in every listed state, whatever their ligands (uranyl's
# tetrachloro ate, a heptafluoro and an octafluoro ate); a negative charge that leaves the metal in no listed state,
# with bonds or bare, has no type.
@pytest.mark.parametrize("doc, smiles", [
    ('{:atoms ["U#c-2" "O#c0" "O#c0" "Cl#c0" "Cl#c0" "Cl#c0" "Cl#c0" "Cs#c+" "Cs#c+"] '
     ':bonds [[0 1 "2"] [0 2 "2"] [0 3 "1"] [0 4 "1"] [0 5 "1"] [0 6 "1"]]}',
     "O=[U-2](=O)(Cl)(Cl)(Cl)Cl.[Cs+].[Cs+]"),
    ('{:atoms ["U#c-3" "F#c0" "F#c0" "F#c0" "F#c0" "F#c0" "F#c0" "F#c0" "K#c+" "K#c+" "K#c+"] '
     ':bonds [[0 1 "1"] [0 2 "1"] [0 3 "1"] [0 4 "1"] [0 5 "1"] [0 6 "1"] [0 7 "1"]]}',
     "F[U-3](F)(F)(F)(F)(F)F.[K+].[K+].[K+]"),
    ('{:atoms ["Na#c+" "F#c0" "F#c0" "F#c0" "F#c0" "U#c-3" "F#c0" "F#c0" "F#c0" "F#c0" "Na#c+" "Na#c+"] '
     ':bonds [[5 1 "1"] [5 2 "1"] [5 3 "1"] [5 4 "1"] [5 6 "1"] [5 7 "1"] [5 8 "1"] [5 9 "1"]]}',
     "F[U-3](F)(F)(F)(F)(F)(F)F.[Na+].[Na+].[Na+]"),
    ('{:atoms ["U#c-2" "Cl" "Cl" "Cl"] :bonds [[0 1 "1"] [0 2 "1"] [0 3 "1"]]}', None),
    ('{:atoms ["Np#c-3"]}', None),
    ('{:atoms ["Th#c-3" "Cl" "Cl" "Cl" "Cl" "Cl" "Cl"] '
     ':bonds [[0 1 "1"] [0 2 "1"] [0 3 "1"] [0 4 "1"] [0 5 "1"] [0 6 "1"]]}', None),
])
def test_f_block_ates_read_in_their_listed_states(doc, smiles):
    for model in (D, MOST_SATURATED):
        solution = Molecule.parse(doc).resolve(chemistry_model=model)
        if smiles is None:
            assert isinstance(solution, Solution.Contradictory), (doc, solution)
            assert str(solution.contradiction).startswith("no atom-typing match for AtomId(0)"), doc
            continue
        assert isinstance(solution, Solution.Determined), (doc, solution)
        assert solution.molecule.canonical_eq(Molecule.from_smiles(smiles)), doc


def test_the_resolvers_table_of_listed_states_is_the_generators():
    """The order of completions ranks a metal in a state its element's listed states do not hold after one in a listed
    state; its table is written by the generator from the same list the registry's types come from."""
    import subprocess

    written = subprocess.run([sys.executable, str(ROOT / "tools" / "gen_atom_types.py"), "--listed-states"],
                             capture_output=True, text=True, check=True).stdout
    assert written == (ROOT / "src" / "chemistry" / "resolver" / "listed_states.inc").read_text()
