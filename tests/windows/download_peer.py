# The download peer: answers that a plain file server does not give, on 127.0.0.1 with a port of
# the system's choice (printed on the first line).
#   /disposition?v=V  a small body with "Content-Disposition: V"
#   /chunked?n=N      N bytes of a repeating pattern in chunks of 1000
#   /slow?n=N         N bytes, 1000 every 50 ms
#   /drop?n=N         announces N bytes, sends half of them and closes the connection
import http.server
import sys
import time
import urllib.parse

PATTERN = bytes(range(256)) * 64


def pattern(n):
    return (PATTERN * (n // len(PATTERN) + 1))[:n]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        n = int(query.get("n", ["0"])[0])
        if url.path == "/disposition":
            body = b"attachment body"
            self.send_response(200)
            self.send_header("Content-Disposition", query["v"][0])
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif url.path == "/chunked":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            data = pattern(n)
            for at in range(0, n, 1000):
                piece = data[at:at + 1000]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        elif url.path == "/slow":
            # A thousand bytes every 50 ms: long enough for the page to cancel.
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(n))
            self.end_headers()
            data = pattern(n)
            try:
                for at in range(0, n, 1000):
                    self.wfile.write(data[at:at + 1000])
                    self.wfile.flush()
                    time.sleep(0.05)
            except OSError:
                pass
        elif url.path == "/drop":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(n))
            self.end_headers()
            self.wfile.write(pattern(n // 2))
            self.wfile.flush()
            self.close_connection = True
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
