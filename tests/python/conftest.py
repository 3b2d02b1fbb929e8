"""Fixtures shared by the Python tests."""

import os
import pathlib

import pytest

_ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture
def shared_data():
    """Returns a function giving the path of a file of the shared test data.

    The data lives outside the repository: $VESK_SHARED_DATA_DIR, or
    ../shared/data beside the checkout. A missing file skips the test with one
    message naming it, or fails it when VESK_REQUIRE_SHARED_DATA=1 (CI sets it),
    so CI never skips these tests silently.
    """
    base = pathlib.Path(os.environ.get("VESK_SHARED_DATA_DIR") or _ROOT.parent / "shared" / "data")

    def path(relative):
        p = base / relative
        if not p.is_file():
            message = (
                f"shared test data not found: {p} (set VESK_SHARED_DATA_DIR to the directory holding "
                f"molecules/; VESK_REQUIRE_SHARED_DATA=1 makes this a failure)"
            )
            if os.environ.get("VESK_REQUIRE_SHARED_DATA", "") not in ("", "0"):
                pytest.fail(message)
            pytest.skip(message)
        return p

    return path
