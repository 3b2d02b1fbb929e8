#!/usr/bin/env python3
"""Writes the built-in atom-type registry (src/chemistry/model/atom_types.inc).

The registry lists, per element and charge, the complete atom types an atom
may take, as atom strings: tags in the order #c (charge), #n (lone pairs),
#u (unpaired electrons), #v (valence), #a (aromatic valence), #m (multicenter
valence), #h (implicit hydrogens); a bare tag counts 1, a zero count is left
out (the registry fills unset counts with 0).

How the sections are made:
- Hand-written sections (HAND below): hydrogen, carbon, the listed oxygen
  sections, and the main-group states chosen per element (bond counts t,
  lone pairs n, unpaired electrons u with 2n + u + t = the electrons left
  after the charge). A state with t bonds that may carry hydrogens expands to
  "#v{t}", "#v{t-1} #h", ..., "#h{t}" (`split`).
- An aryl carbanion keeps its pair in the ring's plane and gives its ring
  one electron, as the ring CH it lost a proton from ("C #c- #n #v2 #a":
  phenyllithium's [c-], the ylide carbon of a carbene written [c-]).
- A ring nitrogen with three bonds brings its pair to an aromatic system
  ("N #v3 #a2"); no type keeps it out (the pyrrole, N-methylpyrrole and
  uracil nitrogens alike). A ring N+ with an exocyclic double bond gives
  its ring no electron, as a ring carbon does ("N #c+ #v4 #a0": a phenazine
  N-oxide written [n+](=O)).
- Phosphorus with five covalences takes two hydrogens only beside a double
  bond, with two neighbours ("P #v3 #h2 #D2": hypophosphorous acid), so a
  phosphine's three single bonds never make it a PR3H2; one hydrogen fills
  any four bonds ("P #v4 #h": R2P(=O)H, H-phosphonates). Where an atom's
  hydrogens are open, typing admits either only beside a doubly bonded
  chalcogen, so that a phosphonium salt's skeleton comes back as its ions. A phosphorus
  marked aromatic with four neighbours (a cyclophosphazene written with
  lowercase p) gives its ring one electron ("P #v4 #a"). Sulfur, selenium,
  arsenic, antimony and the halogens take hydrogens in their lowest valence
  only. Sulfur and selenium written with separated charges ([S+2] with four
  bonds, as in C[S+2]([O-])([O-])C), selenonium and telluronium ions (like
  sulfonium's), and the halogens' oxo cations ([Cl+3] of a perchlorate
  written with separated charges) have their types too. A boratabenzene's
  borate with its hydrogen written gives its ring one electron ("B #c- #v2 #a
  #h"), as a ring CH does.
- d-block metals: the bare neutral atom keeps its s pair and spreads the
  rest of its valence electrons over five d orbitals high-spin (Fe: #n2
  #u4); each bare cation of a listed oxidation state (COMMON_OXIDATION_STATES:
  the common states chosen after Greenwood and Earnshaw, and the further
  states of compounds whose crystal structures are known) spreads its
  electrons over the d orbitals high-spin, then with two, four unpaired
  electrons fewer (at most three states; Fe+2: #n #u4, #n2 #u2, #n3).
- A d-block metal with bonds, in any charge from -4 (from -5 for a metal
  with a +1 state, the charge of its chloro ate [MCl6]5- written with
  separated charges) to its highest listed oxidation state: one type per bond
  count t, from 1 to the valence electrons left
  after the charge (at most MOST_BONDS), the electrons left after the bonds
  paired as far as they go (Fe with three bonds: #n2 #u #v3; Zn-2 with
  four: #c-2 #n5 #v4). These
  are the states the SMILES valence counts for a metal, whose table has no
  entry for it, and the charges are those that writings of dative bonds with
  separated charges give a metal (a zinc porphyrin's Zn-2 between two N+,
  ferrocyanide's Fe-4). A charge without a bare state above gets one bare
  type alike (Fe+1: #c+ #n3 #u); written bare (no hydrogens, no bonds), such an
  ion is typed in all its spin states, as `states` makes them. Metals take
  no hydrogens: a skeleton's metal
  atom keeps the bonds it is drawn with.
- f-block metals: the bare states over seven f orbitals (U: #n #u4; U+6:
  bare), each listed oxidation state's cation down to its lowest spin as for
  the d-block (Gd+3: #u7, #n #u5, #n2 #u3, #n3 #u), and the bonded types as
  for the d-block in every charge from the neutral atom's to the highest
  listed state (uranyl's U+2 with two double bonds). Below the neutral
  atom's, the charges of its ates written with separated charges (a metal in
  state q with t bonds to neutral ligands has charge q - t), from the one
  that the chloro ate [MCl6] of its lowest listed state gives the metal (that
  state less six: [NpCl6]3- of Np(III) as Np-3 with six neutral chlorines):
  only the bond counts that leave the metal in a listed state, the electrons
  left paired as far as they go ([NpCl6]2-: Np #c-2 #n #u #v6), and no bare
  anion (`ate_sections`). Typing admits them where the charge is written,
  and with the metal's charge open only beside an atom of open charge that
  can only be a cation (an ate drawn beside its counter-cations), so that a
  neutral halide drawn alone (UCl6, ThCl4) keeps its reading.
- Rutherfordium to hassium: the neutral atom only.
- Every bare neutral atom takes its ground state (GROUND_UNPAIRED): the
  unpaired electrons of its ground term, the rest of its valence electrons
  paired (Cr: #u6; Pd: #n5; Gd: #n #u8). The metals of the common salts have
  no bare neutral type (SALT_METALS); their binary hydrides are typed only
  where the hydrogens are written.
- The closed-shell states of the heavier main-group atoms (MAIN_GROUP_STATES),
  added after the sections above: for each listed charge, every bond count
  whose electrons pair up with no hydrogen (a silylene C1C[Si]C1, a
  stannylene, Tl(I) and In(I) with one bond, SnCl3-, the central iodine of
  I3-), and hydrogens up to the first target of the SMILES valence table for
  the atom's isoelectronic element ([AlH4-], iBu2AlH, [SbH3], [BiH3]), the
  valences a skeleton's atom with open hydrogens is given there. An aromatic
  S-oxide's [s+] brings its lone pair to the ring ("S #c+ #v3 #a2").

An atom whose text writes its charge and hydrogens and that no type here fits
is read by typing itself, as the SMILES valence reads it closed-shell (a bare
d- or f-block ion in its spin states as `states` makes them); the registry
lists no such states.

Run: python3 tools/gen_atom_types.py > src/chemistry/model/atom_types.inc
"""

