"""scripts/setup.sh on the interpreters a new user meets: one that takes pip installs, one a distribution
marks externally managed (pip refuses to install into it), and ones too old or missing.

The externally managed interpreter is made here: a copy of this interpreter's program in a folder of its
own whose standard library (links to this one's) carries the EXTERNALLY-MANAGED marker, so pip refuses to
install into it exactly as it does into Debian's python3. Its site-packages sees this interpreter's
packages, so the virtual environment setup makes from it finds every package it needs already there and
nothing is downloaded. setup runs from a copy of the scripts in a temporary folder, so the .venv/ it
makes is not the repository's, and it builds nothing.
"""

import os
import shutil
import site
import subprocess
import sys
import sysconfig
import zipfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SCRIPTS = ("setup.sh", "project_env.sh")

pytestmark = pytest.mark.skipif(
    shutil.which("dpkg-query") is None, reason="setup.sh checks the system's packages with dpkg"
)


def run(cmd, env=None, cwd=None):
    full = dict(os.environ)
    full.pop("PYTHON", None)
    full.pop("VIRTUAL_ENV", None)
    full.update(env or {})
    return subprocess.run(cmd, env=full, cwd=cwd, capture_output=True, text=True, timeout=600)


def project_copy(folder):
    """A repository folder holding only the scripts setup needs."""
    (folder / "scripts").mkdir(parents=True)
    for name in SCRIPTS:
        shutil.copy(ROOT / "scripts" / name, folder / "scripts" / name)
    return folder


def project_python(repo, python=None):
    """The interpreter the demo and the test command would use in `repo` (what project_env.sh gives)."""
    env = {"PYTHON": python} if python else {}
    script = f'root={repo}; source {repo}/scripts/project_env.sh; pelmanor_python; echo "$PY"'
    out = run(["bash", "-c", script], env=env)
    assert out.returncode == 0, out.stderr
    return out.stdout.strip()


def tiny_wheel(folder):
    """A wheel of one module, to install without any index."""
    name = "pelmanor_setup_probe"
    wheel = folder / f"{name}-1.0-py3-none-any.whl"
    files = {
        f"{name}.py": "VALUE = 1\n",
        f"{name}-1.0.dist-info/METADATA": f"Metadata-Version: 2.1\nName: {name}\nVersion: 1.0\n",
        f"{name}-1.0.dist-info/WHEEL": "Wheel-Version: 1.0\nGenerator: test\nRoot-Is-Purelib: true\nTag: py3-none-any\n",
    }
    record = "".join(f"{path},,\n" for path in files) + f"{name}-1.0.dist-info/RECORD,,\n"
    with zipfile.ZipFile(wheel, "w") as z:
        for path, text in files.items():
            z.writestr(path, text)
        z.writestr(f"{name}-1.0.dist-info/RECORD", record)
    return wheel


@pytest.fixture(scope="module")
def managed_python(tmp_path_factory):
    """A Python interpreter outside any virtual environment that is marked externally managed."""
    base = Path(tmp_path_factory.mktemp("managed"))
    version = f"python{sys.version_info.major}.{sys.version_info.minor}"
    stdlib = Path(sysconfig.get_path("stdlib"))
    (base / "bin").mkdir()
    program = base / "bin" / "python3"
    shutil.copy2(os.path.realpath(sys.executable), program)
    # The shared runtime library, where the program looks for it beside its own folder.
    libdir = sysconfig.get_config_var("LIBDIR")
    for lib in Path(libdir).glob("libpython*") if libdir else []:
        (base / "lib").mkdir(exist_ok=True)
        (base / "lib" / lib.name).symlink_to(lib)
    own_stdlib = base / "lib" / version
    own_stdlib.mkdir(parents=True)
    for entry in stdlib.iterdir():
        if entry.name not in ("site-packages", "dist-packages", "EXTERNALLY-MANAGED"):
            (own_stdlib / entry.name).symlink_to(entry)
    (own_stdlib / "EXTERNALLY-MANAGED").write_text(
        "[externally-managed]\nError=This interpreter is managed by the system: make a virtual environment.\n"
    )
    # Its own site-packages reaches the packages this interpreter runs the tests with.
    packages = own_stdlib / "site-packages"
    packages.mkdir()
    (packages / "this_interpreter.pth").write_text("\n".join(site.getsitepackages()) + "\n")

    probe = run([str(program), "-c", "import sys, sysconfig; print(sys.prefix); print(sysconfig.get_path('stdlib'))"])
    assert probe.returncode == 0, probe.stderr
    assert probe.stdout.split() == [str(base), str(own_stdlib)]
    refused = run([str(program), "-m", "pip", "install", "--no-index", "pelmanor-no-such-package"])
    assert refused.returncode != 0 and "externally-managed-environment" in refused.stdout + refused.stderr
    return program


