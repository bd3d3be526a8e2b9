#!/usr/bin/env python3
"""Streamed lines over loopback HTTPS: `framewick serve`'s stream call against
`curl -N`, reading the same server.

    net_stream_bench.py FRAMEWICK CERT_DIR [LINES]

Two measures, each for both readers:
  - lines per second: LINES short lines written as fast as the server can
    (each line its own write), from the request to the last line read;
  - delay: 2,000 lines written one every millisecond, each carrying the
    server's clock at the moment it was written; the delay is the reader's
    clock when the line arrives ("line" event printed by serve, line printed
    by curl) minus that. Median and 99th percentile.
"""
import http.server
import json
import os
import ssl
import statistics
import subprocess
import sys
import threading
import time
import urllib.parse


class Lines(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        q = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(self.path).query))
        n, pace = int(q["n"]), float(q.get("pace", 0))
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.wfile.flush()
        pad = "x" * 24
        start = time.perf_counter()
        for i in range(n):
            if pace:
                # Busy until the line's moment: sleep alone oversleeps.
                due = start + i * pace
                while time.perf_counter() < due:
                    pass
            line = b"%d %d %s\n" % (time.time_ns(), i, pad.encode())
            self.wfile.write(b"%x\r\n%s\r\n" % (len(line), line))
            self.wfile.flush()
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def serve(cert_dir):
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(os.path.join(cert_dir, "server.pem"), os.path.join(cert_dir, "server.key"))
    tls.set_alpn_protocols(["http/1.1"])
    server = Server(("127.0.0.1", 0), Lines)
    server.socket = tls.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def stamp_of(text):
    return int(text.split(" ", 1)[0])


def framewick(exe, ca, url):
    """Lines of one stream call through `framewick serve`: (arrival ns, text)."""
    env = dict(os.environ, FRAMEWICK_TEST_CA=ca)
    p = subprocess.Popen([exe, "serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, bufsize=0)
    call = {"id": 1, "fn": "stream", "args": {"id": "b", "url": url, "method": "GET"}}
    p.stdin.write((json.dumps(call) + "\n").encode())
    got = []
    for raw in p.stdout:
        now = time.time_ns()
        msg = json.loads(raw)
        if "event" in msg:
            got.append((now, msg["event"]["p"]["text"]))
        elif msg.get("id") == 1:
            if "error" in msg or msg["value"].get("error"):
                raise SystemExit("stream failed: %s" % raw)
            break
    p.stdin.close()
    p.wait()
    return got


def curl(ca, url):
    p = subprocess.Popen(["curl", "-sSN", "--cacert", ca, url], stdout=subprocess.PIPE, bufsize=0)
    got = [(time.time_ns(), line.decode().rstrip("\n")) for line in p.stdout]
    p.wait()
    return got


def main():
    exe, cert_dir = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 100_000
    ca = os.path.join(cert_dir, "ca.pem")
    port = serve(cert_dir)
    readers = {"framewick": lambda url: framewick(exe, ca, url), "curl -N": lambda url: curl(ca, url)}
    results = {}
    for name, read in readers.items():
        url = "https://127.0.0.1:%d/lines?n=%d" % (port, count)
        start = time.time_ns()
        got = read(url)
        seconds = (got[-1][0] - start) / 1e9
        assert len(got) == count, (name, len(got))
        rate = count / seconds
        got = read("https://127.0.0.1:%d/lines?n=2000&pace=0.001" % port)
        delays = sorted((t - stamp_of(text)) / 1e6 for t, text in got)
        results[name] = (rate, statistics.median(delays), delays[int(len(delays) * 0.99)])
        print("%-10s %9.0f lines/s  delay median %.3f ms, p99 %.3f ms" % ((name,) + results[name]), flush=True)
    ours, theirs = results["framewick"], results["curl -N"]
    print("lines per second framewick / curl: %.2f" % (ours[0] / theirs[0]))


if __name__ == "__main__":
    main()
