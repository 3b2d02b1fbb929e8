"""vesk: a cheminformatics toolkit built on partially known molecular graphs."""

from vesk import _native

__all__ = ["_native"]
