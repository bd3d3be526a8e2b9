#!/usr/bin/env python3
"""The network calls as the page sees them, against the curl command-line tool,
over loopback HTTPS.

    net_bench.py FRAMEWICK CERT_DIR transfers BASE_URL FILE_TO_UPLOAD [RUNS]
    net_bench.py FRAMEWICK CERT_DIR stream [LINES [BEFORE]]
    net_bench.py FRAMEWICK CERT_DIR whole LABEL RUNS PREPARE OURS CURL

transfers, both sides warm: one `framewick serve` makes every transfer of a
measure, one call after another, and one curl process makes as many of the
same transfers, one URL after another (so both start once, and reuse their
connection); the first transfer of each is a warm-up. `download` of
BASE_URL/1GiB.bin against `curl -o`, and `upload` of FILE_TO_UPLOAD to
BASE_URL/up/ against `curl -T`: mean seconds of RUNS transfers (ours from the
call's line to its reply, curl's its own time_total), throughput ratio, and
peak resident memory of each process over all its transfers.

whole, each start included: the commands OURS (`framewick call ...`) and
CURL, each run RUNS times after one warm-up, taking turns run by run (the
one that went second goes first in the next round), so that a machine whose
speed drifts meanwhile weighs on both alike; the shell command PREPARE runs,
untimed, before each run. Mean and median seconds of each, and the
throughput ratio of the means.

stream, two measures for each reader (and for the framewick program BEFORE,
another build measured in the same run, when given):
  - lines per second: LINES short lines written as fast as the server can
    (each line its own write), from the request to the last line read; the
    median of three runs, the readers taking turns;
  - delay: 2,000 lines written one every millisecond, each carrying the
    server's clock at the moment it was written; the delay is the reader's
    clock when the line arrives ("line" event printed by serve, line printed
    by curl) minus that. Median and 99th percentile.
"""
import http.server
import json
import os
import shlex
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


def lines_server(cert_dir):
    """Serves lines until standard input ends (a process of its own, so the
    readers below never wait for it)."""
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(os.path.join(cert_dir, "server.pem"), os.path.join(cert_dir, "server.key"))
    tls.set_alpn_protocols(["http/1.1"])
    server = Server(("127.0.0.1", 0), Lines)
    server.socket = tls.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()


def serve(cert_dir):
    p = subprocess.Popen([sys.executable, __file__, "-", cert_dir, "lines-server"], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE)
    return p, int(p.stdout.readline())


def stamp_of(text):
    return int(text.split(" ", 1)[0])


def event_text(raw):
    """The text of a "line" event as serve prints it, without a JSON parse
    (the lines hold no characters that JSON escapes)."""
    at = raw.find(b'"text":"') + 8
    return raw[at:raw.index(b'"', at)].decode()


