"""The names, docstrings, signatures and construction rules of the pelmanor module."""

import inspect

import pytest

import pelmanor

PUBLIC = ["PelmanorError", "Database", "Transaction", "QueryResult", "BulkWriter", "open"]


def test_all_lists_public_names_in_order():
    assert type(pelmanor.__all__) is list
    assert pelmanor.__all__ == PUBLIC


def test_public_attributes_are_added_in_order():
    names = [n for n in vars(pelmanor) if n in PUBLIC]
    assert names == PUBLIC


def test_module_docstring():
    assert pelmanor.__doc__ == "Pelmanor embedded graph database \u2014 Python bindings."


def test_pelmanor_error_class():
    cls = pelmanor.PelmanorError
    assert issubclass(cls, Exception)
    assert cls.__bases__ == (Exception,)
    assert cls.__module__ == "pelmanor"
    assert cls.__name__ == "PelmanorError"
    assert cls.__doc__ is None


@pytest.mark.parametrize("name", ["Database", "Transaction", "QueryResult", "BulkWriter"])
def test_classes_cannot_be_constructed(name):
    cls = getattr(pelmanor, name)
    assert cls.__module__ == "pelmanor"
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        cls.__new__(cls)


CLASS_DOCS = {
    "Database": (
        "An open Pelmanor database.\n\n"
        "Open with :func:`pelmanor.open`.\n"
        "The database must be closed when done, either explicitly via\n"
        ":meth:`close` or by using a ``with`` statement."
    ),
    "Transaction": (
        "An active write transaction.\n\n"
        "Use as a context manager for automatic commit/abort::\n\n"
        "    with db.begin() as tx:\n"
        "        tx.execute(\"CREATE (n:Person {name: 'Alice'})\")\n"
        "        tx.commit()"
    ),
    "QueryResult": (
        "The result of a Cypher query.\n\n"
        "Iterable \u2014 yields dicts mapping column names to values::\n\n"
        '    result = tx.execute("MATCH (n:Person) RETURN n.name, n.age")\n'
        "    for row in result:\n"
        '        print(row["n.name"], row["n.age"])'
    ),
    "BulkWriter": (
        "High-throughput non-transactional writer.\n\n"
        "Use for bulk importing data. Bypasses MVCC for ~2-5M rows/s.\n\n"
        "    writer = db.bulk_writer()\n"
        '    nid = writer.create_node(["Person"], {"name": "Alice", "age": 30})\n'
        '    writer.create_edge(nid, other_id, "KNOWS", {"since": 2020})\n'
        "    writer.commit()"
    ),
}


@pytest.mark.parametrize("name", sorted(CLASS_DOCS))
def test_class_docstrings(name):
    assert getattr(pelmanor, name).__doc__ == CLASS_DOCS[name]


BEGIN_DOC = (
    "Begin a write transaction.\n\n"
    "Only one write transaction may be active at a time; this call blocks\n"
    "until any previous writer commits or aborts.\n\n"
    "Returns a :class:`Transaction` that can be used as a context manager."
)
EXECUTE_DOC = (
    "Execute a query.\n\n"
    "Args:\n"
    "    query: Query string.\n"
    "    params: Optional dict of query parameters (``$name`` in query).\n"
    "    dialect: Optional query language: ``None`` (openCypher, the\n"
    '        default) or ``"gql"`` for ISO/IEC 39075 GQL.\n\n'
    "Returns a :class:`QueryResult`."
)
CREATE_NODE_DOC = (
    "Create a node with the given labels and properties.\n\n"
    "Args:\n"
    "    labels: List of label strings.\n"
    "    properties: Dict of property name \u2192 value.\n\n"
    "Returns the new node ID (int)."
)
CREATE_EDGE_DOC = (
    "Create an edge between two existing nodes.\n\n"
    "Args:\n"
    "    source: Source node ID.\n"
    "    target: Target node ID.\n"
    "    edge_type: Relationship type string.\n"
    "    properties: Optional dict of property name \u2192 value.\n\n"
    "Returns the new edge ID (int)."
)

