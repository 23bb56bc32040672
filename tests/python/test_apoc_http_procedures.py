"""apoc.load.jsonParams and the geocoding procedures against an HTTP stub in a subprocess: method, headers
and body as sent, the answers as records, the failure texts, and the refusals (other URL schemes, header
values that would split the request)."""

import math
import os
import subprocess
import sys

import pytest

from query_helpers import check_cases as check, db, error_of, rows  # noqa: F401 (db is a fixture)

PARAMS = "CALL apoc.load.jsonParams($u, $h, $p) YIELD value RETURN value"


@pytest.fixture(scope="module")
def stub():
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "http_stub.py")
    proc = subprocess.Popen([sys.executable, script], stdout=subprocess.PIPE, text=True)
    port = int(proc.stdout.readline())
    yield f"http://127.0.0.1:{port}"
    proc.kill()
    proc.wait()


def echo(db, url, headers, payload):
    [record] = rows(db, PARAMS, {"u": url + "/echo", "h": headers, "p": payload})
    return record["value"]


def test_json_params_requests(db, stub):
    got = echo(db, stub, {"X-Req": "a", "X-Count": 3}, '{"q": 1}')
    assert got["method"] == "POST" and got["body"] == '{"q": 1}'
    assert got["headers"]["x-req"] == "a" and got["headers"]["x-count"] == "3"
    assert got["headers"]["user-agent"] == "pelmanor-apoc-compat"
    assert got["headers"]["content-type"] == "application/json"
    # The caller's content type wins.
    assert echo(db, stub, {"Content-Type": "text/plain"}, "x")["headers"]["content-type"] == "text/plain"
    for payload in ("", None, 42):
        got = echo(db, stub, None, payload)
        assert got["method"] == "GET" and got["body"] is None, payload
    # A headers argument that is not a map adds nothing.
    assert "x-req" not in echo(db, stub, "X-Req: a", None)["headers"]


def test_json_params_answers(db, stub):
    check(db, [
        (PARAMS, {"u": stub + "/json/list", "h": {}, "p": None}, [{"value": 1}, {"value": 2}, {"value": 3}]),
        (PARAMS, {"u": stub + "/json/object", "h": {}, "p": None}, [{"value": {"a": {"b": [True, None]}}}]),
        (PARAMS, {"u": None, "h": {}, "p": None}, []),
        ("CALL apoc.load.jsonParams() YIELD value RETURN value",
         "semantic error: apoc.load.jsonParams is missing argument 1"),
        ("CALL apoc.load.jsonParams($u) YIELD value RETURN count(*) AS c", {"u": stub + "/json/list"}, [{"c": 3}]),
    ])
    assert error_of(db, PARAMS, {"u": stub + "/json/broken", "h": {}, "p": None}).startswith(
        "runtime error: apoc.load.jsonParams: ")


def test_json_params_failures(db, stub):
    check(db, [
        (PARAMS, {"u": stub + "/status/404", "h": {}, "p": None},
         f"runtime error: apoc.load.jsonParams: {stub}/status/404: status code 404"),
        (PARAMS, {"u": stub + "/redirect/500", "h": {}, "p": None},
         f"runtime error: apoc.load.jsonParams: {stub}/status/500: status code 500 "
         f"(redirected from {stub}/redirect/500)"),
        (PARAMS, {"u": stub.replace("http://", "http://user:pw@") + "/status/403", "h": {}, "p": None},
         f"runtime error: apoc.load.jsonParams: {stub.replace('http://', 'http://***@')}/status/403: "
         "status code 403"),
        # Header names must be tokens, values must not split the request.
        (PARAMS, {"u": stub + "/echo", "h": {"X-Bad": "a\r\nX-Injected: 1"}, "p": None},
         "runtime error: apoc.load.jsonParams: header `X-Bad` has a value holding a line break or NUL"),
        (PARAMS, {"u": stub + "/echo", "h": {"X Bad": "a"}, "p": None},
         "runtime error: apoc.load.jsonParams: header name `X Bad` is not a token"),
    ])
    secret = open("/etc/hostname").read().strip()
    for url in ("file:///etc/hostname", "ftp://127.0.0.1/x", stub + "/redirect-file", stub + "/big",
                "http://127.0.0.1:1/unreachable"):
        message = error_of(db, PARAMS, {"u": url, "h": {}, "p": None})
        assert message.startswith("runtime error: apoc.load.jsonParams: "), url
        # Neither the file nor a redirect to it is read.
        assert secret not in message, message