SYMBOLS = (
    "H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe Co Ni Cu Zn Ga Ge As Se Br Kr "
    "Rb Sr Y Zr Nb Mo Tc Ru Rh Pd Ag Cd In Sn Sb Te I Xe Cs Ba La Ce Pr Nd Pm Sm Eu Gd Tb Dy Ho Er Tm "
    "Yb Lu Hf Ta W Re Os Ir Pt Au Hg Tl Pb Bi Po At Rn Fr Ra Ac Th Pa U Np Pu Am Cm Bk Cf Es Fm Md No "
    "Lr Rf Db Sg Bh Hs"
).split()


def tag(name, count):
    if count == 0:
        return ""
    if name == "c":
        sign = "+" if count > 0 else "-"
        return f"#c{sign}" if abs(count) == 1 else f"#c{sign}{abs(count)}"
    return f"#{name}" if count == 1 else f"#{name}{count}"


def atom(el, c=0, n=0, u=0, v=0, a=None, m=None, h=0):
    parts = [el, tag("c", c), tag("n", n), tag("u", u), tag("v", v)]
    if a is not None:
        parts.append("#a" if a == 1 else f"#a{a}")
    if m is not None:
        parts.append("#m" if m == 1 else f"#m{m}")
    parts.append(tag("h", h))
    return " ".join(p for p in parts if p)


def split(el, t, c=0, n=0, u=0, a=None):
    """The state with t bonds, each of which may be a hydrogen."""
    return [atom(el, c, n, u, t - h, a, None, h) for h in range(t + 1)]


def states(el, c, orbitals, electrons, core_pairs=0, limit=3):
    """High-spin first, then two unpaired electrons fewer each time. The pairs
    are the core pairs and the paired electrons."""
    if electrons <= orbitals:
        u = electrons
    elif electrons <= 2 * orbitals:
        u = 2 * orbitals - electrons
    else:  # a full shell and one electron beyond it (lutetium, lawrencium)
        u = electrons - 2 * orbitals
    out = []
    assert u >= 0, (el, c, electrons)
    while u >= 0 and len(out) < limit:
        n = core_pairs + (electrons - u) // 2
        out.append(atom(el, c, n, u))
        u -= 2
    return out


def separated(el):
    """A halogen's oxo cations written with separated charges (chlorite, chlorate and perchlorate as
    [O-][Cl+][O-], [O-][Cl+2]([O-])[O-], [O-][Cl+3]([O-])([O-])[O-]; a diaryliodonium's I+)."""
    return {1: [f"{el} #c+ #n2 #v2"], 2: [f"{el} #c+2 #n #v3"], 3: [f"{el} #c+3 #v4"]}


