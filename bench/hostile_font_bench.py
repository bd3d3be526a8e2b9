#!/usr/bin/env python3
"""What a hostile font file can make `fontData` spend: time and peak memory of
whole `framewick call fontData` processes for one face installed plainly and
the same face with thousands of empty table records added to its directory.

    hostile_font_bench.py FRAMEWICK [BEFORE]

Each face is the only font of a private fontconfig configuration. BEFORE,
another build of the program, is measured beside FRAMEWICK.
"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import time

BASE = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
EMPTY_RECORDS = 4075


def padded_with_empty_records(data, count):
    """The sfnt `data` with `count` records of length 0 added to its directory."""
    version, n = struct.unpack(">IH", data[:6])
    records = [struct.unpack(">4sIII", data[12 + 16 * i:28 + 16 * i]) for i in range(n)]
    shift = 16 * count
    tables = [(tag, checksum, offset + shift, length) for tag, checksum, offset, length in records]
    end = len(data) + shift
    tables += [(b"x%03x" % i, 0, end, 0) for i in range(count)]
    tables.sort()
    total = len(tables)
    power = 1 << (total.bit_length() - 1)
    head = struct.pack(">IHHHH", version, total, 16 * power, power.bit_length() - 1, 16 * total - 16 * power)
    head += b"".join(struct.pack(">4sIII", *t) for t in tables)
    return head + data[12 + 16 * n:]


def measured(command, env):
    start = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, capture_output=True, env=env)
    seconds = time.perf_counter() - start
    peak = int(p.stderr.decode().strip().splitlines()[-1]) / 1024
    answer = json.loads(p.stdout) if p.stdout.strip() else {}
    answer = answer.get("value", answer)
    return seconds, peak, answer


def main():
    programs = sys.argv[1:3]
    data = open(BASE, "rb").read()
    with tempfile.TemporaryDirectory() as folder:
        faces = {"plain": data, "%d empty records" % EMPTY_RECORDS: padded_with_empty_records(data, EMPTY_RECORDS)}
        for label, bytes_ in faces.items():
            fonts = os.path.join(folder, label.replace(" ", "-"))
            cache = fonts + "-cache"
            os.makedirs(fonts)
            with open(os.path.join(fonts, "face.ttf"), "wb") as f:
                f.write(bytes_)
            conf = fonts + ".conf"
            with open(conf, "w") as f:
                f.write('<?xml version="1.0"?>\n<fontconfig><dir>%s</dir><cachedir>%s</cachedir></fontconfig>\n'
                        % (fonts, cache))
            env = dict(os.environ, FONTCONFIG_FILE=conf, HOME=folder)
            subprocess.run(["fc-cache", "-f"], env=env, check=True)
            for exe in programs:
                runs = [measured([exe, "call", "fontData", json.dumps({"name": "DejaVuSans"})], env) for _ in range(3)]
                seconds = min(r[0] for r in runs)
                peak = max(r[1] for r in runs)
                answer = runs[0][2]
                what = "%d Base64 characters" % len(answer["b64"]) if "b64" in answer else answer
                print("fontData, %s face of %d KB, %s: %.3f s, peak %.1f MB, %s"
                      % (label, len(bytes_) // 1024, exe, seconds, peak, what))


if __name__ == "__main__":
    main()
