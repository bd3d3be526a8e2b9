#!/usr/bin/env python3
"""Start of the panel against a bare WebKitGTK window, side by side.

Runs, alternately, `framewick panel --screenshot FILE` (no display: the
program starts its own virtual one) and `xvfb-run -a dbus-run-session
bare_webview web/panel/index.html FILE`, each as a whole command, and reads the
page's start-up marks both print (FRAMEWICK_STARTUP_TIMES=1). Per command, the
median and range of:
  picture       command start -> the PNG is written
  first answer  command start -> the page has its first call's answer
  after script  the page's first script -> its first answer
  first call    the first call posted -> its answer, in the page
and the peak memory of the whole process tree (the program, its web
processes, its X server and bus), sampled every 10 ms.

  startup_bench.py FRAMEWICK BARE_WEBVIEW PAGE OUT_DIR RUNS [OLD_FRAMEWICK]
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time


def tree_rss_kb(root):
    """Resident memory of `root` and all its descendants, in KiB."""
    children = {}
    rss = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
            with open(f"/proc/{pid}/statm") as f:
                rss[int(pid)] = int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024
            children.setdefault(ppid, []).append(int(pid))
        except (OSError, ValueError, IndexError):
            continue
    total, todo = 0, [root]
    while todo:
        pid = todo.pop()
        total += rss.get(pid, 0)
        todo.extend(children.get(pid, []))
    return total


def run(argv, env, picture):
    if os.path.exists(picture):
        os.unlink(picture)
    start = time.time() * 1000.0
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    peak = 0
    while proc.poll() is None:
        peak = max(peak, tree_rss_kb(proc.pid))
        time.sleep(0.01)
    end = time.time() * 1000.0
    err = proc.stderr.read()
    times = None
    for line in err.splitlines():
        if line.startswith('{"page":'):
            times = json.loads(line)
    if proc.returncode != 0 or not os.path.exists(picture) or not os.path.getsize(picture):
        sys.exit(f"{argv[0]} failed (status {proc.returncode}):\n{err}")
    if times is None:  # a program that doesn't report the page's marks: the picture is its last act
        return {"picture": end - start, "peak MB": peak / 1024.0}
    page = times["page"]
    return {
        "picture": times["picture"] - start,
        "first answer": page["first_answer"] - start,
        "after script": page["first_answer"] - page["script"],
        "first call": page["first_answer"] - page["first_call"],
        "peak MB": peak / 1024.0,
    }


def main():
    exe, bare, page, out, runs = sys.argv[1:6]
    old = sys.argv[6] if len(sys.argv) > 6 else None
    runs = int(runs)
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="home-", dir=out)
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
    env.update(HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
               XDG_CONFIG_HOME=f"{home}/config", FRAMEWICK_STARTUP_TIMES="1")
    commands = {"framewick": [exe, "panel", "--screenshot", f"{out}/framewick.png"],
                "bare": ["xvfb-run", "-a", "dbus-run-session", bare, page, f"{out}/bare.png"]}
    if old:
        commands["old framewick"] = [old, "panel", "--screenshot", f"{out}/old.png"]
    results = {name: [] for name in commands}
    for name, argv in commands.items():  # one round to warm the caches
        run(argv, env, argv[-1])
    for _ in range(runs):
        for name, argv in commands.items():
            results[name].append(run(argv, env, argv[-1]))

    keys = ["picture", "first answer", "after script", "first call", "peak MB"]
    print(f"{'':14}" + "".join(f"{k:>26}" for k in keys))
    for name, rs in results.items():
        cells = []
        for k in keys:
            v = [r[k] for r in rs if k in r]
            unit = "" if k == "peak MB" else " ms"
            if not v:
                cells.append("-")
                continue
            cells.append(f"{statistics.median(v):8.0f}{unit} ({min(v):.0f}-{max(v):.0f})")
        print(f"{name:14}" + "".join(f"{c:>26}" for c in cells))
    ours = statistics.median(r["picture"] for r in results["framewick"])
    bares = statistics.median(r["picture"] for r in results["bare"])
    after = statistics.median(r["after script"] for r in results["framewick"])
    print(f"picture framewick / bare: {ours / bares:.2f} (target at most 1.2)")
    print(f"first answer after the page's first script: {after:.0f} ms (target at most 50 ms)")
    with open(f"{out}/results.json", "w") as f:
        json.dump(results, f, indent=1)


main()
