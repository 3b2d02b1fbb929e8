"""Molecule.substructure_matches over real molecules, pattern and host each in random numberings: the list reads as
the eager native list and, as a set, as the incidence search's; counts do not follow the numbering; aromatic
constraints keep exactly the matches of the unconstrained pattern whose host atoms and bonds have the aromaticity the
host's systems give them, on small hosts and on a host of about 10^4 atoms."""

import random
import re

import pytest

from vesk import (AromaticSystemForm, AtomForm, BondForm, ElectronCountsForm, Molecule, StereoAtomForm,
                  StereoBondForm, StereoLigand, SubstructureSearchConfig)
from vesk import SubstructureMatchAlgorithm as SMA
from test_substructure_match_list import reading

INCIDENCE = SubstructureSearchConfig(match_algorithm=SMA.Incidence())


def shared_smiles(shared_data, name, count, seed):
    with shared_data(f"molecules/{name}").open() as f:
        lines = [line.split()[0] for line in f if line.strip()]
    return random.Random(seed).sample(lines, count)


def form(cls, view, first):
    d = view.asdict()
    d.pop("constraints", None)
    return cls(d.pop(first), **d)


def rebuilt(m, keep, rng):
    """The atoms `keep` of `m` with what lies wholly on them (bonds, aromatic systems, stereo), atoms and bonds in a
    random order, each bond's ends too."""
    order = sorted(keep)
    rng.shuffle(order)
    new = {a: k for k, a in enumerate(order)}
    atoms = [form(AtomForm, m.atoms[a], "element") for a in order]
    kept = [b for b in m.bonds if all(a in new for a in b.atom_ids)]
    rng.shuffle(kept)
    bond_of, bonds = {}, []
    for k, b in enumerate(kept):
        u, v = b.atom_ids if rng.random() < 0.5 else b.atom_ids[::-1]
        bond_of[b.id] = k
        bonds.append((new[u], new[v], form(BondForm, b, "order")))
    systems = []
    for s in m.aromatic_systems:
        if not all(a in new for a in s.atom_ids):
            continue
        d = s.asdict()
        counts = [int(x) for x in re.findall(r"-?\d+", str(d["electrons"]))]
        # The counts follow the members in ascending order, before and after.
        members = sorted((new[a], c) for a, c in zip(sorted(s.atom_ids), counts))
        systems.append(([a for a, _ in members], AromaticSystemForm(
            ElectronCountsForm.Lit([c for _, c in members]), charge=d["charge"],
            unpaired_electrons=d["unpaired_electrons"])))

    def ligands(s):
        return [StereoLigand(new[x.atom_id], x.kind) for x in s.ligands]

    stereo_atoms = [(new[s.site_id], ligands(s), form(StereoAtomForm, s, "configuration")) for s in m.stereo_atoms
                    if s.site_id in new and all(x.atom_id in new for x in s.ligands)]
    stereo_bonds = [(bond_of[s.site_id], ligands(s), form(StereoBondForm, s, "configuration"))
                    for s in m.stereo_bonds if s.site_id in bond_of and all(x.atom_id in new for x in s.ligands)]
    return Molecule.from_entries(atoms, bonds=bonds, aromatic_systems=systems, stereo_atoms=stereo_atoms,
                                 stereo_bonds=stereo_bonds)


def connected_atoms(m, rng, size):
    around = {i: [] for i in range(len(m.atoms))}
    for b in m.bonds:
        u, v = b.atom_ids
        around[u].append(v)
        around[v].append(u)
    chosen = {rng.randrange(len(m.atoms))}
    while len(chosen) < size:
        reach = sorted({v for u in chosen for v in around[u]} - chosen)
        if not reach:
            break
        chosen.add(rng.choice(reach))
    return chosen


def test_renumbered_fragments_match_as_the_eager_and_incidence_lists(shared_data):
    nt = pytest.importorskip("_vesk_native_testing")
    rng = random.Random(31)
    texts = shared_smiles(shared_data, "chembl20_chiral.smi", 25, 1) + shared_smiles(shared_data, "znp50k.smi", 25, 2)
    with_relations = 0
    for text in texts:
        m = Molecule.from_smiles(text)
        pattern = rebuilt(m, connected_atoms(m, rng, rng.randint(1, 12)), rng)
        with_relations += bool(len(pattern.aromatic_systems) + len(pattern.stereo_atoms) + len(pattern.stereo_bonds))
        counts = set()
        for _ in range(2):
            host = rebuilt(m, range(len(m.atoms)), rng)
            got = [reading(x) for x in pattern.substructure_matches(host)]
            eager = nt.substructure_matches_within(nt.Molecule.parse(pattern.render()),
                                                   nt.Molecule.parse(host.render()), 10**6)
            assert got == [reading(x) for x in eager], text
            assert sorted(got) == sorted(reading(x) for x in pattern.substructure_matches(host, config=INCIDENCE))
            counts.add(len(got))
        assert len(counts) == 1 and 0 not in counts, text
    assert with_relations > 5


