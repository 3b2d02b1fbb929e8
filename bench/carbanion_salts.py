"""Organometallic salts as skeletons against their ionic texts, under atom typing with MostSaturated and the default.

    PYTHONPATH=build/python python3 bench/carbanion_salts.py

About 80 organolithium, -sodium, -potassium, Grignard, organozinc and cuprate salts (and a few amides and
alkoxides beside them), each written as its ionic SMILES and drawn as its skeleton: RDKit's atoms and bonds, the
metal a component of its own, charges and hydrogens open, with Kekule bonds ("kek") and with aromatic bonds written
"1#a" ("arom"), in its own numbering and three random ones. Per row: the outcome under atom typing with the
MostSaturated tie-break (`ms`), under the default model (`def`), and under `ms` with a charge sum of 0 over the
whole molecule (`sum0`: the readings at the net charge nearest zero). A Determined answer prints its net charge and
`=salt` when it is the written salt (`(sym)` when a symmetry moves the charge to another atom than the text's),
else `other`. An answer off zero where `sum0` reads is a reading away from the net charge nearest zero.
"""
import sys, random
from rdkit import Chem
from vesk import ChemistryModel as CM, Molecule, ValenceModel as VM, ValenceTieBreak as TB, Solution

d = CM.default()
ms = CM(connectivity=d.connectivity, aromaticity=d.aromaticity, stereo=d.stereo,
        valence=VM(candidates=d.valence.candidates, tie_break=TB.MostSaturated))

