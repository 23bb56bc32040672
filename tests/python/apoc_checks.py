"""Checking extended function calls from Cypher: a database per test module, one call's value or error
text, expected errors, and an equality that tells Integer from Float, Bool from Integer and -0.0 from 0.0."""

import math

import pytest

import pelmanor


@pytest.fixture(scope="module")
def db(tmp_path_factory):
    d = pelmanor.open(str(tmp_path_factory.mktemp("apoc") / "g.pmdb"))
    yield d
    d.close()


def value_of(db, expr, params=None):
    with db.begin() as tx:
        return tx.execute(f"RETURN {expr} AS v", params or {}).data()[0]["v"]


def error_of(db, expr):
    with db.begin() as tx:
        with pytest.raises(pelmanor.PelmanorError) as info:
            tx.execute(f"RETURN {expr} AS v")
    return str(info.value)


class Err:
    """An expected error: its kind word as the message starts ("type", "semantic", "runtime") and text."""

    def __init__(self, kind, text):
        self.kind, self.text = kind, text

    def __repr__(self):
        return f"Err({self.kind!r}, {self.text!r})"


NEG_ZERO = object()  # the Float -0.0, told apart from 0.0 by its sign


def same(got, want):
    """Equality that tells Integer from Float and Bool from Integer, compares float signs of zero and
    treats NaN as equal to NaN."""
    if want is NEG_ZERO:
        return isinstance(got, float) and got == 0.0 and math.copysign(1.0, got) < 0
    if isinstance(want, bool) or isinstance(got, bool):
        return type(got) is type(want) and got == want
    if isinstance(want, float):
        if not isinstance(got, float):
            return False
        if math.isnan(want):
            return math.isnan(got)
        return got == want and math.copysign(1.0, got) == math.copysign(1.0, want)
    if isinstance(want, int):
        return type(got) is int and got == want
    if isinstance(want, list):
        return isinstance(got, list) and len(got) == len(want) and all(same(g, w) for g, w in zip(got, want))
    if isinstance(want, dict):
        return isinstance(got, dict) and list(got) == sorted(want) and all(same(got[k], want[k]) for k in want)
    return got == want


def check(db, expr, want):
    if isinstance(want, Err):
        message = error_of(db, expr)
        assert message == f"{want.kind} error: {want.text}", expr
    else:
        got = value_of(db, expr)
        assert same(got, want), f"{expr}: got {got!r}, want {want!r}"


def table(cases):
    return pytest.mark.parametrize("expr, want", cases, ids=[c[0] for c in cases])
