#!/usr/bin/env python3
"""A small HTTPS and HTTP server on the loopback address for the network tests.

    http_server.py DIR [--certificates]

Makes a certificate authority and a server certificate for 127.0.0.1 and
localhost in DIR (with the openssl command), serves HTTPS and plain HTTP on
two free ports of 127.0.0.1, prints one line {"https": PORT, "http": PORT,
"ca": PEM} and serves until its standard input ends. With --certificates it
only makes the certificates (ca.pem, server.pem, server.key) and ends.

Routes (any method):
  /echo               200, JSON of what arrived: method, path, headers
                      (names in lower case), the names of all fields in
                      order, body length, sha256, body text
  /status/CODE        CODE with the body ?body= (default "status CODE") and
                      the Content-Type ?type= (none when left out)
  /bytes/HEX          200 with exactly those bytes (Content-Type ?type=)
  /dl/ANY             200 with the body ?body= (default "media"), Content-Type
                      ?type=, or the status ?status=
  /blob/N             200 with N bytes "b", Content-Length given, in ?pieces=
                      pieces (default 1) with ?pause= seconds between them
  /script             the answer the JSON request body describes:
                      {"status": 200, "type": "...", "pieces": [
                         {"text": "..."} | {"hex": "..."} | {"wait": GATE} | {"sleep": S}
                         | {"repeat": "...", "times": N}],
                       "cut": false}
                      pieces go out as they come (chunked); "wait" holds the
                      answer until GATE is opened; "cut" ends the connection
                      without the last chunk
  /open/GATE          opens GATE (for every waiting and later answer)
  /hang               never answers
  /count              the number of requests seen before this one
  /redirect?to=URL    302 (or ?code=) to URL, written as given
  /loop               302 to itself
  /early?to=URL       307 to URL before the request's body is read, then the
                      connection is closed without saying so
  /bomb/N             200 with N zero bytes, gzip-compressed (Content-Encoding)
  /raw?hex=HEX        those bytes on the connection, then closed (no HTTP)
  /trickle?n=N&every=S  200 with N bytes "x", each S seconds after the last
  /headers?n=N&size=S 200 with N header fields of S bytes each
  /cookie/set?v=V     sets the cookie c=V;  /cookie/get: the Cookie field received
"""
import hashlib
import http.server
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
import zlib

gates = {}
gates_lock = threading.Lock()
count = 0
count_lock = threading.Lock()
bombs = {}
bombs_lock = threading.Lock()


def bomb(size):
    """N zero bytes in gzip, made once per size, piece by piece."""
    with bombs_lock:
        if size not in bombs:
            z = zlib.compressobj(9, zlib.DEFLATED, 31)
            zeros = bytes(1 << 20)
            out = []
            left = size
            while left > 0:
                out.append(z.compress(zeros[: min(left, len(zeros))]))
                left -= min(left, len(zeros))
            out.append(z.flush())
            bombs[size] = b"".join(out)
        return bombs[size]


def gate(name):
    with gates_lock:
        return gates.setdefault(name, threading.Event())


