#!/usr/bin/env python3
"""Writes the built-in atom-type registry (src/chemistry/atom_types.inc).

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
- A ring nitrogen with three bonds brings its pair to an aromatic system
  ("N #v3 #a2"); no type keeps it out (the pyrrole, N-methylpyrrole and
  uracil nitrogens alike). A ring N+ with an exocyclic double bond gives
  its ring no electron, as a ring carbon does ("N #c+ #v4 #a0": a phenazine
  N-oxide written [n+](=O)).
- Phosphorus with five covalences takes two hydrogens only beside a double
  bond, with two neighbours ("P #v3 #h2 #D2": hypophosphorous acid), so a
  phosphine's three single bonds never make it a PR3H2; one hydrogen fills
  any four bonds ("P #v4 #h": R2P(=O)H, H-phosphonates). A phosphorus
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
  #u4); each bare common cation spreads its electrons over the d orbitals
  high-spin, then with two, four unpaired electrons fewer (at most three
  states; Fe+2: #n #u4, #n2 #u2, #n3).
- A d-block metal with bonds, in any charge from -4 to its highest common
  cation's: one type per bond count t, from 1 to the valence electrons left
  after the charge (at most MOST_BONDS), the electrons left after the bonds
  paired as far as they go (Fe with three bonds: #n2 #u #v3; Zn-2 with
  four: #c-2 #n5 #v4). These
  are the states the SMILES valence counts for a metal, whose table has no
  entry for it, and the charges are those that writings of dative bonds with
  separated charges give a metal (a zinc porphyrin's Zn-2 between two N+,
  ferrocyanide's Fe-4). A charge without a bare state above gets one bare
  type alike (Co+1: #c+ #n4). Metals take no hydrogens: a skeleton's metal
  atom keeps the bonds it is drawn with.
- f-block metals: the bare states over seven f orbitals (U: #n #u4; U+6:
  bare), a cation's down to its lowest spin as for the d-block (Gd+3: #u7,
  #n #u5, #n2 #u3, #n3 #u), and the bonded types as for the d-block in the
  neutral and the common cations' sections.
- Rutherfordium to hassium: the neutral atom only.

Run: python3 tools/gen_atom_types.py > src/chemistry/atom_types.inc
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
             "C #c- #v2 #a2 #h"],
    },
    "N": {
        0: split("N", 3, n=1) + ["N #n #v2 #a", "N #v3 #a2", "N #v2 #a2 #h"]
        + split("N", 2, n=1, u=1) + split("N", 1, n=1, u=2) + split("N", 1, n=2),
        1: split("N", 4, c=1) + ["N #c+ #v3 #a", "N #c+ #v2 #a #h", "N #c+ #v4 #a0", "N #c+ #n #v2"],
        -1: split("N", 2, c=-1, n=2) + ["N #c- #n #v2 #a2", "N #c- #n #v3 #a"],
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
        1: split("S", 3, c=1, n=1) + ["S #c+ #n #v2 #a", "S #c+ #v5"],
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
           1: split("Se", 3, c=1, n=1) + ["Se #c+ #n #v2 #a"], 2: ["Se #c+2 #v4"], -1: ["Se #c- #n3 #v"],
           -2: ["Se #c-2 #n4"]},
    "Br": {0: ["Br #n3 #v", "Br #n3 #h", "Br #n3 #u", "Br #n2 #v3", "Br #n #v5", "Br #v7"], -1: ["Br #c- #n4"],
           **separated("Br")},
    "Kr": {0: ["Kr #n4", "Kr #n3 #v2"]},
    "Rb": {0: ["Rb #v"], 1: ["Rb #c+"]},
    "Sr": {0: ["Sr #v2"], 2: ["Sr #c+2"]},
    "In": {0: ["In #v3"], 1: ["In #c+ #n"], 3: ["In #c+3"]},
    "Sn": {0: split("Sn", 4) + ["Sn #n #v2"], 2: ["Sn #c+2 #n"], 4: ["Sn #c+4"]},
    "Sb": {0: ["Sb #n #v3", "Sb #v5"], -1: ["Sb #c- #v6"], 3: ["Sb #c+3 #n"]},
    "Te": {0: split("Te", 2, n=2) + ["Te #n #v4", "Te #v6"], 1: split("Te", 3, c=1, n=1), -2: ["Te #c-2 #n4"]},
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

# d-block: (valence electrons = group number, common cation charges).
D_BLOCK = {
    "Sc": (3, [3]), "Ti": (4, [3, 4]), "V": (5, [3, 5]), "Cr": (6, [3, 6]), "Mn": (7, [2, 7]),
    "Fe": (8, [2, 3]), "Co": (9, [2, 3]), "Ni": (10, [2]), "Cu": (11, [1, 2]), "Zn": (12, [2]),
    "Y": (3, [3]), "Zr": (4, [4]), "Nb": (5, [5]), "Mo": (6, [4, 6]), "Tc": (7, [7]), "Ru": (8, [2]),
    "Rh": (9, [3]), "Pd": (10, [2]), "Ag": (11, [1]), "Cd": (12, [2]),
    "Hf": (4, [4]), "Ta": (5, [5]), "W": (6, [6]), "Re": (7, [7]), "Os": (8, [4]), "Ir": (9, [3]),
    "Pt": (10, [2, 4]), "Au": (11, [1, 3]), "Hg": (12, [2]),
}
# f-block: valence electrons counted from the preceding noble gas; cations.
F_BLOCK = {
    "La": [3], "Ce": [3, 4], "Pr": [3], "Nd": [3], "Pm": [3], "Sm": [2, 3], "Eu": [2, 3], "Gd": [3], "Tb": [3],
    "Dy": [3], "Ho": [3], "Er": [3], "Tm": [3], "Yb": [2, 3], "Lu": [3],
    "Ac": [3], "Th": [4], "Pa": [5], "U": [4, 6], "Np": [5], "Pu": [4], "Am": [3], "Cm": [3], "Bk": [3],
    "Cf": [3], "Es": [3], "Fm": [3], "Md": [3], "No": [2], "Lr": [3],
}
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


def sections(el):
    if el in D_BLOCK:
        ve, charges = D_BLOCK[el]
        bare = HAND.get(el)
        if bare is None:
            bare = {0: states(el, 0, 5, ve - 2, core_pairs=1, limit=1)}
            for q in charges:
                bare[q] = states(el, q, 5, ve - q)
        return with_bonds(el, bare, ve, set(range(-4, max(charges) + 1)))
    if el in HAND:
        return HAND[el]
    if el in F_BLOCK:
        z = SYMBOLS.index(el) + 1
        ve = z - (54 if z <= 71 else 86)
        bare = {0: states(el, 0, 7, ve - 2, core_pairs=1, limit=1)}
        for q in F_BLOCK[el]:
            bare[q] = states(el, q, 7, ve - q, limit=4)
        return with_bonds(el, bare, ve, set(bare))
    if el in HEAVY:
        return {0: states(el, 0, 5, HEAVY[el] - 2, core_pairs=1, limit=1)}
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


if __name__ == "__main__":
    main()
