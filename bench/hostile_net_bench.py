#!/usr/bin/env python3
"""What a hostile server can make the network calls spend: time and peak
memory of whole `framewick call` processes against the test server
(tests/servers/http_server.py, loopback HTTPS), beside curl on the same links.

    hostile_net_bench.py FRAMEWICK

  - `request` of a 1 MB gzip body that inflates to 1 GiB (refused past 64 MB)
    against `curl --compressed -o /dev/null`, which inflates all of it;
  - `request` of a plain 60 MiB body (just under the bound), printed whole;
  - `stream` of one 256 MiB line without a line break, which reaches the page
    in pieces of at most 1 MiB, against `curl -N -o /dev/null`.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def measured(command, env=None, given=None):
    """(seconds, peak MB, standard output) of one process."""
    start = time.perf_counter()
    p = subprocess.Popen(["/usr/bin/time", "-f", "%M"] + command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, env=env)
    out, err = p.communicate(given)
    seconds = time.perf_counter() - start
    peak = int(err.decode().strip().splitlines()[-1]) / 1024
    return seconds, peak, out


def main():
    exe = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        server = subprocess.Popen([sys.executable, os.path.join(ROOT, "tests/servers/http_server.py"), folder],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        ports = json.loads(server.stdout.readline())
        base = "https://127.0.0.1:%d" % ports["https"]
        ca = ports["ca"]
        env = dict(os.environ, FRAMEWICK_TEST_CA=ca, HOME=folder)
        curl = ["curl", "-sS", "--cacert", ca, "-o", os.devnull]
        # Made once by the server; the first fetch waits for it.
        subprocess.run(curl + [base + "/bomb/%d" % (1 << 30)], check=True)

        def ours(fn, args):
            return measured([exe, "call", fn, json.dumps(args)], env)

        def row(name, seconds, peak, note):
            print("%-44s %7.2f s %8.1f MB  %s" % (name, seconds, peak, note), flush=True)

        s, m, out = ours("request", {"url": base + "/bomb/%d" % (1 << 30)})
        row("framewick request, 1 GiB gzip bomb", s, m, json.loads(out)["value"].get("error", "accepted"))
        s, m, _ = measured(curl + ["--compressed", base + "/bomb/%d" % (1 << 30)])
        row("curl --compressed, the same", s, m, "inflates all of it")
        s, m, out = ours("request", {"url": base + "/blob/%d" % (60 << 20)})
        row("framewick request, plain 60 MiB body", s, m, "%d bytes of text" % len(json.loads(out)["value"]["text"]))
        s, m, _ = measured(curl + [base + "/blob/%d" % (60 << 20)])
        row("curl, the same", s, m, "")
        line = {"status": 200, "pieces": [{"repeat": "x" * 1024, "times": 256 * 1024}]}
        args = {"url": base + "/script", "body": json.dumps(line), "id": "s"}
        # Events are printed by `serve`: one call, then the end of its input.
        call = json.dumps({"id": 1, "fn": "stream", "args": args}) + "\n"
        s, m, out = measured([exe, "serve"], env, call.encode())
        events = [json.loads(e) for e in out.splitlines() if e.startswith(b'{"event"')]
        total = sum(len(e["event"]["p"]["text"]) for e in events)
        row("framewick stream, one 256 MiB line", s, m, "%d line events, %d bytes" % (len(events), total))
        s, m, _ = measured(curl + ["-N", "-X", "POST", "--data-binary", json.dumps(line), base + "/script"])
        row("curl -N, the same", s, m, "")
        server.stdin.close()
        server.wait()


if __name__ == "__main__":
    main()
