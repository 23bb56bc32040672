"""The pelmanor.ml. pipeline procedures from Python: the process-wide pipeline catalog, its info rows, the
argument readers' exact errors, the procedures that always refuse, and creates racing on two databases.

The catalog outlives transactions and databases of the process, so every test works on names of its own."""

import threading
import uuid

import pytest

import pelmanor
from query_helpers import db, error_of, rows  # noqa: F401 (db is a fixture)

NC = "pelmanor.ml.pipeline.nodeClassification."
NOT_BUILT = "this build of pelmanor has no model training \u2014 train/predict require it"
INFO_COLUMNS = ["name", "nodePropertySteps", "featureProperties", "splitConfig", "autoTuningConfig",
                "parameterSpace"]


@pytest.fixture
def uniq():
    """A name prefix no other test uses."""
    return "t" + uuid.uuid4().hex[:10] + "_"


def wrapped(procedure, text):
    """The Runtime error that ends a CALL whose pipeline procedure failed."""
    return f"runtime error: ML procedure `{procedure}` failed: {text}"


def info(name, steps=(), features=(), split=None, tuning=None, space=()):
    return {"name": name, "nodePropertySteps": list(steps), "featureProperties": list(features),
            "splitConfig": split if split is not None else {"testFraction": 0.3, "validationFolds": 3},
            "autoTuningConfig": tuning if tuning is not None else {"maxTrials": 10},
            "parameterSpace": list(space)}


def call_info(db, procedure, args_text, params=None):
    cols = ", ".join(INFO_COLUMNS)
    return rows(db, f"CALL {procedure}({args_text}) YIELD {cols} RETURN {cols}", params)


def listed(db, prefix):
    got = rows(db, "CALL pelmanor.ml.pipeline.list() YIELD name, taskType, candidateCount, featureStageCount "
                   "RETURN name, taskType, candidateCount, featureStageCount")
    return [r for r in got if r["name"].startswith(prefix)]


def test_examples_of_the_procedures(db, uniq):
    pz = uniq + "pz"
    assert rows(db, f"CALL {NC}create($n) YIELD name, nodePropertySteps, featureProperties RETURN *",
                {"n": pz}) == [{"name": pz, "nodePropertySteps": [], "featureProperties": []}]
    assert rows(db, f"CALL {NC}configureSplit($n, {{testFraction: 0.2, seed: 7}}) YIELD splitConfig "
                    "RETURN splitConfig", {"n": pz}) == [
        {"splitConfig": {"testFraction": 0.2, "validationFolds": 3, "seed": 7}}]
    assert error_of(db, f"CALL {NC}selectFeatures($n, ['age', 1]) YIELD name RETURN name", {"n": pz}) == wrapped(
        NC + "selectFeatures", "argument 'nodeProperties' has wrong type: expected STRING or LIST<STRING>, "
                               "got LIST containing INTEGER at index 1")

    pa, pb = uniq + "pa", uniq + "pb"
    assert rows(db, f"UNWIND [$b, $a] AS n CALL {NC}create(n) YIELD name RETURN name", {"a": pa, "b": pb}) == [
        {"name": pb}, {"name": pa}]
    assert [r["name"] for r in listed(db, uniq)] == [pa, pb, pz]
    assert rows(db, "CALL pelmanor.ml.pipeline.drop($n) YIELD name, dropped RETURN name, dropped",
                {"n": pa}) == [{"name": pa, "dropped": True}]
    assert error_of(db, "CALL pelmanor.ml.pipeline.drop($n) YIELD name, dropped RETURN name", {"n": pa}) == wrapped(
        "pelmanor.ml.pipeline.drop", f"pipeline '{pa}' not found")
    assert [r["name"] for r in listed(db, uniq)] == [pb, pz]
    assert error_of(db, "CALL pelmanor.ml.pipeline.exists($n)", {"n": pz}) == wrapped(
        "pelmanor.ml.pipeline.exists", "ProcedureNotFound: ML procedure pelmanor.ml.pipeline.exists is not registered")