class Serve:
    """One `framewick serve` session; each call is timed from its line to its reply."""

    def __init__(self, exe, ca):
        env = dict(os.environ, FRAMEWICK_TEST_CA=ca)
        self.p = subprocess.Popen([exe, "serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.next = 0

    def call(self, fn, args, on_event=None):
        self.next += 1
        self.p.stdin.write((json.dumps({"id": self.next, "fn": fn, "args": args}) + "\n").encode())
        self.p.stdin.flush()
        start = time.perf_counter()
        for raw in self.p.stdout:
            now = time.time_ns()
            if raw.startswith(b'{"event":'):
                if on_event:
                    on_event(now, raw)
                continue
            msg = json.loads(raw)
            if msg.get("id") == self.next:
                if "error" in msg or (isinstance(msg["value"], dict) and msg["value"].get("error")):
                    raise SystemExit("%s failed: %s" % (fn, raw))
                return time.perf_counter() - start, msg["value"]
        raise SystemExit("serve ended")

    def peak_mb(self):
        with open("/proc/%d/status" % self.p.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024

    def close(self, on_event=None):
        """Ends the session; events printed after the last reply still count."""
        self.p.stdin.close()
        for raw in self.p.stdout:
            if raw.startswith(b'{"event":') and on_event:
                on_event(time.time_ns(), raw)
        self.p.wait()


def framewick(exe, ca, url):
    """When one stream call through a running `framewick serve` was sent, and
    its lines: (arrival ns, text)."""
    serve = Serve(exe, ca)
    got = []
    start = time.time_ns()
    line = lambda now, raw: got.append((now, event_text(raw)))
    serve.call("stream", {"id": "b", "url": url, "method": "GET"}, line)
    serve.close(line)
    return start, got


def curl(ca, url):
    start = time.time_ns()
    p = subprocess.Popen(["curl", "-sSN", "--cacert", ca, url], stdout=subprocess.PIPE)
    got = [(time.time_ns(), line.decode().rstrip("\n")) for line in p.stdout]
    p.wait()
    return start, got


def curl_transfers(ca, options, url, count):
    """One curl process making the same transfer `count` times in a row: the
    time of each (curl's time_total) and the process's peak memory in MB."""
    command = ["curl", "-sS", "--cacert", ca, "-w", "%{time_total}\\n"]
    for _ in range(count):
        command += options + [url]
    p = subprocess.Popen(command, stdout=subprocess.PIPE)
    times = [float(t) for t in p.stdout.read().split()]
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = status
    if status or len(times) != count:
        raise SystemExit("curl failed")
    return times, usage.ru_maxrss / 1024


def transfers(exe, ca, base, upload_file, runs):
    serve = Serve(exe, ca)
    # curl writes its downloads to disk too, beside the file to upload.
    curl_file = os.path.join(os.path.dirname(upload_file), "curl.bin")
    curl_peak = 0
    # The two sides take turns, a series of transfers each per round (after
    # a warm-up transfer), so that a machine whose load changes meanwhile
    # weighs on both alike: a download a round, RUNS rounds; an upload takes
    # a tenth of a download's time and as much noise, so RUNS uploads a round,
    # five rounds.
    for kind, rounds, series in (("download", runs, 1), ("upload", 5, runs)):
        ours, theirs = [], []
        size = os.path.getsize(upload_file)
        for _ in range(rounds):
            # Each series starts with the disk written back, so neither side
            # pays for the writes of the one before it.
            os.sync()
            for run in range(series + 1):
                if kind == "download":
                    seconds, value = serve.call("download", {"url": base + "/1GiB.bin"})
                    size = os.path.getsize(value["path"])
                    os.unlink(value["path"])
                else:
                    seconds, value = serve.call("upload", {"path": upload_file, "url": base + "/up/ours.mp4"})
                if run:  # the first is a warm-up
                    ours.append(seconds)
            os.sync()
            if kind == "download":
                times, peak = curl_transfers(ca, ["-o", curl_file], base + "/1GiB.bin", series + 1)
                if os.path.getsize(curl_file) != size:
                    raise SystemExit("curl's download has another size")
                os.unlink(curl_file)
            else:
                times, peak = curl_transfers(ca, ["-T", upload_file, "-o", os.devnull], base + "/up/curl.mp4", series + 1)
            theirs += times[1:]
            curl_peak = max(curl_peak, peak)
        o, t = statistics.mean(ours), statistics.mean(theirs)
        print("%-8s framewick %.3f s (%.0f MB/s), curl %.3f s (%.0f MB/s): throughput framewick / curl %.2f (%d transfers each)"
              % (kind, o, size / o / 1e6, t, size / t / 1e6, t / o, len(ours)), flush=True)
    peak = serve.peak_mb()
    serve.close()
    print("peak memory over all transfers: framewick serve %.1f MB, curl %.1f MB (its larger process)" % (peak, curl_peak))


def whole(label, runs, prepare, commands):
    times = {name: [] for name in commands}
    order = list(commands)
    for run in range(runs + 1):
        for name in order:
            subprocess.run(prepare, shell=True, check=True)
            argv = shlex.split(commands[name])
            start = time.perf_counter()
            subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
            if run:  # the first round is a warm-up
                times[name].append(time.perf_counter() - start)
        order.reverse()
    o, t = (statistics.mean(times[n]) for n in commands)
    print("%s framewick / curl: %.2f (%.3f s / %.3f s; medians %.3f s / %.3f s; %d runs each, taking turns)"
          % (label, t / o, o, t, statistics.median(times["framewick"]), statistics.median(times["curl"]), runs),
          flush=True)


def stream(exe, ca, count, before=None, rounds=3):
    server, port = serve(os.path.dirname(ca))
    readers = {"framewick": lambda url: framewick(exe, ca, url)}
    if before:
        readers["before"] = lambda url: framewick(before, ca, url)
    readers["curl -N"] = lambda url: curl(ca, url)
    # The readers take turns, round after round, so that a machine whose
    # load changes meanwhile weighs on each of them alike.
    rates = {name: [] for name in readers}
    for _ in range(rounds):
        for name, read in readers.items():
            start, got = read("https://127.0.0.1:%d/lines?n=%d" % (port, count))
            assert len(got) == count, (name, len(got))
            rates[name].append(count / ((got[-1][0] - start) / 1e9))
    results = {}
    for name, read in readers.items():
        _, got = read("https://127.0.0.1:%d/lines?n=2000&pace=0.001" % port)
        delays = sorted((t - stamp_of(text)) / 1e6 for t, text in got)
        results[name] = (statistics.median(rates[name]), statistics.median(delays), delays[int(len(delays) * 0.99)])
        print("%-10s %9.0f lines/s  delay median %.3f ms, p99 %.3f ms" % ((name,) + results[name]), flush=True)
    print("lines per second framewick / curl: %.2f (median of %d runs each)"
          % (results["framewick"][0] / results["curl -N"][0], rounds))
    if before:
        print("lines per second before / curl: %.2f" % (results["before"][0] / results["curl -N"][0]))
    server.stdin.close()
    server.wait()


def main():
    exe, cert_dir, what = sys.argv[1], sys.argv[2], sys.argv[3]
    ca = os.path.join(cert_dir, "ca.pem")
    if what == "lines-server":
        lines_server(cert_dir)
    elif what == "whole":
        whole(sys.argv[4], int(sys.argv[5]), sys.argv[6], {"framewick": sys.argv[7], "curl": sys.argv[8]})
    elif what == "transfers":
        transfers(exe, ca, sys.argv[4], sys.argv[5], int(sys.argv[6]) if len(sys.argv) > 6 else 3)
    else:
        stream(exe, ca, int(sys.argv[4]) if len(sys.argv) > 4 else 100_000, sys.argv[5] if len(sys.argv) > 5 else None)


if __name__ == "__main__":
    main()
