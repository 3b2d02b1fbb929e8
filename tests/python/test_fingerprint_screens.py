"""Which fingerprint screens substructures, as the README's table of
differences says: a pattern's structural keys are among those of every host it
matches, whatever the pattern; its pattern-fingerprint bits are among the
host's when the pattern holds whole aromatic systems, or none of its bonds
lies in a host's system, and not always when it cuts through a system. Shown
on random connected cuts of molecules of the shared sets, each matched in the
molecule it was cut from."""

import random
import re

import pytest

from vesk import Molecule, StructuralFingerprintConfig

SETS = ("znp50k.smi", "chembl_rings.smi", "chembl20_chiral.smi", "canon_long.smi")
HOSTS_PER_SET = 100
CUTS_PER_KIND = 4
KEYS = StructuralFingerprintConfig(max_bonds=4)


def parts(m):
    """The atom strings, the bonds (a, b, bond string) and the aromatic systems (atoms, attrs) of `m`, from its
    document."""
    text = m.render()
    atoms = re.findall(r'"([^"]*)"', re.search(r":atoms \[([^\]]*)\] :bonds", text).group(1))
    bonds = [(int(a), int(b), s) for a, b, s in
             re.findall(r'\[(\d+) (\d+) "([^"]*)"\]', re.search(r":bonds \[(.*?\])\]", text).group(1))]
    systems = []
    block = re.search(r":aromatic-systems \[(.*?)\] :atoms \[", text)
    if block:
        for members, attrs in re.findall(r'\{:atoms \[([\d ]*)\] :attrs "([^"]*)"\}', block.group(1)):
            systems.append(([int(x) for x in members.split()], attrs))
    return atoms, bonds, systems


class Host:
    def __init__(self, m):
        self.molecule = m
        self.atoms, self.bonds, self.systems = parts(m)
        self.system_of = {a: i for i, (members, _) in enumerate(self.systems) for a in members}
        self.neighbours = {i: [] for i in range(len(self.atoms))}
        for k, (a, b, _) in enumerate(self.bonds):
            self.neighbours[a].append((b, k))
            self.neighbours[b].append((a, k))

    def in_system(self, k):
        a, b, _ = self.bonds[k]
        return a in self.system_of and self.system_of.get(a) == self.system_of.get(b)

    def grow(self, rng, size, through_systems):
        """A random connected atom set of at most `size` atoms, grown over every bond or only over bonds outside
        the aromatic systems."""
        start = rng.randrange(len(self.atoms))
        cut, frontier = [start], [start]
        while frontier and len(cut) < size:
            a = frontier.pop(rng.randrange(len(frontier)))
            for b, k in rng.sample(self.neighbours[a], len(self.neighbours[a])):
                if b not in cut and (through_systems or not self.in_system(k)) and len(cut) < size:
                    cut.append(b)
                    frontier.append(b)
        return cut

    def pattern(self, atoms, kind):
        """The document of the pattern on `atoms`: every bond between them ("whole", which first takes in every
        aromatic system the cut touches, and "through") or only those outside the systems ("apart")."""
        if kind == "whole":
            for i, (members, _) in enumerate(self.systems):
                if any(a in atoms for a in members):
                    atoms += [a for a in members if a not in atoms]
        place = {a: i for i, a in enumerate(atoms)}
        bonds = [(place[a], place[b], s) for k, (a, b, s) in enumerate(self.bonds)
                 if a in place and b in place and (kind != "apart" or not self.in_system(k))]
        doc = '{:atoms [%s] :bonds [%s]' % (" ".join(f'"{self.atoms[a]}"' for a in atoms),
                                            " ".join(f'[{a} {b} "{s}"]' for a, b, s in bonds))
        if kind == "whole":
            kept = [(members, attrs) for members, attrs in self.systems if all(a in place for a in members)]
            if kept:
                doc += " :aromatic-systems [%s]" % " ".join(
                    '{:atoms [%s] :attrs "%s"}' % (" ".join(str(place[a]) for a in members), attrs)
                    for members, attrs in kept)
        return doc + "}"


def hosts(shared_data, rng):
    for name in SETS:
        lines = shared_data(f"molecules/{name}").read_text().splitlines()
        taken = 0
        for line in rng.sample(lines, 4 * HOSTS_PER_SET):
            try:
                m = Molecule.from_smiles(line.split()[0])
            except Exception:
                continue
            if len(m.atoms) < 2 or len(m.multicenter_bonds) or len(m.dative_bonds):
                continue
            yield Host(m)
            taken += 1
            if taken == HOSTS_PER_SET:
                break


def test_random_cuts_keep_the_screens_the_readme_names(shared_data):
    rng = random.Random(20240611)
    through_misses = 0
    cuts = 0
    for host in hosts(shared_data, rng):
        host_keys = host.molecule.structural_fingerprint(config=KEYS)
        host_bits = host.molecule.pattern_fingerprint()
        for kind in ("whole", "apart", "through"):
            for _ in range(CUTS_PER_KIND):
                size = rng.randint(2, 10)
                atoms = host.grow(rng, size, through_systems=kind != "apart")
                doc = host.pattern(atoms, kind)
                pattern = Molecule.parse(doc)
                assert pattern.substructure_matches(host.molecule), doc
                cuts += 1
                # The structural keys screen every pattern.
                assert pattern.structural_fingerprint(config=KEYS).is_subset(host_keys), doc
                bits = pattern.pattern_fingerprint()
                if kind == "through":
                    through_misses += not bits.is_subset(host_bits)
                else:
                    assert bits.is_subset(host_bits), (kind, doc)
    assert cuts == len(SETS) * HOSTS_PER_SET * 3 * CUTS_PER_KIND
    # A cut through a system is no screen for the pattern fingerprint.
    assert through_misses > 0


@pytest.mark.parametrize("max_bonds", [0, 1, 2, 5])
def test_structural_keys_of_a_cut_at_every_size(max_bonds):
    # A cut of naphthalene through its fusion bond, a ring of it and the
    # whole: keys among naphthalene's at every max_bonds.
    host = Host(Molecule.from_smiles("c1ccc2ccccc2c1"))
    config = StructuralFingerprintConfig(max_bonds=max_bonds)
    keys = host.molecule.structural_fingerprint(config=config)
    for atoms, kind in (([3, 8], "through"), ([0, 1, 2, 3, 8, 9], "through"), ([0], "whole")):
        pattern = Molecule.parse(host.pattern(list(atoms), kind))
        assert pattern.substructure_matches(host.molecule)
        assert pattern.structural_fingerprint(config=config).is_subset(keys)
