import glob
import importlib
import os
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


@pytest.fixture(scope="session")
def double():
    """The binding over the scripted engine stand-in (`_pelmanor_double`), built beside the module
    by the same build (scripts/test.sh builds both in build/release and installs the module from there), or
    found on the Python path first."""
    try:
        return importlib.import_module("_pelmanor_double")
    except ImportError:
        pass
    for build in ("build/release", "build/python", "build/pydev"):
        found = glob.glob(os.path.join(ROOT, build, "src", "python", "_pelmanor_double*.so"))
        if found:
            sys.path.insert(0, os.path.dirname(found[0]))
            try:
                module = importlib.import_module("_pelmanor_double")
            finally:
                sys.path.pop(0)
            return module
    pytest.fail("the test module _pelmanor_double was not built (run scripts/test.sh)")


@pytest.fixture
def engine(double):
    """The double with its event log emptied before and checked for use-after-close after."""
    double.events()
    yield double
    leftover = double.events()
    assert not [e for e in leftover if e.startswith("USE AFTER CLOSE")], leftover
