#!/usr/bin/env python3
"""Resident memory of one `framewick serve` before, during and after 10,000
mixed calls (1 MB texts among them), and once it has been idle a moment.

    bench/memory_bench.py FRAMEWICK [CALLS]
"""
import json
import os
import subprocess
import sys
import tempfile
import threading
import time


def resident(pid):
    """VmRSS and VmHWM of `pid` in MB."""
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                out[key] = int(rest.split()[0]) / 1024
    return out


def main():
    exe = sys.argv[1]
    calls = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
                   XDG_CACHE_HOME=f"{home}/cache")
        p = subprocess.Popen([exe, "serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        replies = 0
        done = threading.Event()

        def read():
            nonlocal replies
            for _ in p.stdout:
                replies += 1
                if replies == calls:
                    done.set()

        threading.Thread(target=read, daemon=True).start()
        # The start: one small call answered.
        p.stdin.write(b'{"id":0,"fn":"app"}\n')
        p.stdin.flush()
        while replies < 1:
            time.sleep(0.01)
        replies = 0
        start = resident(p.pid)["VmRSS"]
        big = "x" * (1 << 20)
        kinds = [
            lambda i: {"fn": "saveText", "args": {"name": f"t{i % 50}.txt", "text": big}},
            lambda i: {"fn": "loadText", "args": {"name": f"t{i % 50}.txt"}},
            lambda i: {"fn": "app"},
            lambda i: {"fn": "exists", "args": {"path": "/"}},
            lambda i: {"fn": "pkce"},
            lambda i: {"fn": "fontName", "args": {"font": "DejaVu Sans"}},
            lambda i: {"fn": "hash", "args": {"path": "/etc/hostname"}},
            lambda i: {"fn": "saveText", "args": {"name": f"s{i % 50}.txt", "text": "small"}},
        ]
        during = 0
        for i in range(calls):
            body = kinds[i % len(kinds)](i)
            body["id"] = i
            p.stdin.write((json.dumps(body) + "\n").encode())
            if i % 200 == 0:
                p.stdin.flush()
                during = max(during, resident(p.pid)["VmRSS"])
        p.stdin.flush()
        done.wait()
        answered = resident(p.pid)["VmRSS"]
        time.sleep(3)
        idle = resident(p.pid)
        p.stdin.close()
        p.wait()
        print(f"resident memory of serve over {calls} calls: start {start:.1f} MB, during (sampled) "
              f"{during:.1f} MB, peak {idle['VmHWM']:.1f} MB, just after the last answer {answered:.1f} MB, "
              f"after 3 s idle {idle['VmRSS']:.1f} MB")


if __name__ == "__main__":
    main()