# (class, method, text signature, docstring after the signature; None when empty)
METHODS = [
    ("Database", "begin", "($self)", BEGIN_DOC),
    ("Database", "bulk_writer", "($self)",
     "Begin a bulk write session for high-throughput non-transactional writes.\n\n"
     "Returns a :class:`BulkWriter` for creating nodes, edges, and indexes."),
    ("Database", "flush", "($self)", "Flush dirty pages to disk."),
    ("Database", "close", "($self)",
     "Close the database.\n\nAll transactions must be committed or aborted before closing."),
    ("Database", "__enter__", "($self)", None),
    ("Database", "__exit__", "($self, _exc_type, _exc_val, _exc_tb)", None),
    ("Transaction", "execute", "($self, query, params=None, dialect=None)", EXECUTE_DOC),
    ("Transaction", "commit", "($self)", "Commit the transaction."),
    ("Transaction", "abort", "($self)", "Abort the transaction, discarding all changes."),
    ("Transaction", "__enter__", "($self)", None),
    ("Transaction", "__exit__", "($self, exc_type, _exc_val, _exc_tb)", None),
    ("QueryResult", "data", "($self)", "Get all rows as a list of dicts."),
    ("BulkWriter", "create_node", "($self, labels, properties=None)", CREATE_NODE_DOC),
    ("BulkWriter", "create_edge", "($self, source, target, edge_type, properties=None)", CREATE_EDGE_DOC),
    ("BulkWriter", "create_index", "($self, name, label, property)",
     "Create a property index on a node label.\n\n"
     "Args:\n    name: Index name.\n    label: Node label.\n    property: Property key to index."),
    ("BulkWriter", "create_edge_index", "($self, name, edge_type, property=None)",
     "Create an edge index.\n\n"
     "Args:\n    name: Index name.\n    edge_type: Relationship type.\n"
     "    property: Optional property key (None for type-only index)."),
    ("BulkWriter", "drop_edge_index", "($self, name)", "Drop an edge index by name."),
    ("BulkWriter", "commit", "($self)", "Commit the bulk write session and flush to disk."),
    ("BulkWriter", "abort", "($self)", "Abort the bulk write session without flushing."),
    ("BulkWriter", "__enter__", "($self)", None),
    ("BulkWriter", "__exit__", "($self, exc_type, _exc_val, _exc_tb)", None),
]


@pytest.mark.parametrize("cls, method, signature, doc", METHODS, ids=[f"{c}.{m}" for c, m, _, _ in METHODS])
def test_method_docstrings_and_signatures(cls, method, signature, doc):
    fn = getattr(getattr(pelmanor, cls), method)
    assert fn.__text_signature__ == signature
    assert fn.__doc__ == doc
    params = list(inspect.signature(fn).parameters)
    assert params[0] == "self"
    assert params[1:] == [p.split("=")[0] for p in signature[1:-1].split(", ")[1:]]


def test_methods_in_class_definition_order():
    def own(cls):
        return [n for n in vars(cls) if not n.startswith("__") or n in ("__enter__", "__exit__")]

    assert own(pelmanor.Database) == ["begin", "bulk_writer", "flush", "close", "__enter__", "__exit__"]
    assert own(pelmanor.Transaction) == ["execute", "commit", "abort", "__enter__", "__exit__"]
    assert own(pelmanor.BulkWriter) == [
        "create_node", "create_edge", "create_index", "create_edge_index", "drop_edge_index",
        "commit", "abort", "__enter__", "__exit__",
    ]


def test_query_result_properties():
    cls = pelmanor.QueryResult
    for name, doc in [("columns", "Column names."), ("row_count", "Number of rows."),
                      ("stats", "Mutation statistics (dict of non-zero counters).")]:
        prop = vars(cls)[name]
        assert inspect.isgetsetdescriptor(prop)
        assert prop.__doc__ == doc


def test_open_signature_and_docstring():
    assert inspect.signature(pelmanor.open) == inspect.Signature(
        [inspect.Parameter("path", inspect.Parameter.POSITIONAL_OR_KEYWORD)])
    assert pelmanor.open.__module__ == "pelmanor"
    assert pelmanor.open.__self__ is pelmanor
    assert pelmanor.open.__doc__ == (
        "Open (or create) a database at the given path.\n\n"
        "Args:\n    path: Path to ``.pmdb`` file: a ``str``, ``bytes`` or any\n"
        "        path-like object (``pathlib.Path``).\n\n"
        "Returns a :class:`Database`.\n\n"
        "Example::\n\n"
        '    db = pelmanor.open("mydb.pmdb")\n'
        "    with db.begin() as tx:\n"
        "        tx.execute(\"CREATE (n:Person {name: 'Alice'})\")\n"
        "    db.close()"
    )


@pytest.mark.parametrize("value, message", [
    (None, "'None' is not an instance of 'str, bytes or os.PathLike'"),
    (3, "'int' object is not an instance of 'str, bytes or os.PathLike'"),
    (3.5, "'float' object is not an instance of 'str, bytes or os.PathLike'"),
])
def test_open_refuses_a_path_that_is_not_path_like(value, message):
    with pytest.raises(TypeError) as info:
        pelmanor.open(value)
    assert str(info.value) == message
    assert info.value.__notes__ == ["while processing 'path'"]


@pytest.mark.parametrize("args, kwargs", [
    ((), {}),
    (("a.pmdb", "b.pmdb"), {}),
    ((), {"file": "a.pmdb"}),
    (("a.pmdb",), {"path": "a.pmdb"}),
])
def test_open_argument_count_and_names(args, kwargs):
    with pytest.raises(TypeError, match=r"open\(\)"):
        pelmanor.open(*args, **kwargs)


def test_open_refuses_a_path_with_a_nul(tmp_path):
    with pytest.raises(ValueError, match="embedded null character"):
        pelmanor.open(str(tmp_path / "a\0b.pmdb"))


def test_open_failure_raises_pelmanor_error_with_the_engine_text(tmp_path):
    # A path inside a missing directory cannot hold the lock file.
    path = tmp_path / "missing" / "db.pmdb"
    with pytest.raises(pelmanor.PelmanorError) as info:
        pelmanor.open(path=str(path))
    assert str(info.value).startswith("I/O error: ")
    assert info.value.args == (str(info.value),)
