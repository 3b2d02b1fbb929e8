#!/usr/bin/env python3
"""Generate the known-isotope table of the chem layer from the AME2020 mass table.

Usage: gen_isotope_masses.py MASS_MAS20 OUTPUT_INC

Reads the fixed-width AME2020 file `mass.mas20`, takes the atomic mass of every
known nuclide (membership below), rounds it to six decimals in u and writes a
C++ fragment with:
  - kIsotopeRanges: per element (Z = 1..118) the least and greatest mass number
    of its known nuclides and the offset of the least one in kIsotopeMasses;
  - kIsotopeMasses: one mass per mass number of each range, 0.0 for a gap;
  - kLightIsotopeBits: for Z = 1..20 one 64-bit word, bit A set when A is a
    known mass number (the table answers mass numbers 0..59).
"""

import sys
from decimal import ROUND_HALF_EVEN, Decimal

SYMBOLS = """H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe Co Ni Cu
Zn Ga Ge As Se Br Kr Rb Sr Y Zr Nb Mo Tc Ru Rh Pd Ag Cd In Sn Sb Te I Xe Cs Ba La Ce Pr Nd Pm Sm
Eu Gd Tb Dy Ho Er Tm Yb Lu Hf Ta W Re Os Ir Pt Au Hg Tl Pb Bi Po At Rn Fr Ra Ac Th Pa U Np Pu Am
Cm Bk Cf Es Fm Md No Lr Rf Db Sg Bh Hs Mt Ds Rg Cn Nh Fl Mc Lv Ts Og""".split()
assert len(SYMBOLS) == 118

# Light elements: the mass numbers the bit table marks as known.
LIGHT_BITS = {
    "H": "1-3", "He": "3-4,6,8", "Li": "6-9,11", "Be": "7,9-12,14", "B": "8,10-15,17,19",
    "C": "9-20,22", "N": "12-23", "O": "13-24", "F": "17-27,29,31", "Ne": "17-32,34",
    "Na": "20-35,37,39", "Mg": "20-38,40", "Al": "22-43", "Si": "22-45", "P": "26-47",
    "S": "27-49", "Cl": "31-52", "Ar": "31-54", "K": "35-59", "Ca": "35-59",
}
# Entries of the mass table beyond the bit table: Ca-60 and Ca-61 (mass numbers
# above 59) and three nuclides the bit table leaves out on purpose.
LIGHT_EXTRA = {"Ca": [60, 61], "Li": [3], "Be": [5], "B": [6]}
# Heavier elements: contiguous ranges, except Rh which lacks 89.
HEAVY = """Sc 40-63; Ti 39-65; V 43-67; Cr 42-70; Mn 46-73; Fe 45-76; Co 50-78; Ni 48-82;
Cu 55-83; Zn 54-85; Ga 60-87; Ge 59-90; As 64-92; Se 63-95; Br 69-98; Kr 67-101; Rb 72-104;
Sr 73-107; Y 75-109; Zr 77-113; Nb 82-116; Mo 81-119; Tc 86-122; Ru 85-125; Rh 88,90-128;
Pd 90-131; Ag 92-132; Cd 94-134; In 96-137; Sn 99-140; Sb 104-142; Te 104-145; I 107-147;
Xe 108-150; Cs 111-152; Ba 113-154; La 116-157; Ce 119-158; Pr 121-161; Nd 124-163; Pm 126-165;
Sm 128-168; Eu 130-169; Gd 133-172; Tb 135-174; Dy 138-176; Ho 140-178; Er 142-180; Tm 144-181;
Yb 148-185; Lu 150-188; Hf 153-190; Ta 155-194; W 157-197; Re 159-199; Os 161-203; Ir 164-205;
Pt 165-208; Au 169-210; Hg 170-216; Tl 176-218; Pb 178-220; Bi 184-224; Po 186-227; At 191-229;
Rn 193-231; Fr 197-233; Ra 201-235; Ac 205-237; Th 208-239; Pa 211-241; U 215-243; Np 219-245;
Pu 221-247; Am 223-249; Cm 231-252; Bk 233-254; Cf 237-256; Es 239-258; Fm 241-260; Md 244-262;
No 249-264; Lr 251-266; Rf 253-268; Db 255-270; Sg 258-273; Bh 260-278; Hs 263-280; Mt 265-282;
Ds 267-284; Rg 272-286; Cn 276-288; Nh 278-290; Fl 284-291; Mc 287-292; Lv 289-293; Ts 291-294;
Og 293-295"""

