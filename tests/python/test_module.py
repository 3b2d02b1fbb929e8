import importlib.machinery
import pathlib

import vesk
from vesk import _native


def test_native_module_is_abi3_extension():
    path = pathlib.Path(_native.__file__)
    assert path.name == "_native.abi3.so"
    assert path.parent == pathlib.Path(vesk.__file__).parent
    assert any(path.name.endswith(s) for s in importlib.machinery.EXTENSION_SUFFIXES)


def test_native_module_identity():
    assert _native.__name__ == "vesk._native"
    assert _native.__doc__ == (
        "The native extension module. Wrapper types are registered here as the\n"
        "binding grows; the graph domain is gated behind the `graph` feature."
    )
    assert not [n for n, v in vars(_native).items() if callable(v) and not isinstance(v, type)]
