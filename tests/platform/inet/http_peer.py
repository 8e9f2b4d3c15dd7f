# The HTTP peer of the internet tests: Python's http.server on 127.0.0.1 with a port of the
# system's choice (printed on the first line), serving files of a folder plus a few scripted
# answers:
#   /echo             the request line, headers and body, as text
#   /set-cookie?c=... one Set-Cookie line per c
#   /cookies          the Cookie header the request carried
#   /redirect?to=URL  302 to URL (code=N for another 3xx)
#   /status/N         an empty answer with status N
#   /bytes?n=N        N bytes of a repeating pattern, sent in 64 KiB pieces (delay=ms between them)
#   /disposition?v=V  a small body with "Content-Disposition: V"
#   /auth             401 unless the request has basic credentials user:secret
#   /held/NAME        the file NAME, answered only once a file NAME.go is in the folder (at most 20 s)
# A second argument names a PEM file with a certificate and its key: the server then speaks TLS.
import base64
import http.server
import os
import ssl
import sys
import time
import urllib.parse

ROOT = sys.argv[1]
PATTERN = bytes(range(256)) * 256


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=ROOT, **kwargs)

    def log_message(self, *args):
        pass

    def reply(self, code, body=b"", headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().strip(), 16)
                chunk = self.rfile.read(size + 2)[:size]
                if size == 0:
                    return data
                data += chunk
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))

    def route(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        path = url.path
        if path == "/echo":
            text = "%s %s\n" % (self.command, self.path)
            for name, value in self.headers.items():
                text += "%s: %s\n" % (name, value)
            self.reply(200, text.encode() + b"\n" + self.body(), [("Content-Type", "text/plain")])
        elif path == "/set-cookie":
            self.reply(200, b"ok", [("Set-Cookie", c) for c in query.get("c", [])] + [("Content-Type", "text/plain")])
        elif path == "/cookies":
            self.reply(200, self.headers.get("Cookie", "").encode(), [("Content-Type", "text/plain")])
        elif path == "/redirect":
            self.body()
            self.reply(int(query.get("code", ["302"])[0]), b"", [("Location", query["to"][0])])
        elif path.startswith("/status/"):
            self.reply(int(path[8:]), b"", [("Content-Type", "text/html")])
        elif path == "/bytes":
            total = int(query["n"][0])
            delay = int(query.get("delay", ["0"])[0]) / 1000.0
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(total))
            self.end_headers()
            sent = 0
            try:
                while sent < total:
                    piece = PATTERN[: min(65536, total - sent)]
                    self.wfile.write(piece)
                    sent += len(piece)
                    if delay:
                        self.wfile.flush()
                        time.sleep(delay)
            except (BrokenPipeError, ConnectionResetError):
                self.close_connection = True
        elif path == "/disposition":
            self.reply(200, b"attachment body", [("Content-Disposition", query["v"][0]),
                                                 ("Content-Type", "application/octet-stream")])
        elif path.startswith("/held/"):
            name = os.path.basename(path[6:])
            end = time.time() + 20
            while not os.path.exists(os.path.join(ROOT, name + ".go")) and time.time() < end:
                time.sleep(0.01)
            try:
                with open(os.path.join(ROOT, name), "rb") as f:
                    self.reply(200, f.read(), [("Content-Type", self.guess_type(name))])
            except OSError:
                self.reply(404)
        elif path == "/auth":
            expected = "Basic " + base64.b64encode(b"user:secret").decode()
            if self.headers.get("Authorization") == expected:
                self.reply(200, b"welcome", [("Content-Type", "text/plain")])
            else:
                self.reply(401, b"", [("WWW-Authenticate", 'Basic realm="test"')])
        else:
            return False
        return True

    def do_GET(self):
        if not self.route():
            super().do_GET()

    def do_HEAD(self):
        if not self.route():
            super().do_HEAD()

    def do_POST(self):
        if not self.route():
            self.body()
            self.reply(405)

    do_PUT = do_POST


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
if len(sys.argv) > 2:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