def test_an_externally_managed_python_gets_the_projects_virtual_environment(tmp_path, managed_python):
    repo = project_copy(tmp_path / "repo")
    first = run(["bash", str(repo / "scripts" / "setup.sh")], env={"PYTHON": str(managed_python)})
    assert first.returncode == 0, first.stdout + first.stderr
    assert "externally managed: making the project's virtual environment in .venv/" in first.stdout
    venv_python = repo / ".venv" / "bin" / "python"
    assert venv_python.exists()

    # The environment is a virtual environment over the managed interpreter, and it holds what setup
    # checks for: pip installs into it and the build backend and test runner import from it.
    probe = run([str(venv_python), "-c",
                 "import sys, pytest, scikit_build_core, pyarrow; print(sys.prefix); print(sys.base_prefix)"])
    assert probe.returncode == 0, probe.stderr
    assert probe.stdout.split() == [str(repo / ".venv"), str(managed_python.parent.parent)]
    wheel = tiny_wheel(tmp_path)
    pip = run([str(venv_python), "-m", "pip", "install", "-q", "--no-index", str(wheel)])
    assert pip.returncode == 0, pip.stdout + pip.stderr
    where = run([str(venv_python), "-c", "import pelmanor_setup_probe as m; print(m.__file__)"])
    assert where.returncode == 0 and where.stdout.startswith(str(repo / ".venv")), where.stdout + where.stderr

    # The demo and the test command run with the environment's interpreter from now on, whatever PYTHON says.
    assert project_python(repo) == str(venv_python)
    assert project_python(repo, str(managed_python)) == str(venv_python)

    # A second run finds everything in place and changes nothing.
    again = run(["bash", str(repo / "scripts" / "setup.sh")], env={"PYTHON": str(managed_python)})
    assert again.returncode == 0, again.stdout + again.stderr
    assert "making" not in again.stdout and "installing" not in again.stdout


def test_a_python_that_takes_pip_installs_is_used_as_it_is(tmp_path):
    repo = project_copy(tmp_path / "repo")
    if sys.prefix == sys.base_prefix and Path(sysconfig.get_path("stdlib"), "EXTERNALLY-MANAGED").exists():
        pytest.skip("the interpreter running the tests is externally managed itself")
    out = run(["bash", str(repo / "scripts" / "setup.sh")], env={"PYTHON": sys.executable})
    assert out.returncode == 0, out.stdout + out.stderr
    assert not (repo / ".venv").exists()
    assert project_python(repo, sys.executable) == sys.executable


def fake_python(folder, version):
    """A program that answers every question with the version an old interpreter would print."""
    program = folder / "python-old"
    program.write_text(f"#!/bin/sh\necho {version}\n")
    program.chmod(0o755)
    return program


@pytest.mark.parametrize(
    "python, message",
    [
        ("old-3.10", "pelmanor needs Python 3.11 or newer, but {python} is 3.10"),
        ("old-2.7", "pelmanor needs Python 3.11 or newer, but {python} is 2.7"),
        ("pelmanor-no-such-python", "no pelmanor-no-such-python found: install Python 3.11 or newer"),
    ],
)
def test_setup_refuses_a_python_it_cannot_use_and_says_why(tmp_path, python, message):
    repo = project_copy(tmp_path / "repo")
    if python.startswith("old-"):
        python = str(fake_python(tmp_path, python.removeprefix("old-")))
    out = run(["bash", str(repo / "scripts" / "setup.sh")], env={"PYTHON": python})
    assert out.returncode != 0
    assert message.format(python=python) in out.stderr
    assert not (repo / ".venv").exists()