EXPECTED_COUNT = 3432
# Masses that must come out exactly.
CHECKS = {("H", 1): "1.007825", ("H", 2): "2.014102", ("C", 12): "12.0", ("C", 13): "13.003355",
          ("O", 16): "15.994915", ("Cl", 35): "34.968853", ("Cl", 37): "36.965903",
          ("Fe", 56): "55.934936", ("U", 238): "238.050787"}


def parse_ranges(text):
    out = []
    for part in text.split(","):
        part = part.strip()
        if "-" in part:
            lo, hi = part.split("-")
            out.extend(range(int(lo), int(hi) + 1))
        else:
            out.append(int(part))
    return out


def membership():
    known = {}
    for sym, ranges in LIGHT_BITS.items():
        known[sym] = set(parse_ranges(ranges))
    for sym, extra in LIGHT_EXTRA.items():
        known[sym] |= set(extra)
    for item in HEAVY.replace("\n", " ").split(";"):
        sym, ranges = item.split()
        known[sym] = set(parse_ranges(ranges))
    assert set(known) == set(SYMBOLS), set(SYMBOLS) - set(known)
    return known


def read_ame(path):
    """(Z, A) -> atomic mass in u as a Decimal."""
    masses = {}
    with open(path, encoding="ascii") as f:
        lines = f.read().splitlines()
    start = next(i for i, line in enumerate(lines) if "MICRO-U" in line.upper()) + 1
    for line in lines[start:]:
        if len(line) < 123 or not line[14:19].strip().isdigit():
            continue
        z = int(line[9:14])
        a = int(line[14:19])
        whole = line[106:109].strip()
        micro = line[110:123].strip().replace("#", ".")
        masses[(z, a)] = Decimal(whole) + Decimal(micro) / Decimal(1000000)
    return masses


def rounded(mass):
    text = str(mass.quantize(Decimal("0.000001"), rounding=ROUND_HALF_EVEN))
    text = text.rstrip("0")
    return text + "0" if text.endswith(".") else text


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    ame = read_ame(sys.argv[1])
    known = membership()
    ranges, masses, bits = [], [], []
    count = 0
    for z, sym in enumerate(SYMBOLS, start=1):
        numbers = sorted(known[sym])
        lo, hi = numbers[0], numbers[-1]
        ranges.append((lo, hi, len(masses)))
        for a in range(lo, hi + 1):
            if a in known[sym]:
                if (z, a) not in ame:
                    sys.exit(f"{sym}-{a} is missing from the mass table")
                masses.append(rounded(ame[(z, a)]))
                count += 1
            else:
                masses.append("0.0")
        if z <= 20:
            word = 0
            for a in known[sym] - set(LIGHT_EXTRA.get(sym, [])):
                assert a <= 59
                word |= 1 << a
            bits.append(word)
    if count != EXPECTED_COUNT:
        sys.exit(f"{count} known nuclides, expected {EXPECTED_COUNT}")
    for (sym, a), want in CHECKS.items():
        z = SYMBOLS.index(sym) + 1
        lo, _, offset = ranges[z - 1]
        got = masses[offset + a - lo]
        if got != want:
            sys.exit(f"{sym}-{a}: {got}, expected {want}")

    out = []
    out.append("// Generated by tools/gen_isotope_masses.py from the AME2020 atomic mass table")
    out.append("// (mass.mas20), masses in u rounded to six decimals. Do not edit by hand.")
    out.append("")
    out.append(f"inline constexpr std::size_t kKnownIsotopeCount = {count};")
    out.append("")
    out.append("// Per element, Z = 1..118: least and greatest known mass number, offset of the least.")
    out.append("inline constexpr IsotopeRange kIsotopeRanges[118] = {")
    for z, (lo, hi, offset) in enumerate(ranges, start=1):
        out.append(f"    {{{lo}, {hi}, {offset}}},  // {SYMBOLS[z - 1]}")
    out.append("};")
    out.append("")
    out.append("// One mass per mass number of each range; 0.0 marks a mass number that is not known.")
    out.append(f"inline constexpr double kIsotopeMasses[{len(masses)}] = {{")
    for z, (lo, hi, offset) in enumerate(ranges, start=1):
        values = masses[offset:offset + hi - lo + 1]
        out.append(f"    // {SYMBOLS[z - 1]} {lo}..{hi}")
        for i in range(0, len(values), 6):
            out.append("    " + " ".join(v + "," for v in values[i:i + 6]))
    out.append("};")
    out.append("")
    out.append("// Z = 1..20: bit A set when mass number A (0..59) is a known isotope.")
    out.append("inline constexpr std::uint64_t kLightIsotopeBits[20] = {")
    for z, word in enumerate(bits, start=1):
        out.append(f"    0x{word:016x}ULL,  // {SYMBOLS[z - 1]}")
    out.append("};")
    with open(sys.argv[2], "w", encoding="ascii") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
