"""An HTTP stub for the procedures that call web services, run in a process of its own (a statement holds the
interpreter lock while it waits, so a server thread of the test process could not answer). It prints its
port, then serves:
  /echo          the request as JSON: method, path, headers, body
  /json/<name>   a fixed answer from ANSWERS
  /places?...    five places whose display_name is the raw path and query as received
  /status/<n>    that status
  /redirect/<n>  302 to /status/<n>;  /redirect-file  302 to a file: URL
  /big           a body of 11 MB
"""

import json
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ANSWERS = {
    "list": "[1, 2, 3]",
    "object": '{"a": {"b": [true, null]}}',
    "broken": '{"a": ',
    "one_place": '{"lat": 48.85, "lon": "2.35", "display_name": "Paris"}',
    "odd_places": '[{"lat": "abc", "lon": 1}, 7, {"display_name": 5}]',
    "no_places": "[]",
}


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, text, headers=()):
        data = text.encode()
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode() if length else None
        path = self.path
        if path == "/echo":
            self.answer(200, json.dumps({"method": self.command, "path": path, "body": body,
                                         "headers": {k.lower(): v for k, v in self.headers.items()}}))
        elif path.startswith("/json/"):
            self.answer(200, ANSWERS[path[6:]])
        elif path.startswith("/places"):
            places = [{"lat": str(50 + i), "lon": 10.5 + i, "display_name": f"{path}#{i}"} for i in range(5)]
            self.answer(200, json.dumps(places))
        elif path.startswith("/status/"):
            self.answer(int(path[8:]), '{"error": true}')
        elif path.startswith("/redirect/"):
            self.answer(302, "", [("Location", "/status/" + path[10:])])
        elif path == "/redirect-file":
            self.answer(302, "", [("Location", "file:///etc/hostname")])
        elif path == "/big":
            self.answer(200, "[" + " " * (11 * 1024 * 1024) + "]")
        else:
            self.answer(404, "{}")

    do_GET = do_POST = do_PUT = handle_any


if __name__ == "__main__":
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()
