"""A fresh database per test, and running one statement in its own transaction: its rows, or the text of the error it fails with."""

import pytest

import pelmanor


def rows(db, query, params=None):
    with db.begin() as tx:
        return tx.execute(query, params or {}).data()


def error_of(db, query, params=None):
    with db.begin() as tx:
        with pytest.raises(pelmanor.PelmanorError) as info:
            tx.execute(query, params or {})
    return str(info.value)


@pytest.fixture
def db(tmp_path):
    d = pelmanor.open(str(tmp_path / "g.pmdb"))
    yield d
    d.close()


def check_cases(db, cases):
    """Runs a table of (query, expected) or (query, params, expected) cases: a list of rows in order, or a
    text that is the exact error."""
    for case in cases:
        query, params, expected = case if len(case) == 3 else (case[0], {}, case[1])
        if isinstance(expected, str):
            assert error_of(db, query, params) == expected, query
        else:
            assert rows(db, query, params) == expected, query