def test_info_rows_of_every_update(db, uniq):
    p = uniq + "p"
    prm = {"n": p}
    assert call_info(db, NC + "create", "$n", prm) == [info(p)]
    assert call_info(db, NC + "addNodeProperty", "$n, 'pageRank', {mutateProperty: 'pr'}", prm) == [
        info(p, steps=[{"procedureName": "pageRank", "config": {"mutateProperty": "pr"}}])]
    # A configuration that is not a map, or none at all, is an empty one.
    assert call_info(db, NC + "addNodeProperty", "$n, 'degree', 5", prm)[0]["nodePropertySteps"][1] == {
        "procedureName": "degree", "config": {}}
    assert call_info(db, NC + "addGcn", "$n", prm)[0]["parameterSpace"] == [{"methodName": "Gcn", "config": {}}]
    assert call_info(db, NC + "addGraphSage", "$n, {layers: 2}", prm)[0]["parameterSpace"] == [
        {"methodName": "Gcn", "config": {}}, {"methodName": "GraphSage", "config": {"layers": 2}}]
    assert call_info(db, NC + "addGcn", "$n, 'not a map'", prm)[0]["parameterSpace"][2] == {
        "methodName": "Gcn", "config": {}}
    assert call_info(db, NC + "selectFeatures", "$n, 'age'", prm)[0]["featureProperties"] == ["age"]
    assert call_info(db, NC + "selectFeatures", "$n, ['a', 'b']", prm)[0]["featureProperties"] == ["a", "b"]
    assert call_info(db, NC + "selectFeatures", "$n, []", prm)[0]["featureProperties"] == []
    assert call_info(db, NC + "configureAutoTuning", "$n, {maxTrials: 3, x: 'y'}", prm)[0]["autoTuningConfig"] == {
        "maxTrials": 3, "x": "y"}
    # removeCandidate: out of range (past the end, negative) leaves the row unchanged; in range shifts later ones.
    before = call_info(db, NC + "removeCandidate", "$n, 3", prm)
    assert len(before[0]["parameterSpace"]) == 3
    assert call_info(db, NC + "removeCandidate", "$n, -1", prm) == before
    assert call_info(db, NC + "removeCandidate", "$n, 0", prm)[0]["parameterSpace"] == [
        {"methodName": "GraphSage", "config": {"layers": 2}}, {"methodName": "Gcn", "config": {}}]
    assert listed(db, p) == [{"name": p, "taskType": "NodeClassification", "candidateCount": 2,
                              "featureStageCount": 2}]


def test_standalone_call_without_yield_returns_every_column(db, uniq):
    p = uniq + "solo"
    assert rows(db, f"CALL {NC}create($n)", {"n": p}) == [info(p)]
    assert list(rows(db, f"CALL {NC}addGcn($n)", {"n": p})[0]) == INFO_COLUMNS
    assert [r for r in rows(db, "CALL pelmanor.ml.pipeline.list()") if r["name"] == p] == [
        {"name": p, "taskType": "NodeClassification", "candidateCount": 1, "featureStageCount": 0}]
    assert rows(db, "CALL pelmanor.ml.pipeline.drop($n)", {"n": p}) == [{"name": p, "dropped": True}]
    # A caller's variable of a column's name is not overwritten by the call.
    assert rows(db, f"WITH 'mine' AS name CALL {NC}create($n) YIELD featureProperties RETURN name",
                {"n": p}) == [{"name": "mine"}]