def aromatic_facts(host):
    """The aromatic valence of each aromatic atom (from the first system holding it) and the aromatic systems'
    member sets."""
    valence, members = {}, []
    for s in sorted(host.aromatic_systems, key=lambda s: s.id):
        counts = [int(x) for x in re.findall(r"-?\d+", str(s.electrons))]
        for a, c in zip(sorted(s.atom_ids), counts):
            valence.setdefault(a, c)
        members.append(set(s.atom_ids))
    return valence, members


ATOM_TAGS = {"#a+": lambda v: v is not None, "#a!": lambda v: v is None, "#a": lambda v: v == 1,
             "#a2": lambda v: v == 2, "#a{1,2}": lambda v: v in (1, 2), "#a(1..)": lambda v: v is not None and v >= 1}
BOND_TAGS = {"#a": True, "#a!": False}


def tagged_patterns(m, rng, size):
    """A fragment of `m` as two patterns of elements and any-order bonds, one with aromatic tags and one without,
    and the tags."""
    chosen = list(connected_atoms(m, rng, size))
    rng.shuffle(chosen)
    at = {a: k for k, a in enumerate(chosen)}
    elements = [re.search(r"Element\('(\w+)'\)", str(m.atoms[a].element)).group(1) for a in chosen]
    atom_tags = [rng.choice(list(ATOM_TAGS)) if rng.random() < 0.6 else "" for _ in chosen]
    ends = [(at[b.atom_ids[0]], at[b.atom_ids[1]]) for b in m.bonds if all(a in at for a in b.atom_ids)]
    bond_tags = [rng.choice(list(BOND_TAGS)) if rng.random() < 0.5 else "" for _ in ends]

    def document(tags):
        atoms = " ".join(f'"{e}{t if tags else ""}"' for e, t in zip(elements, atom_tags))
        bonds = " ".join(f'[{u} {v} "*{t if tags else ""}"]' for (u, v), t in zip(ends, bond_tags))
        return Molecule.parse(f"{{:atoms [{atoms}] :bonds [{bonds}]}}")

    return document(True), document(False), atom_tags, bond_tags


def expected_aromatic_matches(host, plain, atom_tags, bond_tags):
    valence, members = aromatic_facts(host)
    ends = {b.id: b.atom_ids for b in host.bonds}
    out = []
    for match in plain.substructure_matches(host):
        atoms, bonds = dict(match.atoms.matched_pairs), dict(match.bonds.matched_pairs)
        if all(not t or ATOM_TAGS[t](valence.get(atoms[i])) for i, t in enumerate(atom_tags)) and all(
                not t or any(set(ends[bonds[i]]) <= s for s in members) == BOND_TAGS[t]
                for i, t in enumerate(bond_tags)):
            out.append(match.atoms.matched_pairs)
    return out


def test_aromatic_constraints_keep_the_matches_the_host_systems_admit(shared_data):
    rng = random.Random(7)
    texts = shared_smiles(shared_data, "chembl20_chiral.smi", 240, 3) + shared_smiles(shared_data, "znp50k.smi", 240, 4)
    molecules = [Molecule.from_smiles(t) for t in texts]
    kept = 0
    for m in molecules[:60]:
        for _ in range(3):
            tagged, plain, atom_tags, bond_tags = tagged_patterns(m, rng, rng.randint(1, 6))
            got = [x.atoms.matched_pairs for x in tagged.substructure_matches(m)]
            assert got == expected_aromatic_matches(m, plain, atom_tags, bond_tags), tagged.render()
            kept += len(got)
    # One host of about 10^4 atoms, the molecules in a random order: the search reads the whole host's aromaticity
    # at once there, and keeps the same matches.
    rng.shuffle(texts)
    big = Molecule.from_smiles(".".join(texts))
    assert len(big.atoms) > 10_000
    every_carbon = (Molecule.parse('{:atoms ["C#a+" "C#a!"] :bonds [[0 1 "*#a!"]]}'),
                    Molecule.parse('{:atoms ["C" "C"] :bonds [[0 1 "*"]]}'), ["#a+", "#a!"], ["#a!"])
    for tagged, plain, atom_tags, bond_tags in [every_carbon] + [tagged_patterns(m, rng, 4) for m in molecules[:4]]:
        got = [x.atoms.matched_pairs for x in tagged.substructure_matches(big)]
        assert got == expected_aromatic_matches(big, plain, atom_tags, bond_tags), tagged.render()
        kept += len(got)
    assert kept > 1000