SALTS = [
 ("MeLi", "[Li+].[CH3-]"), ("EtLi", "[Li+].C[CH2-]"), ("n-BuLi", "[Li+].CCC[CH2-]"), ("s-BuLi", "[Li+].CC[CH-]C"),
 ("t-BuLi", "[Li+].C[C-](C)C"), ("i-PrLi", "[Li+].C[CH-]C"), ("n-HexLi", "[Li+].CCCCC[CH2-]"),
 ("cyclopropylLi", "[Li+].[CH-]1CC1"), ("PhLi", "[Li+].[c-]1ccccc1"), ("2-thienylLi", "[Li+].[c-]1cccs1"),
 ("2-furylLi", "[Li+].[c-]1ccco1"), ("2-lithiopyridine", "[Li+].[c-]1ccccn1"), ("3-lithiopyridine", "[Li+].[c-]1cccnc1"),
 ("2-lithiothiazole", "[Li+].[c-]1nccs1"), ("1-naphthylLi", "[Li+].[c-]1cccc2ccccc12"),
 ("o-tolylLi", "[Li+].Cc1cccc[c-]1"), ("4-anisylLi", "[Li+].COc1cc[c-]cc1"), ("mesitylLi", "[Li+].Cc1cc(C)[c-]c(C)c1"),
 ("LiCH2SiMe3", "[Li+].C[Si](C)(C)[CH2-]"), ("Li acetylide", "[Li+].[C-]#C"),
 ("Li phenylacetylide", "[Li+].[C-]#Cc1ccccc1"), ("Li TMS-acetylide", "[Li+].C[Si](C)(C)C#[C-]"),
 ("vinylLi", "[Li+].[CH-]=C"), ("allylLi", "[Li+].[CH2-]C=C"), ("benzylLi", "[Li+].[CH2-]c1ccccc1"),
 ("2-lithio-1,3-dithiane", "[Li+].[CH-]1SCCCS1"), ("LiCp", "[Li+].[cH-]1cccc1"),
 ("LDA", "[Li+].CC(C)[N-]C(C)C"), ("LiHMDS", "[Li+].C[Si](C)(C)[N-][Si](C)(C)C"),
 ("LiTMP", "[Li+].CC1(C)CCCC(C)(C)[N-]1"), ("LiNH2", "[Li+].[NH2-]"),
 ("Me2CuLi", "[Li+].C[Cu-]C"), ("n-Bu2CuLi", "[Li+].CCCC[Cu-]CCCC"),
 ("MeNa", "[Na+].[CH3-]"), ("PhNa", "[Na+].[c-]1ccccc1"), ("NaCp", "[Na+].[cH-]1cccc1"),
 ("Na acetylide", "[Na+].[C-]#C"), ("NaNH2", "[Na+].[NH2-]"), ("NaHMDS", "[Na+].C[Si](C)(C)[N-][Si](C)(C)C"),
 ("benzylNa", "[Na+].[CH2-]c1ccccc1"), ("Na trityl", "[Na+].[C-](c1ccccc1)(c1ccccc1)c1ccccc1"),
 ("KCp", "[K+].[cH-]1cccc1"), ("KHMDS", "[K+].C[Si](C)(C)[N-][Si](C)(C)C"), ("benzylK", "[K+].[CH2-]c1ccccc1"),
 ("K acetylide", "[K+].[C-]#C"), ("KCH2TMS", "[K+].C[Si](C)(C)[CH2-]"), ("MeK", "[K+].[CH3-]"),
 ("MeMgBr", "[Mg+2].[CH3-].[Br-]"), ("MeMgCl", "[Mg+2].[CH3-].[Cl-]"), ("MeMgI", "[Mg+2].[CH3-].[I-]"),
 ("EtMgBr", "[Mg+2].C[CH2-].[Br-]"), ("iPrMgCl", "[Mg+2].C[CH-]C.[Cl-]"), ("n-BuMgCl", "[Mg+2].CCC[CH2-].[Cl-]"),
 ("t-BuMgCl", "[Mg+2].C[C-](C)C.[Cl-]"), ("PhMgBr", "[Mg+2].[c-]1ccccc1.[Br-]"),
 ("vinylMgBr", "[Mg+2].[CH-]=C.[Br-]"), ("allylMgCl", "[Mg+2].[CH2-]C=C.[Cl-]"),
 ("benzylMgCl", "[Mg+2].[CH2-]c1ccccc1.[Cl-]"), ("iPrMgCl.LiCl", "[Mg+2].C[CH-]C.[Cl-].[Li+].[Cl-]"),
 ("cyclohexylMgBr", "[Mg+2].[CH-]1CCCCC1.[Br-]"), ("4-anisylMgBr", "[Mg+2].COc1cc[c-]cc1.[Br-]"),
 ("2-thienylMgBr", "[Mg+2].[c-]1cccs1.[Br-]"), ("ethynylMgBr", "[Mg+2].[C-]#C.[Br-]"),
 ("4-F-phenylMgBr", "[Mg+2].Fc1cc[c-]cc1.[Br-]"), ("Me2Mg", "[Mg+2].[CH3-].[CH3-]"),
 ("TMSCH2MgCl", "[Mg+2].C[Si](C)(C)[CH2-].[Cl-]"), ("Me2N(CH2)3MgCl", "[Mg+2].CN(C)CC[CH2-].[Cl-]"),
 ("MgCp2", "[Mg+2].[cH-]1cccc1.[cH-]1cccc1"), ("Et2Zn", "[Zn+2].C[CH2-].C[CH2-]"), ("Me2Zn", "[Zn+2].[CH3-].[CH3-]"),
 ("PhZnCl", "[Zn+2].[c-]1ccccc1.[Cl-]"), ("BnZnBr", "[Zn+2].[CH2-]c1ccccc1.[Br-]"),
 ("Reformatsky", "[Zn+2].[CH2-]C(=O)OCC.[Br-]"), ("EtZnCl", "[Zn+2].C[CH2-].[Cl-]"),
 ("MeCu", "[Cu+].[CH3-]"), ("Me3SiLi", "[Li+].C[Si-](C)C"),
 ("Li ethoxide (O)", "[Li+].CC[O-]"), ("Na tBuO (O)", "[Na+].CC(C)(C)[O-]"),
]

