"""scripts/python-env, which scripts/install, scripts/test, scripts/fuzz, bench/run and .ci/run source to agree on one
interpreter: $PYTHON, else the active virtual environment's, else the checkout's .venv, else python3; a virtual
environment's bin directory goes first on PATH."""

import os
import pathlib
import shutil
import subprocess
import sys
import venv

import pytest

HELPER = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "python-env"


@pytest.fixture(scope="module")
def checkout(tmp_path_factory):
    """A checkout holding the helper, with a .venv, and another virtual environment beside it."""
    if shutil.which("bash") is None:
        pytest.skip("no bash")
    root = tmp_path_factory.mktemp("checkout")
    (root / "scripts").mkdir()
    shutil.copy(HELPER, root / "scripts" / "python-env")
    venv.create(root / ".venv", with_pip=False, symlinks=True)
    venv.create(root / "other", with_pip=False, symlinks=True)
    return root


def chosen(root, env):
    """(python, first PATH entry, exported PYTHON) as the helper leaves them."""
    base = {k: v for k, v in os.environ.items() if k not in ("PYTHON", "VIRTUAL_ENV")}
    script = f'root={root}; source "$root/scripts/python-env"; printf "%s\\n" "$python" "${{PATH%%:*}}" "$PYTHON"'
    out = subprocess.run(["bash", "-c", script], env={**base, **env}, check=True, capture_output=True, text=True)
    return tuple(out.stdout.splitlines())


@pytest.mark.parametrize("env, python, first_on_path", [
    ({}, ".venv/bin/python", ".venv/bin"),
    ({"VIRTUAL_ENV": "{root}/other"}, "other/bin/python", "other/bin"),
    ({"VIRTUAL_ENV": "{root}/missing"}, ".venv/bin/python", ".venv/bin"),
    ({"PYTHON": "{root}/other/bin/python", "VIRTUAL_ENV": "{root}/.venv"}, "other/bin/python", "other/bin"),
], ids=["checkout-venv", "active-venv", "stale-venv-variable", "python-variable-first"])
def test_the_interpreter_chosen(checkout, env, python, first_on_path):
    env = {k: v.format(root=checkout) for k, v in env.items()}
    got_python, first, exported = chosen(checkout, env)
    assert got_python == str(checkout / python) == exported
    assert first == str(checkout / first_on_path)


def test_without_a_virtual_environment_python3_and_path_as_it_was(tmp_path):
    (tmp_path / "scripts").mkdir()
    shutil.copy(HELPER, tmp_path / "scripts" / "python-env")
    in_venv = subprocess.run(["python3", "-c", "import sys; print(sys.prefix != sys.base_prefix)"],
                             capture_output=True, text=True).stdout.strip()
    if in_venv != "False":
        pytest.skip("python3 on PATH runs in a virtual environment")
    path = os.environ["PATH"]
    got_python, first, exported = chosen(tmp_path, {"PATH": path})
    assert (got_python, exported) == ("python3", "python3")
    assert first == path.split(":")[0]


def test_every_test_module_collects_without_rdkit(tmp_path):
    """RDKit is never a test dependency (a fresh Debian machine has none): with it unimportable, every test module
    still collects (those that compare with RDKit skip whole)."""

    (tmp_path / "sitecustomize.py").write_text(
        "import sys\n"
        "class HideRdkit:\n"
        "    def find_spec(self, name, path=None, target=None):\n"
        "        if name == 'rdkit' or name.startswith('rdkit.'):\n"
        "            raise ModuleNotFoundError(f'No module named {name!r}')\n"
        "sys.meta_path.insert(0, HideRdkit())\n")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in [str(tmp_path), os.environ.get("PYTHONPATH")] if p))
    tests = pathlib.Path(__file__).resolve().parent
    run = subprocess.run([sys.executable, "-m", "pytest", "--collect-only", "-q", "-p", "no:cacheprovider", str(tests)],
                         env=env, capture_output=True, text=True, cwd=tests.parents[1])
    assert run.returncode == 0, run.stdout[-4000:] + run.stderr[-2000:]
