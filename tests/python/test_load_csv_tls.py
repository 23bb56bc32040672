"""LOAD CSV over HTTPS against a local server with a self-signed certificate made for the test: the
certificate is not trusted, so the fetch fails with a clear error naming the URL (credentials masked), and
verification is never switched off by default."""

import shutil
import ssl
import subprocess
import sys
import urllib.request

import pytest

import pelmanor

DOCUMENT = b"name,age\nada,36\ngrace,45\n"

# The server runs in its own process: a statement holds the interpreter lock while it fetches, so a server
# thread of this process could not answer.
SERVER = r"""
import http.server, ssl, sys

DOCUMENT = %r


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/csv")
        self.send_header("Content-Length", str(len(DOCUMENT)))
        self.end_headers()
        self.wfile.write(DOCUMENT)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
print(server.server_address[1], flush=True)
server.serve_forever()
""" % DOCUMENT


def _self_signed(tmp_path):
    if shutil.which("openssl") is None:
        pytest.skip("the openssl command is not installed")
    cert, key = tmp_path / "cert.pem", tmp_path / "key.pem"
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
         "-keyout", str(key), "-out", str(cert), "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1"],
        check=True, capture_output=True)
    return cert, key


@pytest.fixture
def https_server(tmp_path, monkeypatch):
    # The server is local: a proxy from the environment must not stand between.
    monkeypatch.setenv("NO_PROXY", "127.0.0.1")
    monkeypatch.setenv("no_proxy", "127.0.0.1")
    cert, key = _self_signed(tmp_path)
    script = tmp_path / "server.py"
    script.write_text(SERVER)
    proc = subprocess.Popen([sys.executable, str(script), str(cert), str(key)], stdout=subprocess.PIPE, text=True)
    try:
        port = int(proc.stdout.readline())
        yield port, cert
    finally:
        proc.kill()
        proc.wait()


@pytest.fixture
def db(tmp_path):
    d = pelmanor.open(str(tmp_path / "g.pmdb"))
    yield d
    d.close()


def test_server_answers_a_client_that_trusts_its_certificate(https_server):
    # The control: the server is sound, so the failures below come from trust alone.
    port, cert = https_server
    context = ssl.create_default_context(cafile=str(cert))
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                         urllib.request.HTTPSHandler(context=context))
    with opener.open(f"https://127.0.0.1:{port}/people.csv", timeout=10) as response:
        assert response.read() == DOCUMENT


@pytest.mark.parametrize("userinfo", ["", "reader:s3cret@"])
def test_untrusted_certificate_fails_with_a_clear_error(db, https_server, userinfo):
    port, _ = https_server
    url = f"https://{userinfo}127.0.0.1:{port}/people.csv"
    shown = f"https://{'***@' if userinfo else ''}127.0.0.1:{port}/people.csv"
    with db.begin() as tx:
        with pytest.raises(Exception) as failure:
            tx.execute("LOAD CSV WITH HEADERS FROM $url AS row RETURN row.name AS name", {"url": url})
    text = str(failure.value)
    assert f"LOAD CSV: cannot fetch '{shown}': " in text
    assert "certificate" in text.lower()
    assert "s3cret" not in text


def test_untrusted_certificate_fails_inside_a_call_body(db, https_server):
    port, _ = https_server
    with db.begin() as tx:
        with pytest.raises(Exception) as failure:
            tx.execute("UNWIND [1] AS i CALL { LOAD CSV FROM $url AS row RETURN row } RETURN i, row",
                       {"url": f"https://127.0.0.1:{port}/people.csv"})
    assert "LOAD CSV: cannot fetch" in str(failure.value)
    assert "certificate" in str(failure.value).lower()