def test_argument_errors(db, uniq):
    p = uniq + "p"
    rows(db, f"CALL {NC}create($n)", {"n": p})
    missing = lambda arg: f"missing required argument '{arg}'"
    wrong = lambda arg, exp, got: f"argument '{arg}' has wrong type: expected {exp}, got {got}"
    cases = [
        (NC + "create", "", missing("pipelineName")),
        (NC + "create", "null", missing("pipelineName")),
        (NC + "create", "42", wrong("pipelineName", "STRING", "INTEGER")),
        (NC + "create", "$n", f"pipeline '{p}' already exists"),
        ("pelmanor.ml.pipeline.drop", "", missing("pipelineName")),
        ("pelmanor.ml.pipeline.drop", "['x']", wrong("pipelineName", "STRING", "LIST")),
        ("pelmanor.ml.pipeline.drop", "$n + 'X'", f"pipeline '{p}X' not found"),
        (NC + "addNodeProperty", "$n", missing("procedureName")),
        (NC + "addNodeProperty", "$n, 1.5", wrong("procedureName", "STRING", "FLOAT")),
        (NC + "addNodeProperty", "$n + 'X', 'pr'", f"pipeline '{p}X' not found"),
        (NC + "selectFeatures", "$n", wrong("nodeProperties", "STRING or LIST<STRING>", "NULL")),
        (NC + "selectFeatures", "$n, {a: 1}", wrong("nodeProperties", "STRING or LIST<STRING>", "MAP")),
        (NC + "selectFeatures", "$n, [null]",
         wrong("nodeProperties", "STRING or LIST<STRING>", "LIST containing NULL at index 0")),
        (NC + "selectFeatures", "$n + 'X', 'a'", f"pipeline '{p}X' not found"),
        (NC + "configureSplit", "$n", missing("configuration")),
        (NC + "configureSplit", "$n, null", missing("configuration")),
        (NC + "configureSplit", "$n, [1]", wrong("configuration", "MAP", "LIST")),
        (NC + "configureSplit", "$n, 'x'", wrong("configuration", "MAP", "STRING")),
        (NC + "configureAutoTuning", "$n, true", wrong("configuration", "MAP", "BOOLEAN")),
        (NC + "configureAutoTuning", "null, {}", missing("pipelineName")),
        (NC + "configureSplit", "$n + 'X', {}", f"pipeline '{p}X' not found"),
        (NC + "addGcn", "$n + 'X'", f"pipeline '{p}X' not found"),
        (NC + "addGraphSage", "7", wrong("pipelineName", "STRING", "INTEGER")),
        (NC + "removeCandidate", "$n", missing("candidateIndex")),
        (NC + "removeCandidate", "$n, '0'", missing("candidateIndex")),
        (NC + "removeCandidate", "$n, 0.0", missing("candidateIndex")),
        (NC + "removeCandidate", "$n + 'X', 0", f"pipeline '{p}X' not found"),
        # Letter case is part of the name.
        ("pelmanor.ml.pipeline.nodeclassification.create", "$n",
         "ProcedureNotFound: ML procedure pelmanor.ml.pipeline.nodeclassification.create is not registered"),
    ]
    for procedure, args, text in cases:
        assert error_of(db, f"CALL {procedure}({args})", {"n": p}) == wrapped(procedure, text), (procedure, args)
    # Every failure left the pipeline as it was.
    assert call_info(db, NC + "configureSplit", "$n, {}", {"n": p}) == [info(p)]


@pytest.mark.parametrize("procedure", [
    NC + "train", NC + "trainStatus", NC + "predict.stream", NC + "predict.write", NC + "targetCandidates",
    "pelmanor.ml.model.list", "pelmanor.ml.model.drop", "pelmanor.ml.model.export", "pelmanor.ml.model.setMetadata",
])
def test_training_prediction_and_models_refuse(db, procedure):
    for args in ("", "'x'", "'x', {a: 1}", "null, 1, 2, 3"):
        assert error_of(db, f"CALL {procedure}({args})") == wrapped(procedure, NOT_BUILT)


def test_argument_evaluation_error_is_not_wrapped(db):
    message = error_of(db, f"CALL {NC}create(1 / 0)")
    assert "ML procedure" not in message


def test_catalog_outlives_transactions_and_databases(tmp_path, uniq):
    a = pelmanor.open(str(tmp_path / "a.pmdb"))
    try:
        with pytest.raises(RuntimeError):
            with a.begin() as tx:
                tx.execute(f"CALL {NC}create($n)", {"n": uniq + "aborted"})
                raise RuntimeError("abort the transaction")
        # A failing call takes back what its earlier rows created.
        assert error_of(a, f"UNWIND [$x, $x] AS n CALL {NC}create(n)", {"x": uniq + "twice"}) == wrapped(
            NC + "create", f"pipeline '{uniq}twice' already exists")
    finally:
        a.close()
    b = pelmanor.open(str(tmp_path / "b.pmdb"))
    try:
        assert [r["name"] for r in listed(b, uniq)] == [uniq + "aborted"]
        # Names are case-sensitive and listed in byte order.
        rows(b, f"UNWIND [$l, $u] AS n CALL {NC}create(n)", {"l": uniq + "p", "u": uniq + "P"})
        assert [r["name"] for r in listed(b, uniq)] == [uniq + n for n in ("P", "aborted", "p")]
    finally:
        b.close()


def test_two_databases_race_to_create_one_name(tmp_path, uniq):
    for round_ in range(20):
        name = f"{uniq}race{round_}"
        dbs = [pelmanor.open(str(tmp_path / f"r{round_}_{i}.pmdb")) for i in range(2)]
        barrier = threading.Barrier(2)
        outcomes = [None, None]

        def create(i):
            with dbs[i].begin() as tx:
                barrier.wait()
                try:
                    outcomes[i] = tx.execute(f"CALL {NC}create($n) YIELD name RETURN name", {"n": name}).data()
                except pelmanor.PelmanorError as e:
                    outcomes[i] = str(e)

        threads = [threading.Thread(target=create, args=(i,)) for i in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for d in dbs:
            d.close()
        assert sorted(outcomes, key=str) == sorted(
            [[{"name": name}], wrapped(NC + "create", f"pipeline '{name}' already exists")], key=str)
