"""GQL programs through Transaction.execute(dialect='gql'): lexical and syntax errors come back in one
"GQL: {start}..{end}: {message}" error, and a program that reads well runs."""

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


SYNTAX = [
    ("", "GQL: 0..0: cannot lower an empty program"),
    ("   ", "GQL: 3..0: cannot lower an empty program"),
    ("RETURN 1 +", "GQL: 10..10: expected an expression, found end of input"),
    ("MATCH (n) RETURN n ORDER n", "GQL: 25..26: expected keyword `BY`, found identifier `n`"),
    ("MATCH (a)-[*5000000000]->(b) RETURN a",
     "GQL: 12..22: edge quantifier bound 5000000000 out of range (0..=4294967295)"),
    ("DROP TABLE t", "GQL: 5..10: expected `GRAPH`, `INDEX`, or `CONSTRAINT` after `DROP`, found keyword `TABLE`"),
    ("MATCH (n {a 1}) RETURN n", "GQL: 12..13: expected `:` after property key"),
    ("MATCH (n)", "GQL: 9..9: read-only query is missing a `RETURN` or `FINISH` clause"),
    ("MATCH SHORTEST 4294967296 (a) RETURN a", "GQL: 15..25: shortest-path count must fit in u32"),
]


@pytest.mark.parametrize("text,message", SYNTAX)
def test_syntax_errors(tx, text, message):
    err = gql_error(tx, text)
    assert err.endswith(message)
    start = message.split(" ")[1].split("..")[0]
    assert err.startswith(f"syntax error at position {start}: GQL: ")


@pytest.mark.parametrize("opening,closing", [("(", ")"), ("[", "]"), ("CASE WHEN ", " THEN 1 END")])
def test_deep_nesting_is_a_syntax_error(tx, opening, closing):
    text = "RETURN " + opening * 100_000 + "1" + closing * 100_000
    assert gql_error(tx, text).endswith(": query is nested too deeply")


def test_deep_nesting_in_a_small_thread_stack(tmp_path):
    import threading

    d = pelmanor.open(str(tmp_path / "g.pmdb"))
    out = []

    def run():
        with d.begin() as t:
            out.append(gql_error(t, "RETURN " + "[{a: " * 5000 + "1"))

    old = threading.stack_size(1 << 20)
    try:
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
    finally:
        threading.stack_size(old)
        d.close()
    assert out and out[0].endswith(": query is nested too deeply")


@pytest.mark.parametrize("text,expected", [
    ("RETURN 1 AS one", [{"one": 1}]),
    ("MATCH (n) RETURN n", []),
    ("CREATE INDEX FOR (n:P) ON (n.x)", []),
    ("MATCH (a:P) RETURN a.name AS n NEXT YIELD n AS m MATCH (b:Q {name: m}) RETURN b", []),
])
def test_program_that_reads_runs(tx, text, expected):
    assert tx.execute(text, dialect="gql").data() == expected