HAND = {
    "H": {0: ["H #v", "H #u"], 1: ["H #c+"], -1: ["H #c- #n"]},
    "He": {0: ["He"]},
    "Li": {0: ["Li #v"], 1: ["Li #c+"]},
    "Be": {0: ["Be #v2"], 2: ["Be #c+2"]},
    "B": {
        0: split("B", 3) + ["B #v3 #a0", "B #v2 #a0 #h"] + split("B", 2, u=1) + split("B", 1, n=1)
        + ["B #v2 #m", "B #v #m #h", "B #m #h2", "B #v #m2", "B #m2 #h", "B #m3"],
        -1: split("B", 4, c=-1) + ["B #c- #v3 #a", "B #c- #v2 #a #h"],
    },
    "C": {
        0: ["C #v4", "C #v3 #h", "C #v2 #h2", "C #v #h3", "C #h4", "C #v3 #a", "C #v2 #a #h", "C #v4 #a0",
            "C #u #v3", "C #u #v2 #h", "C #u #v #h2", "C #u #h3", "C #u2 #v2", "C #u2 #v #h", "C #u2 #h2",
            "C #n #v2", "C #n #v #h", "C #n #h2", "C #n #u #v", "C #n #u #h", "C #u3 #v", "C #u3 #h",
            "C #n #u2"],
        1: ["C #c+ #v3", "C #c+ #v2 #h", "C #c+ #v #h2", "C #c+ #v3 #a0", "C #c+ #v2 #a0 #h", "C #c+ #h3"],
        -1: ["C #c- #n #v3", "C #c- #n #v2 #h", "C #c- #n #v #h2", "C #c- #n #h3", "C #c- #v3 #a2",
             "C #c- #v2 #a2 #h", "C #c- #n #v2 #a"],
    },
    "N": {
        0: split("N", 3, n=1) + ["N #n #v2 #a", "N #v3 #a2", "N #v2 #a2 #h"]
        + split("N", 2, n=1, u=1) + split("N", 1, n=1, u=2) + split("N", 1, n=2),
        1: split("N", 4, c=1) + ["N #c+ #v3 #a", "N #c+ #v2 #a #h", "N #c+ #v4 #a0", "N #c+ #n #v2"],
        -1: split("N", 2, c=-1, n=2) + ["N #c- #n #v2 #a2"],
        -3: ["N #c-3 #n4"],
    },
    "O": {
        0: ["O #n2 #v2", "O #n2 #v #h", "O #n2 #h2", "O #n #v2 #a2", "O #n2 #u #v", "O #n2 #u #h", "O #n2 #u2"],
        1: split("O", 3, c=1, n=1) + ["O #c+ #n #v2 #a", "O #c+ #n2 #u"],
        -1: split("O", 1, c=-1, n=3) + ["O #c- #n3 #u"],
        -2: ["O #c-2 #n4"],
    },
    "F": {0: ["F #n3 #v", "F #n3 #h", "F #n3 #u"], -1: ["F #c- #n4"]},
    "Ne": {0: ["Ne"]},
    "Na": {0: ["Na #v"], 1: ["Na #c+"]},
    "Mg": {0: ["Mg #v2"], 2: ["Mg #c+2"]},
    "Al": {0: ["Al #v3"], 3: ["Al #c+3"], -1: ["Al #c- #v4"]},
    "Si": {0: split("Si", 4) + ["Si #v3 #a"], -1: ["Si #c- #v5"], -2: ["Si #c-2 #v6"]},
    "P": {
        0: split("P", 3, n=1) + ["P #v5", "P #v4 #h", "P #v3 #h2 #D2", "P #n #v2 #a", "P #v3 #a2", "P #v2 #a2 #h", "P #v4 #a"]
        + split("P", 2, n=1, u=1),
        1: split("P", 4, c=1),
        -1: ["P #c- #n2 #v2", "P #c- #n2 #v #h", "P #c- #v6"],
    },
    "S": {
        0: split("S", 2, n=2) + ["S #n #v2 #a2", "S #n #v4", "S #v6", "S #n2 #u #v", "S #n2 #u #h"],
        1: split("S", 3, c=1, n=1) + ["S #c+ #n #v2 #a", "S #c+ #v5", "S #c+ #v3 #a2"],
        2: ["S #c+2 #v4"],
        -1: split("S", 1, c=-1, n=3),
        -2: ["S #c-2 #n4"],
    },
    "Cl": {0: ["Cl #n3 #v", "Cl #n3 #h", "Cl #n3 #u", "Cl #n2 #v3", "Cl #n #v5", "Cl #v7"], -1: ["Cl #c- #n4"],
           **separated("Cl")},
    "Ar": {0: ["Ar"]},
    "K": {0: ["K #v"], 1: ["K #c+"]},
    "Ca": {0: ["Ca #v2"], 2: ["Ca #c+2"]},
    "Ga": {0: ["Ga #v3"], 3: ["Ga #c+3"]},
    "Ge": {0: split("Ge", 4), 2: ["Ge #c+2 #n"]},
    "As": {0: split("As", 3, n=1) + ["As #v5", "As #n #v2 #a"], 1: ["As #c+ #v4"], -1: ["As #c- #v6"]},
    "Se": {0: split("Se", 2, n=2) + ["Se #n #v2 #a2", "Se #n #v4", "Se #v6"],
           1: split("Se", 3, c=1, n=1) + ["Se #c+ #n #v2 #a"], 2: ["Se #c+2 #v4"], -1: split("Se", 1, c=-1, n=3),
           -2: ["Se #c-2 #n4"]},
    "Br": {0: ["Br #n3 #v", "Br #n3 #h", "Br #n3 #u", "Br #n2 #v3", "Br #n #v5", "Br #v7"], -1: ["Br #c- #n4"],
           **separated("Br")},
    "Kr": {0: ["Kr #n4", "Kr #n3 #v2"]},
    "Rb": {0: ["Rb #v"], 1: ["Rb #c+"]},
    "Sr": {0: ["Sr #v2"], 2: ["Sr #c+2"]},
    "In": {0: ["In #v3"], 1: ["In #c+ #n"], 3: ["In #c+3"]},
    "Sn": {0: split("Sn", 4) + ["Sn #n #v2"], 2: ["Sn #c+2 #n"], 4: ["Sn #c+4"]},
    "Sb": {0: ["Sb #n #v3", "Sb #v5"], -1: ["Sb #c- #v6"], 3: ["Sb #c+3 #n"]},
    "Te": {0: split("Te", 2, n=2) + ["Te #n #v4", "Te #v6"], 1: split("Te", 3, c=1, n=1), -1: split("Te", 1, c=-1, n=3),
           -2: ["Te #c-2 #n4"]},
    "I": {0: ["I #n3 #v", "I #n3 #h", "I #n3 #u", "I #n2 #v3", "I #n #v5", "I #v7"], -1: ["I #c- #n4"],
          **separated("I")},
    "Xe": {0: ["Xe #n4", "Xe #n3 #v2", "Xe #n2 #v4", "Xe #n #v6"]},
    "Cs": {0: ["Cs #v"], 1: ["Cs #c+"]},
    "Ba": {0: ["Ba #v2"], 2: ["Ba #c+2"]},
    "Tl": {0: ["Tl #v3"], 1: ["Tl #c+ #n"], 3: ["Tl #c+3"]},
    "Pb": {0: ["Pb #v4", "Pb #n #v2"], 2: ["Pb #c+2 #n"], 4: ["Pb #c+4"]},
    "Bi": {0: ["Bi #n #v3", "Bi #v5"], 3: ["Bi #c+3 #n"]},
    "Po": {0: ["Po #n2 #v2"]},
    "At": {0: ["At #n3 #v"], -1: ["At #c- #n4"]},
    "Rn": {0: ["Rn #n4"]},
    "Fr": {0: ["Fr #v"], 1: ["Fr #c+"]},
    # Bare iron as the d-block rule makes it, written with explicit single
    # counts; its bonded types are added as for every d-block metal.
    "Fe": {0: ["Fe #n2 #u4"], 2: ["Fe #c+2 #n #u4", "Fe #c+2 #n2 #u2", "Fe #c+2 #n3"],
           3: ["Fe #c+3 #u5", "Fe #c+3 #n1 #u3", "Fe #c+3 #n2 #u1"]},
    "Ra": {0: ["Ra #v2"], 2: ["Ra #c+2"]},
}

