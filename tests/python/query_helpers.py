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
