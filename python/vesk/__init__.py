"""vesk: a cheminformatics toolkit built on partially known molecular graphs.

Start from a molecule read from SMILES with `Molecule.from_smiles`:

    >>> from vesk import Molecule
    >>> phenol = Molecule.from_smiles("c1ccccc1O")
    >>> phenol
    Molecule(atoms=7, bonds=7, aromatic_systems=1)
    >>> phenol.canonical_eq(Molecule.from_smiles("Oc1ccccc1"))
    True

The README of the source checkout (README.md) tours the rest: atoms, bonds and aromatic systems, canonical forms,
substructure search, fingerprints, edits, reactions, the text notation (`Molecule.parse`, `render`) and resolving
half-drawn structures under chemistry models; docs/ holds the notation and the models in detail. `help(Molecule)`
lists a molecule's methods.

The classes and exception types live in the extension module `vesk._native`
and are re-exported here, so that `vesk.ParseError` (the name the exceptions
report) resolves, for pickling among others.
"""

from vesk import _native
from vesk._native import *  # noqa: F401,F403

__all__ = [name for name in vars(_native) if not name.startswith("_")]