# Ground states of the neutral atoms: the number of unpaired electrons, 2S of
# the ground term (2S+1)L_J. Terms are those of the ground levels of the neutral
# atoms in the NIST Atomic Spectra Database (ground levels and ionization
# energies of the neutral atoms); rutherfordium to hassium, which have no
# measured levels, take the predicted terms listed there. Cerium's ground term
# is a singlet (4f 5d 6s2, 1G), so its two open-shell electrons count as none.
GROUND_UNPAIRED = {
    "H": 1, "He": 0,
    "Li": 1, "Be": 0, "B": 1, "C": 2, "N": 3, "O": 2, "F": 1, "Ne": 0,
    "Na": 1, "Mg": 0, "Al": 1, "Si": 2, "P": 3, "S": 2, "Cl": 1, "Ar": 0,
    "K": 1, "Ca": 0, "Sc": 1, "Ti": 2, "V": 3, "Cr": 6, "Mn": 5, "Fe": 4, "Co": 3, "Ni": 2, "Cu": 1, "Zn": 0,
    "Ga": 1, "Ge": 2, "As": 3, "Se": 2, "Br": 1, "Kr": 0,
    "Rb": 1, "Sr": 0, "Y": 1, "Zr": 2, "Nb": 5, "Mo": 6, "Tc": 5, "Ru": 4, "Rh": 3, "Pd": 0, "Ag": 1, "Cd": 0,
    "In": 1, "Sn": 2, "Sb": 3, "Te": 2, "I": 1, "Xe": 0,
    "Cs": 1, "Ba": 0,
    "La": 1, "Ce": 0, "Pr": 3, "Nd": 4, "Pm": 5, "Sm": 6, "Eu": 7, "Gd": 8, "Tb": 5, "Dy": 4, "Ho": 3, "Er": 2,
    "Tm": 1, "Yb": 0, "Lu": 1,
    "Hf": 2, "Ta": 3, "W": 4, "Re": 5, "Os": 4, "Ir": 3, "Pt": 2, "Au": 1, "Hg": 0,
    "Tl": 1, "Pb": 2, "Bi": 3, "Po": 2, "At": 1, "Rn": 0,
    "Fr": 1, "Ra": 0,
    "Ac": 1, "Th": 2, "Pa": 3, "U": 4, "Np": 5, "Pu": 6, "Am": 7, "Cm": 8, "Bk": 5, "Cf": 4, "Es": 3, "Fm": 2,
    "Md": 1, "No": 0, "Lr": 1,
    "Rf": 2, "Db": 3, "Sg": 4, "Bh": 5, "Hs": 4,
}

