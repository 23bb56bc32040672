"""GQL programs through Transaction.execute(dialect='gql'): lexical and syntax errors come back in one
"GQL: {start}..{end}: {message}" error, and a program that reads well is answered as not runnable yet."""

import pytest

import pelmanor


@pytest.fixture
def tx(tmp_path):
    d = pelmanor.open(str(tmp_path / "g.pmdb"))
    with d.begin() as t:
        yield t
    d.close()


def gql_error(tx, text):
    with pytest.raises(pelmanor.PelmanorError) as raised:
        tx.execute(text, dialect="gql")
    return str(raised.value)


LEXICAL = [
    ("RETURN 0xg", "GQL: 7..9: expected hex digits"),
    ("RETURN 1e309", "GQL: 7..12: floating-point literal is not finite"),
    # every lexical error at once, in text order
    ("RETURN 1 # 'open", "GQL: 9..10: unexpected character '#'; 11..16: unterminated string literal"),
    ("RETURN $1, 1e", "GQL: 7..8: expected parameter name after `$`; 11..13: exponent has no digits"),
    # spans are byte offsets, also behind multi-byte text
    ("RETURN '\u00e4\u00e4' # x", "GQL: 14..15: unexpected character '#'"),
]


@pytest.mark.parametrize("text,message", LEXICAL)
def test_lexical_errors(tx, text, message):
    err = gql_error(tx, text)
    assert message in err
    assert err.startswith("syntax error at position ")
    # the transaction stays usable
    assert tx.execute("RETURN 1 AS one").data() == [{"one": 1}]


@pytest.mark.parametrize("text", ["RETURN 1", "MATCH (n) RETURN n"])
def test_program_that_reads_is_not_runnable_yet(tx, text):
    assert gql_error(tx, text) == "the GQL front end is not available yet"
