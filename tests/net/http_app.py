# The scripted HTTP peer of the network tests: Python's http.server on 127.0.0.1 with a port of
# the system's choice (printed on the first line):
#   /echo               the request line, headers and body, as text
#   /multi              three "X-Multi" headers and one "X-Single"
#   /utf8               a UTF-8 text whose Content-Type names the charset
#   /nul                a body holding a NUL byte
#   /trickle?n=N&delay=ms  N chunks of a chunked body, each flushed after the delay; with &hold=NAME
#                       the last one only once the file NAME of the root folder holds all the others
#                       (at most 10 s)
#   /slow?delay=ms      an answer sent after the delay
#   /redirect?to=PATH   302 to PATH
#   /auth               401 unless the request has basic credentials user:secret
#   /set-cookie?c=...   one Set-Cookie line per c
#   /cookies            the Cookie header the request carried
#   /cached?body=B&cc=C&pad=N  B with Cache-Control C (max-age=600) and an N-byte X-Pad header
# A request for an absolute URL (one sent to a proxy) is answered 407 unless it carries the
# proxy credentials proxyuser:proxysecret, and otherwise as the path alone would be.
import base64
import http.server
import os
import sys
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, code, body=b"", headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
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

    def handle_any(self):
        if self.path.startswith("http://"):
            expected = "Basic " + base64.b64encode(b"proxyuser:proxysecret").decode()
            if self.headers.get("Proxy-Authorization") != expected:
                self.body()
                self.reply(407, b"proxy denied", [("Proxy-Authenticate", 'Basic realm="proxy"')])
                return
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        path = url.path
        body = self.body()
        if path == "/echo":
            text = "%s %s\n" % (self.command, self.path)
            for name, value in self.headers.items():
                text += "%s: %s\n" % (name, value)
            self.reply(200, text.encode() + b"\n" + body, [("Content-Type", "text/plain")])
        elif path == "/multi":
            self.reply(200, b"multi", [("X-Multi", "one"), ("X-Multi", "two"), ("X-Multi", "three"),
                                       ("X-Single", "alone")])
        elif path == "/utf8":
            self.reply(200, "h\u00e9llo w\u00f6rld \u20ac".encode("utf-8"),
                       [("Content-Type", "text/plain; Charset=UTF-8")])
        elif path == "/nul":
            self.reply(200, b"ab\x00cd", [("Content-Type", "application/octet-stream")])
        elif path == "/trickle":
            count = int(query.get("n", ["10"])[0])
            delay = int(query.get("delay", ["20"])[0]) / 1000.0
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            hold = query.get("hold", [""])[0]
            sent = 0
            try:
                for i in range(count):
                    piece = ("chunk%03d\n" % i).encode()
                    if hold and i == count - 1:
                        held = os.path.join(sys.argv[1], os.path.basename(hold))
                        until = time.monotonic() + 10
                        while time.monotonic() < until and (not os.path.exists(held) or os.path.getsize(held) < sent):
                            time.sleep(0.01)
                    sent += len(piece)
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                    self.wfile.flush()
                    time.sleep(delay)
                self.wfile.write(b"0\r\n\r\n")
            except (BrokenPipeError, ConnectionResetError):
                self.close_connection = True
        elif path == "/slow":
            time.sleep(int(query.get("delay", ["3000"])[0]) / 1000.0)
            try:
                self.reply(200, b"late", [("Content-Type", "text/plain")])
            except (BrokenPipeError, ConnectionResetError):
                self.close_connection = True
        elif path == "/redirect":
            self.reply(302, b"", [("Location", query["to"][0])])
        elif path == "/auth":
            expected = "Basic " + base64.b64encode(b"user:secret").decode()
            if self.headers.get("Authorization") == expected:
                self.reply(200, b"welcome", [("Content-Type", "text/plain")])
            else:
                self.reply(401, b"denied", [("WWW-Authenticate", 'Basic realm="test"')])
        elif path == "/set-cookie":
            self.reply(200, b"ok", [("Set-Cookie", c) for c in query.get("c", [])] + [("Content-Type", "text/plain")])
        elif path == "/cached":
            pad = int(query.get("pad", ["0"])[0])
            self.reply(200, query.get("body", ["cached body"])[0].encode(),
                       [("Content-Type", "text/plain"), ("Cache-Control", query.get("cc", ["max-age=600"])[0]),
                        ("Last-Modified", "Wed, 21 Oct 2026 07:28:00 GMT")] + ([("X-Pad", "p" * pad)] if pad else []))
        elif path == "/cookies":
            self.reply(200, self.headers.get("Cookie", "").encode(), [("Content-Type", "text/plain")])
        else:
            self.reply(404, b"")

    do_GET = do_POST = do_PUT = do_DELETE = handle_any


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