# The metals whose cations make the common salts: the s-block, aluminium,
# gallium, indium, thallium, lead and bismuth. They have no bare neutral type:
# a bare atom ([Na], [Tl]) would give a skeleton's metal beside an anion
# (sodium acetate, TlCl drawn without charges) a neutral completion, which the
# choice of the smallest charges prefers to the salt. Their binary hydrides
# ([NaH], [CaH2], [AlH3], [BiH3]) have types, which typing admits only where
# the atom's hydrogens are written, for the same reason.
SALT_METALS = set("Li Be Na Mg K Ca Rb Sr Cs Ba Fr Ra Al Ga In Tl Pb Bi".split())

# The main-group valence electrons as the valence counting takes them (the
# group's s and p electrons; helium, neon and argon take no part and count none).
MAIN_GROUP_VALENCE = {
    "H": 1, "He": 0,
    "Li": 1, "Be": 2, "B": 3, "C": 4, "N": 5, "O": 6, "F": 7, "Ne": 0,
    "Na": 1, "Mg": 2, "Al": 3, "Si": 4, "P": 5, "S": 6, "Cl": 7, "Ar": 0,
    "K": 1, "Ca": 2, "Ga": 3, "Ge": 4, "As": 5, "Se": 6, "Br": 7, "Kr": 8,
    "Rb": 1, "Sr": 2, "In": 3, "Sn": 4, "Sb": 5, "Te": 6, "I": 7, "Xe": 8,
    "Cs": 1, "Ba": 2, "Tl": 3, "Pb": 4, "Bi": 5, "Po": 6, "At": 7, "Rn": 8,
    "Fr": 1, "Ra": 2,
}

# The first target covalence of the SMILES valence table, per element: the
# valence up to which that table gives a skeleton's atom hydrogens. Thallium
# has no entry there (it takes none).
SMILES_FIRST_TARGET = {
    "H": 1, "He": 0, "Li": 1, "Be": 2, "B": 3, "C": 4, "N": 3, "O": 2, "F": 1, "Ne": 0, "Na": 1, "Mg": 2, "Al": 3,
    "Si": 4, "P": 3, "S": 2, "Cl": 1, "Ar": 0, "K": 1, "Ca": 2, "Ga": 3, "Ge": 4, "As": 3, "Se": 2, "Br": 1,
    "Kr": 0, "Rb": 1, "Sr": 2, "In": 3, "Tl": 3, "Sn": 2, "Sb": 3, "Te": 2, "I": 1, "Xe": 0, "Cs": 1, "Ba": 2, "Pb": 2,
    "Bi": 3, "Po": 2, "At": 1, "Rn": 0, "Fr": 1, "Ra": 2,
}

