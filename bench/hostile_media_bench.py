#!/usr/bin/env python3
"""What a hostile picture or clip can make `picture` and `frame` spend: time
and peak memory of whole `framewick call` processes (and of one `framewick
serve` answering 20 frames at once), each file made here, small and claiming
much.

    hostile_media_bench.py FRAMEWICK

The files: a 35-byte GIF and a 150-byte SVG declaring 14000 x 14000, a
260-byte SVG with a blur filter, a 2 x 1000 WebP and TIFF, a progressive
4:4:4 JPEG whose frame claims 14142 x 14142, a progressive JPEG with 3,000
scans, a 2 MB PNG of 16 x 16 followed by compressed data inflating to 2 GB;
and 20 `frame` calls at once of an 8000 x 8000 and of a 14000 x 14000 clip.
"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import time
import zlib


def measured(command, given=None):
    """(seconds, peak MB, standard output) of one process."""
    start = time.perf_counter()
    p = subprocess.Popen(["/usr/bin/time", "-f", "%M"] + command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    out, err = p.communicate(given)
    seconds = time.perf_counter() - start
    peak = int(err.decode().strip().splitlines()[-1]) / 1024
    return seconds, peak, out


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_with_tail(tail_bytes):
    rows = b"".join(b"\0" + b"\xff\0\0" * 16 for _ in range(16))
    z = zlib.compressobj(9)
    packed = z.compress(rows)
    zeros = bytes(1 << 20)
    for _ in range(tail_bytes >> 20):
        packed += z.compress(zeros)
    packed += z.flush()
    ihdr = struct.pack(">IIBBBBB", 16, 16, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", packed) + chunk(b"IEND", b"")


def make(folder):
    ff = ["ffmpeg", "-nostdin", "-v", "error", "-y"]
    files = {}

    def put(name, data):
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        files[name] = path

    put("huge.gif", b"GIF89a\xb0\x36\xb0\x36\x80\x00\x00\xe0\x80\x20\x00\x00\x00"
        b"\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b")
    put("huge.svg", b'<svg xmlns="http://www.w3.org/2000/svg" width="14000" height="14000">'
        b'<rect width="100%" height="100%" fill="red"/></svg>')
    put("blur.svg", b'<svg xmlns="http://www.w3.org/2000/svg" width="14000" height="14000"><filter id="f">'
        b'<feGaussianBlur stdDeviation="900"/></filter><rect width="100%" height="100%" fill="red" '
        b'filter="url(#f)"/></svg>')
    for ext in ("webp", "tiff"):
        name = "strip." + ext
        path = os.path.join(folder, name)
        subprocess.run(ff + ["-f", "lavfi", "-i", "color=c=red:s=64x64:d=0.04,format=rgb24", "-vf", "scale=2:1000",
                             "-frames:v", "1", path], check=True)
        files[name] = path
    # Progressive 4:4:4 (vips), its frame then made to claim 14142 x 14142.
    small = os.path.join(folder, "small.jpg")
    subprocess.run(ff + ["-f", "lavfi", "-i", "testsrc2=s=64x64", "-frames:v", "1", os.path.join(folder, "s.png")],
                   check=True)
    subprocess.run(["vips", "jpegsave", os.path.join(folder, "s.png"), small, "--interlace", "--subsample-mode", "off",
                    "--strip"], check=True)
    jpeg = open(small, "rb").read()
    sof = jpeg.index(b"\xff\xc2")
    put("huge.jpg", jpeg[:sof + 5] + struct.pack(">HH", 14142, 14142) + jpeg[sof + 9:])
    last, end = jpeg.rindex(b"\xff\xda"), jpeg.rindex(b"\xff\xd9")
    put("scans.jpg", jpeg[:end] + jpeg[last:end] * 3000 + b"\xff\xd9")
    put("tail.png", png_with_tail(2 << 30))
    for side in (8000, 14000):
        name = "clip%d.mov" % side
        path = os.path.join(folder, name)
        subprocess.run(ff + ["-f", "lavfi", "-i", "color=c=blue:s=%dx%d:d=0.04" % (side, side), "-frames:v", "1",
                             "-c:v", "mjpeg", "-q:v", "20", path], check=True)
        files[name] = path
    return files


def main():
    exe = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        files = make(folder)

        def row(name, size, seconds, peak, answer):
            print("%-30s %9d B %7.2f s %8.1f MB  %s" % (name, size, seconds, peak, answer[:90]), flush=True)

        cases = [("huge.gif", None), ("huge.gif", 100), ("huge.svg", None), ("blur.svg", None),
                 ("strip.webp", None), ("strip.webp", 100), ("strip.tiff", None), ("huge.jpg", None),
                 ("huge.jpg", 100), ("scans.jpg", 100), ("tail.png", 16)]
        print("%-30s %11s %9s %11s  %s" % ("picture", "file", "time", "peak", "answer"))
        for name, side in cases:
            args = {"path": files[name]}
            if side:
                args["max_side"] = side
            s, m, out = measured([exe, "call", "picture", json.dumps(args)])
            answer = json.loads(out) if out else {"error": "(no answer: the program ended)"}
            if "value" in answer:
                answer["value"].pop("b64", None)
            label = "%s%s" % (name, " max_side %d" % side if side else "")
            row(label, os.path.getsize(files[name]), s, m, json.dumps(answer))
        print("%-30s %11s %9s %11s  %s" % ("20 frames at once", "file", "time", "peak", "answers"))
        for side in (8000, 14000):
            path = files["clip%d.mov" % side]
            lines = "".join(json.dumps({"id": i, "fn": "frame", "args": {"path": path, "sec": 0}}) + "\n"
                            for i in range(20))
            s, m, out = measured([exe, "serve"], lines.encode())
            answers = [json.loads(l) for l in out.decode().splitlines() if l.strip()]
            good = sum(1 for a in answers if "value" in a)
            errors = sorted({a["error"] for a in answers if "error" in a})
            row("frame %d x %d" % (side, side), os.path.getsize(path), s, m,
                "%d frames; %s" % (good, "; ".join(errors) or "no errors"))


if __name__ == "__main__":
    main()