GEOCODE = ("CALL apoc.spatial.geocode($place, $max, false, {url: $url}) "
           "YIELD location, latitude, longitude, description RETURN *")


def test_geocode(db, stub):
    got = rows(db, GEOCODE, {"place": "Main Street 1, Springfield \u00e9", "max": 2, "url": stub + "/places?q=PLACE&x=PLACE"})
    assert [g["latitude"] for g in got] == [50.0, 51.0]
    assert got[0]["longitude"] == 10.5
    assert got[0]["description"] == "/places?q=Main+Street+1%2C+Springfield+%C3%A9&x=Main+Street+1%2C+Springfield+%C3%A9#0"
    assert got[0]["location"] == {"latitude": 50.0, "longitude": 10.5, "description": got[0]["description"]}
    for limit, count in ((0, 1), (-5, 1), (3, 3), (None, 5), ("x", 5)):
        assert len(rows(db, GEOCODE, {"place": "Oslo", "max": limit, "url": stub + "/places"})) == count, limit
    check(db, [
        ("CALL apoc.spatial.geocodeOnce('Oslo', {url: $u}) YIELD description RETURN description",
         {"u": stub + "/places/PLACE"}, [{"description": "/places/Oslo#0"}]),
        ("CALL apoc.spatial.geocodeOnce('Oslo', {url: $u}) YIELD description RETURN description",
         {"u": stub + "/json/no_places"}, []),
        ("CALL apoc.spatial.geocodeOnce('Oslo', {url: $u}) YIELD latitude, longitude, description RETURN *",
         {"u": stub + "/json/one_place"}, [{"latitude": 48.85, "longitude": 2.35, "description": "Paris"}]),
        ("CALL apoc.spatial.geocodeOnce(null, {url: $u}) YIELD description RETURN description",
         {"u": stub + "/places"}, []),
        ("CALL apoc.spatial.reverseGeocode(52, 13.25, false, {reverseUrl: $u}) YIELD description RETURN description",
         {"u": stub + "/places?lat=LAT&lon=LNG"}, [{"description": "/places?lat=52&lon=13.25#0"}]),
        ("CALL apoc.spatial.reverseGeocode('52', 13, false, {reverseUrl: $u}) YIELD description RETURN description",
         {"u": stub + "/places"}, []),
        ("CALL apoc.spatial.reverseGeocode(1) YIELD description RETURN description",
         "semantic error: apoc.spatial.reverseGeocode is missing argument 2"),
    ])
    odd = rows(db, "CALL apoc.spatial.geocode('x', 10, false, {url: $u}) YIELD data, latitude, longitude, description "
                   "RETURN *", {"u": stub + "/json/odd_places"})
    assert [o["data"] for o in odd] == [{"lat": "abc", "lon": 1}, 7, {"display_name": 5}]
    assert math.isnan(odd[0]["latitude"]) and odd[0]["longitude"] == 1.0
    assert all(math.isnan(o["latitude"]) and o["description"] == "" for o in odd[1:])
    assert error_of(db, GEOCODE, {"place": "x", "max": 1, "url": stub + "/status/503"}).startswith(
        "runtime error: apoc.spatial: ")
    assert error_of(db, GEOCODE, {"place": "x", "max": 1, "url": stub + "/json/broken"}).startswith(
        "runtime error: apoc.spatial: ")