# The charges whose closed-shell states `main_group_states` adds, per element.
MAIN_GROUP_STATES = {
    "Li": [0], "Be": [0], "Na": [0], "Mg": [0], "K": [0], "Ca": [0], "Rb": [0], "Sr": [0], "Cs": [0], "Ba": [0],
    "Fr": [0], "Ra": [0],
    "Al": [0, -1], "Ga": [0, -1], "In": [0, -1], "Tl": [0, -1],
    "Si": [0], "Ge": [0, -1, -2], "Sn": [0, -1, -2], "Pb": [0, -1, -2],
    "Sb": [0, 1], "Bi": [0, 1, -1],
    "Te": [0], "Po": [0],
    "Br": [-1], "I": [-1],
}

# The most bonds a main-group state holds.
MAIN_GROUP_MOST_BONDS = 8


def main_group_states(el, q):
    """The closed-shell states of charge q: without hydrogens, each bond count t
    whose electrons pair up (t from 1 up); with hydrogens, bonds and hydrogens
    together up to the first SMILES target of the isoelectronic element, the
    electrons left paired. No bare type (`bare_type` gives the neutral one)."""
    ve = MAIN_GROUP_VALENCE[el] - q
    shifted = SYMBOLS[SYMBOLS.index(el) - q] if 0 <= SYMBOLS.index(el) - q < len(SYMBOLS) else None
    first = SMILES_FIRST_TARGET.get(shifted) if shifted else None
    out = []
    for t in range(0, min(ve, MAIN_GROUP_MOST_BONDS) + 1):
        for h in range(0, t + 1):
            v = t - h
            left = ve - t
            if left % 2:
                continue
            # A salt metal's binary hydride may bond every valence electron (plumbane, PbH4).
            whole_hydride = q == 0 and v == 0 and el in SALT_METALS and t == ve <= 4
            if h > 0 and (first is None or t > first) and not whole_hydride:
                continue
            if t == 0:
                continue
            out.append(atom(el, q, left // 2, 0, v, None, None, h))
    return out


def bare_type(el):
    """The bare neutral atom in its ground state."""
    ve = valence_electrons(el)
    u = GROUND_UNPAIRED[el]
    assert (ve - u) % 2 == 0 and ve >= u, el
    return atom(el, 0, (ve - u) // 2, u)


def valence_electrons(el):
    if el in MAIN_GROUP_VALENCE:
        return MAIN_GROUP_VALENCE[el]
    if el in D_BLOCK:
        return D_BLOCK[el]
    if el in HEAVY:
        return HEAVY[el]
    z = SYMBOLS.index(el) + 1
    return z - (54 if z <= 71 else 86)


# The common oxidation states of the d- and f-block elements, after N. N.
# Greenwood and A. Earnshaw, Chemistry of the Elements (2nd ed.,
# Butterworth-Heinemann, 1997): for each element the positive states its
# chapter treats as the common ones, those of its stable, well-characterised
# compounds, written out here; and beside them (CRYSTAL_STATES) the further
# states that tables of crystal structures list for compounds of these metals
# (AgF2, KAgF4, K3CuF6, K2NiF6, Cs2CoF6, the Rh(IV) and Ir(V) fluorides, NbO,
# ZrCl3, NdI2), so that such a compound's charges written in a document read
# as from SMILES. Each state is typed as a bare ion in its spin states (a
# written RuCl3, [Ru+3] beside three [Cl-], reads as the salt), and a metal
# takes bonds in every charge from the lowest its chloro ates give it to its
# highest listed state (`bonded_charges`; the f block's negative charges
# only in its ates of listed states, `ate_sections`).
GREENWOOD_STATES = {
    "Sc": [3], "Ti": [2, 3, 4], "V": [2, 3, 4, 5], "Cr": [2, 3, 6], "Mn": [2, 3, 4, 6, 7], "Fe": [2, 3],
    "Co": [2, 3], "Ni": [2, 3], "Cu": [1, 2], "Zn": [2],
    "Y": [3], "Zr": [4], "Nb": [3, 5], "Mo": [3, 4, 5, 6], "Tc": [4, 5, 7], "Ru": [2, 3, 4, 8], "Rh": [1, 3],
    "Pd": [2, 4], "Ag": [1], "Cd": [2],
    "Hf": [4], "Ta": [5], "W": [4, 5, 6], "Re": [3, 4, 5, 6, 7], "Os": [2, 3, 4, 6, 8], "Ir": [1, 3, 4],
    "Pt": [2, 4], "Au": [1, 3], "Hg": [1, 2],
    "La": [3], "Ce": [3, 4], "Pr": [3, 4], "Nd": [3], "Pm": [3], "Sm": [2, 3], "Eu": [2, 3], "Gd": [3],
    "Tb": [3, 4], "Dy": [3], "Ho": [3], "Er": [3], "Tm": [2, 3], "Yb": [2, 3], "Lu": [3],
    "Ac": [3], "Th": [4], "Pa": [4, 5], "U": [3, 4, 5, 6], "Np": [3, 4, 5, 6, 7], "Pu": [3, 4, 5, 6],
    "Am": [3, 4, 5, 6], "Cm": [3, 4], "Bk": [3, 4], "Cf": [3], "Es": [3], "Fm": [3], "Md": [2, 3], "No": [2, 3],
    "Lr": [3],
}
CRYSTAL_STATES = {
    "Sc": [2], "Cr": [4, 5], "Co": [1, 4], "Ni": [1, 4], "Cu": [3], "Zr": [2, 3], "Nb": [2, 4], "Mo": [2],
    "Ru": [5, 6], "Rh": [4], "Ag": [2, 3], "Ta": [3, 4], "W": [2, 3], "Ir": [5], "La": [2], "Nd": [2],
}
COMMON_OXIDATION_STATES = {el: sorted(set(states) | set(CRYSTAL_STATES.get(el, [])))
                           for el, states in GREENWOOD_STATES.items()}

# A chloro ate written with separated charges ([MCl6]2- of a metal in state
# q as Cl[M-2](Cl)(Cl)(Cl)(Cl)Cl) holds its metal in charge q - 6, six bonds.
ATE_LIGANDS = 6


def bonded_charges(el, lowest):
    """The charges in which a d-block metal takes bonds: from the lowest a
    chloro ate of a listed state gives it (the lowest state less ATE_LIGANDS),
    or from `lowest` where that is lower, to the highest listed state."""
    states = COMMON_OXIDATION_STATES[el]
    return set(range(min(min(states) - ATE_LIGANDS, lowest), max(states) + 1))


def ate_sections(el, electrons):
    """The negative charges of an f-block metal's ates written with separated
    charges, from its lowest listed state's chloro ate [MCl6] (that state less
    ATE_LIGANDS) to -1: in charge c, one type per bond count t that leaves the
    metal in a listed state t + c, the electrons left paired as far as they go
    ([NpCl6]2- of Np(IV): Np #c-2 #n #u #v6; [UO2Cl4]2- of U(VI): U #c-2 #v8),
    and no bare type."""
    states = COMMON_OXIDATION_STATES[el]
    out = {}
    for c in range(min(states) - ATE_LIGANDS, 0):
        bonds = sorted(q - c for q in states if 1 <= q - c <= min(electrons - c, MOST_BONDS))
        if bonds:
            out[c] = [paired(el, c, electrons, t) for t in bonds]
    return out


# d-block: valence electrons (the group number).
D_BLOCK = {
    "Sc": 3, "Ti": 4, "V": 5, "Cr": 6, "Mn": 7, "Fe": 8, "Co": 9, "Ni": 10, "Cu": 11, "Zn": 12,
    "Y": 3, "Zr": 4, "Nb": 5, "Mo": 6, "Tc": 7, "Ru": 8, "Rh": 9, "Pd": 10, "Ag": 11, "Cd": 12,
    "Hf": 4, "Ta": 5, "W": 6, "Re": 7, "Os": 8, "Ir": 9, "Pt": 10, "Au": 11, "Hg": 12,
}
# f-block: lanthanum to lutetium, actinium to lawrencium (valence electrons
# counted from the preceding noble gas).
F_BLOCK = ("La Ce Pr Nd Pm Sm Eu Gd Tb Dy Ho Er Tm Yb Lu "
           "Ac Th Pa U Np Pu Am Cm Bk Cf Es Fm Md No Lr").split()
# Rutherfordium to hassium: group numbers, the neutral atom only.
HEAVY = {"Rf": 4, "Db": 5, "Sg": 6, "Bh": 7, "Hs": 8}


# The most bonds a metal type holds.
MOST_BONDS = 12


def paired(el, c, electrons, t=0):
    """The state with t bonds whose other electrons pair up as far as they go."""
    left = electrons - c - t
    return atom(el, c, left // 2, left % 2, t)


def with_bonds(el, bare, electrons, charges):
    """The bare states, then the bonded ones, of each charge that leaves electrons."""
    out = {}
    for q in sorted(set(bare) | set(charges)):
        if electrons - q < 0:
            continue
        out[q] = list(bare.get(q, [paired(el, q, electrons)]))
        if q in charges:
            out[q] += [paired(el, q, electrons, t) for t in range(1, min(electrons - q, MOST_BONDS) + 1)]
    return out


def is_bare(pattern):
    """A type with no bonds and no hydrogens: only lone pairs and unpaired electrons."""
    return all(t[:2] in ("#n", "#u") for t in pattern.split()[1:])


def with_ground_state(el, secs):
    """The sections with the neutral bare atom in its ground state: any other
    bare neutral type replaced, the ground state first among them."""
    out = {q: list(p) for q, p in secs.items()}
    if el in SALT_METALS:
        assert not any(is_bare(p) for p in out.get(0, [])), el
        return out
    neutral = out.setdefault(0, [])
    ground = bare_type(el)
    bare_at = [i for i, p in enumerate(neutral) if is_bare(p)]
    if bare_at:
        neutral[bare_at[0]] = ground
        for i in reversed(bare_at[1:]):
            del neutral[i]
    else:
        neutral.append(ground)
    return out


def with_main_group_states(el, secs):
    out = {q: list(p) for q, p in secs.items()}
    for q in MAIN_GROUP_STATES.get(el, []):
        have = out.setdefault(q, [])
        have += [p for p in main_group_states(el, q) if p not in have]
    return out


def sections(el):
    return with_main_group_states(el, with_ground_state(el, base_sections(el)))


def base_sections(el):
    if el in D_BLOCK:
        ve, charges = D_BLOCK[el], COMMON_OXIDATION_STATES[el]
        bare = HAND.get(el)
        # A hand-written section lists the bare ions of the table's states.
        assert bare is None or set(bare) - {0} == set(charges), el
        if bare is None:
            bare = {0: [bare_type(el)]}
            for q in charges:
                bare[q] = states(el, q, 5, ve - q)
        # From -4 at least: the charges that writings of dative bonds with
        # separated charges give a metal (ferrocyanide's Fe-4).
        return with_bonds(el, bare, ve, bonded_charges(el, lowest=-4))
    if el in HAND:
        return HAND[el]
    if el in F_BLOCK:
        ve = valence_electrons(el)
        bare = {0: [bare_type(el)]}
        for q in COMMON_OXIDATION_STATES[el]:
            bare[q] = states(el, q, 7, ve - q, limit=4)
        # Bonds in every charge from the neutral atom's to the highest listed
        # state (uranyl's U+2 with two double bonds), and those of the ates
        # below it.
        secs = with_bonds(el, bare, ve, set(range(0, max(COMMON_OXIDATION_STATES[el]) + 1)))
        secs.update(ate_sections(el, ve))
        return secs
    if el in HEAVY:
        return {0: [bare_type(el)]}
    raise SystemExit(f"no sections for {el}")


def main():
    lines = [
        "# Built-in atom-type registry: per element and charge, the atom types an",
        "# atom may take. Written by tools/gen_atom_types.py; do not edit by hand.",
    ]
    total = 0
    for el in SYMBOLS:
        lines.append("")
        lines.append(f"[{el}]")
        secs = sections(el)
        for q in sorted(secs, key=lambda q: (q != 0, abs(q), q)):
            pats = secs[q]
            total += len(pats)
            lines.append(f"{q} = [" + ", ".join(f'"{p}"' for p in pats) + "]")
    text = "\n".join(lines) + "\n"
    import sys
    sys.stderr.write(f"{len(SYMBOLS)} elements, {total} patterns, {len(text.encode())} bytes\n")
    print("// Written by tools/gen_atom_types.py; do not edit by hand.")
    print("std::string_view default_atom_type_registry_text() {")
    print(f'  return R"toml({text})toml";')
    print("}")


def listed_states():
    """The listed oxidation states as a C++ table, per element in atomic-number order (the resolver's order of
    completions ranks a metal left in an unlisted state after one in a listed state)."""
    print("// Written by tools/gen_atom_types.py --listed-states; do not edit by hand.")
    print("// Per element of the d and f blocks (atomic number), its listed oxidation states.")
    print("constexpr ListedStates kListedStates[] = {")
    for el in SYMBOLS:
        if el in COMMON_OXIDATION_STATES:
            z = SYMBOLS.index(el) + 1
            states = ", ".join(str(q) for q in COMMON_OXIDATION_STATES[el])
            print(f"    {{{z}, {{{states}}}}},  // {el}")
    print("};")


if __name__ == "__main__":
    import sys
    if sys.argv[1:] == ["--listed-states"]:
        listed_states()
    else:
        main()
