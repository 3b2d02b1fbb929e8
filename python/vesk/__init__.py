"""vesk: a cheminformatics toolkit built on partially known molecular graphs.

The classes and exception types live in the extension module `vesk._native`
and are re-exported here, so that `vesk.ParseError` (the name the exceptions
report) resolves, for pickling among others.
"""

from vesk import _native
from vesk._native import *  # noqa: F401,F403

__all__ = [name for name in vars(_native) if not name.startswith("_")]