def skeleton(smi, aromatic_bonds, seed=None):
    m = Chem.MolFromSmiles(smi)
    Chem.Kekulize(m, clearAromaticFlags=False)
    n = m.GetNumAtoms()
    order = list(range(n))
    if seed is not None:
        random.Random(seed).shuffle(order)
    atoms = [None] * n
    for a in m.GetAtoms():
        atoms[order[a.GetIdx()]] = a.GetSymbol()
    bonds = []
    for b in m.GetBonds():
        if aromatic_bonds and b.GetIsAromatic():
            o = "1#a"
        else:
            o = {Chem.BondType.SINGLE: "1", Chem.BondType.DOUBLE: "2", Chem.BondType.TRIPLE: "3"}[b.GetBondType()]
        bonds.append(f'[{order[b.GetBeginAtomIdx()]} {order[b.GetEndAtomIdx()]} "{o}"]')
    return atoms, bonds, order

def doc(atoms, bonds, extra=""):
    t = '{:atoms [%s]' % " ".join(f'"{a}"' for a in atoms)
    if bonds: t += ' :bonds [%s]' % " ".join(bonds)
    return t + extra + "}"

def states(mol, order):
    at = mol.atoms
    return [(at[order[i]].element.as_lit().symbol, at[order[i]].charge.as_lit(), at[order[i]].implicit_hydrogens.as_lit(),
             at[order[i]].unpaired_electrons.count.as_lit()) for i in range(len(order))]

def kekule(smi):
    m = Chem.MolFromSmiles(smi); Chem.Kekulize(m, clearAromaticFlags=True)
    return Chem.MolToSmiles(m, kekuleSmiles=True)

def summary(sol, ionic, order, ref):
    kind = type(sol).__name__
    if kind == "Determined":
        mol = sol.molecule
        net = sum(a.charge.as_lit() for a in mol.atoms)
        same = mol.canonical_eq(Molecule.from_smiles(ionic, chemistry_model=d)) or mol.canonical_eq(Molecule.from_smiles(kekule(ionic), chemistry_model=d))
        st = states(mol, order)
        per_atom = st == ref
        return kind, net, ("=salt" if same else "other") + ("" if per_atom or not same else "(sym)"), mol
    return kind, None, "", None

def main():
    rows = []
    for name, ionic in SALTS:
        r = Chem.MolFromSmiles(ionic)
        ref = [(a.GetSymbol(), a.GetFormalCharge(), a.GetTotalNumHs(), a.GetNumRadicalElectrons()) for a in r.GetAtoms()]
        vk = Molecule.from_smiles(ionic, chemistry_model=d)
        assert states(vk, list(range(len(ref)))) == ref, (name, states(vk, list(range(len(ref)))), ref)
        out = [name]
        for arom in (False, True):
            res = {}
            for seed in (None, 1, 2, 3):
                atoms, bonds, order = skeleton(ionic, arom, seed)
                for mname, model in (("ms", ms), ("def", d)):
                    sol = Molecule.parse(doc(atoms, bonds)).resolve(chemistry_model=model)
                    k, net, same, mol = summary(sol, ionic, order, ref)
                    res.setdefault(mname, set()).add((k, net, same))
                # nearest zero probe
                sol0 = Molecule.parse(doc(atoms, bonds, " :constraints [{:charge-sum {:sum 0}}]")).resolve(chemistry_model=ms)
                k0, net0, same0, _ = summary(sol0, ionic, order, ref)
                res.setdefault("sum0", set()).add((k0, net0, same0))
            out.append((("arom" if arom else "kek"), {k: sorted(v, key=str) for k, v in res.items()}))
        rows.append(out)
        print(name, ionic)
        for form, res in out[1:]:
            print("   ", form, " | ".join(f"{k}: " + "; ".join(f"{a} net={b} {c}" for a, b, c in v) for k, v in res.items()))
        sys.stdout.flush()

main()