def make_certificates(folder):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Framewick Test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "2", "-extfile", "server.ext")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        sha = hashlib.sha256()
        kept = bytearray()
        left = length
        while left > 0:
            piece = self.rfile.read(min(left, 1 << 20))
            if not piece:
                break
            sha.update(piece)
            if len(kept) < 65536:
                kept += piece[: 65536 - len(kept)]
            left -= len(piece)
        return length - left, sha.hexdigest(), bytes(kept)

    def answer(self, status, body=b"", type=None, headers=()):
        self.send_response(status)
        if type:
            self.send_header("Content-Type", type)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def chunk(self, data):
        if data:
            self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            self.wfile.flush()

    def handle_any(self):
        global count
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        path = url.path
        if path == "/early":
            # Answered before the body is read; the connection then just ends.
            self.send_response(int(query.get("code", 307)))
            self.send_header("Location", query["to"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if path == "/raw":
            self.wfile.write(bytes.fromhex(query.get("hex", "")))
            self.wfile.flush()
            self.close_connection = True
            return
        if path != "/count":
            with count_lock:
                count += 1
        length, digest, kept = self.body()
        if path == "/echo":
            info = {"method": self.command, "path": self.path,
                    "headers": {k.lower(): v for k, v in self.headers.items()},
                    "fields": [k.lower() for k in self.headers.keys()],
                    "length": length, "sha256": digest, "body": kept.decode("utf-8", "replace")}
            self.answer(200, json.dumps(info).encode(), "application/json")
        elif path.startswith("/status/"):
            code = int(path[8:])
            self.answer(code, query.get("body", "status %d" % code).encode(), query.get("type"))
        elif path.startswith("/bytes/"):
            self.answer(200, bytes.fromhex(path[7:]), query.get("type"))
        elif path.startswith("/dl/"):
            self.answer(int(query.get("status", 200)), query.get("body", "media").encode(), query.get("type"))
        elif path.startswith("/blob/"):
            size, pieces = int(path[6:]), int(query.get("pieces", 1))
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            for i in range(pieces):
                part = size // pieces + (size % pieces if i == pieces - 1 else 0)
                self.wfile.write(b"b" * part)
                self.wfile.flush()
                time.sleep(float(query.get("pause", 0)))
        elif path == "/script":
            self.script(json.loads(kept or b"{}"))
        elif path.startswith("/open/"):
            gate(path[6:]).set()
            self.answer(200, b"opened")
        elif path == "/hang":
            time.sleep(60)
        elif path == "/count":
            with count_lock:
                seen = count
            self.answer(200, str(seen).encode())
        elif path == "/redirect":
            self.answer(int(query.get("code", 302)), b"", None, [("Location", query["to"])])
        elif path == "/loop":
            self.answer(302, b"", None, [("Location", "/loop")])
        elif path.startswith("/bomb/"):
            self.answer(200, bomb(int(path[6:])), "text/plain", [("Content-Encoding", "gzip")])
        elif path == "/trickle":
            n, every = int(query.get("n", 1)), float(query.get("every", 1))
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            for _ in range(n):
                self.wfile.flush()
                time.sleep(every)
                self.wfile.write(b"x")
            self.wfile.flush()
        elif path == "/headers":
            n, size = int(query.get("n", 1)), int(query.get("size", 10))
            self.answer(200, b"ok", None, [("X-Big-%d" % i, "v" * size) for i in range(n)])
        elif path == "/cookie/set":
            self.answer(200, b"set", None, [("Set-Cookie", "c=%s; Path=/" % query.get("v", ""))])
        elif path == "/cookie/get":
            self.answer(200, (self.headers.get("Cookie") or "").encode())
        else:
            self.answer(404, b"no such route")

    def script(self, s):
        self.send_response(s.get("status", 200))
        if s.get("type"):
            self.send_header("Content-Type", s["type"])
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.wfile.flush()
        for p in s.get("pieces", []):
            if "text" in p:
                self.chunk(p["text"].encode())
            elif "hex" in p:
                self.chunk(bytes.fromhex(p["hex"]))
            elif "repeat" in p:
                self.chunk(p["repeat"].encode() * p["times"])
            elif "wait" in p:
                gate(p["wait"]).wait(30)
            elif "sleep" in p:
                time.sleep(p["sleep"])
        if s.get("cut"):
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = handle_any


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    tls = None

    def finish_request(self, request, client_address):
        if self.tls:
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                request.close()
                return
        self.RequestHandlerClass(request, client_address, self)


def main():
    folder = sys.argv[1]
    make_certificates(folder)
    if "--certificates" in sys.argv[2:]:
        return
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
    tls.set_alpn_protocols(["http/1.1"])
    secure = Server(("127.0.0.1", 0), Handler)
    secure.tls = tls
    plain = Server(("127.0.0.1", 0), Handler)
    for s in (secure, plain):
        threading.Thread(target=s.serve_forever, daemon=True).start()
    print(json.dumps({"https": secure.server_address[1], "http": plain.server_address[1],
                      "ca": os.path.join(folder, "ca.pem")}), flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
