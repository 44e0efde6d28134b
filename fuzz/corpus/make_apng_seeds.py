#!/usr/bin/env python3
"""Hand-built APNG seeds for what apngasm does not write: sub-rectangles with every dispose and
blend operation (ops.png), a default picture outside the animation (outside.png) and a palette
file whose second frame is cut short (cut.png). Usage: make_apng_seeds.py CORPUS_DIR"""
import struct
import sys
import zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def rgba_rows(w, h, colour):
    return zlib.compress(b"".join(b"\0" + bytes(colour) * w for _ in range(h)))


def fctl(seq, w, h, x, y, dispose, blend, num=1, den=10):
    return chunk(b"fcTL", struct.pack(">IIIIIHHBB", seq, w, h, x, y, num, den, dispose, blend))


def apng(w, h, frames, default=None, colour_type=6, plte=b""):
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, colour_type, 0, 0, 0))
    out += chunk(b"acTL", struct.pack(">II", len(frames), 0))
    if plte:
        out += plte
    seq = 0
    for i, (fw, fh, x, y, dispose, blend, data) in enumerate(frames):
        if i == 0 and default is not None:
            out += chunk(b"IDAT", default)
        out += fctl(seq, fw, fh, x, y, dispose, blend)
        seq += 1
        if i == 0 and default is None:
            out += chunk(b"IDAT", data)
        else:
            out += chunk(b"fdAT", struct.pack(">I", seq) + data)
            seq += 1
    return out + chunk(b"IEND", b"")


def main(folder):
    frames = [(8, 6, 0, 0, 0, 0, rgba_rows(8, 6, (200, 30, 30, 255)))]
    for dispose in range(3):
        for blend in range(2):
            frames.append((4, 3, dispose + 1, blend + 1, dispose, blend, rgba_rows(4, 3, (20, 200, 40, 128))))
    open(folder + "/ops.png", "wb").write(apng(8, 6, frames))
    outside = [(6, 4, 0, 0, 1, 0, rgba_rows(6, 4, (0, 0, 255, 255))), (2, 2, 1, 1, 2, 1, rgba_rows(2, 2, (0, 255, 0, 90)))]
    open(folder + "/outside.png", "wb").write(apng(6, 4, outside, default=rgba_rows(6, 4, (255, 0, 255, 255))))
    plte = chunk(b"PLTE", bytes([0, 0, 0, 255, 0, 0, 0, 255, 0])) + chunk(b"tRNS", bytes([0, 128]))
    index_rows = lambda w, h, v: zlib.compress(b"".join(b"\0" + bytes([v]) * w for _ in range(h)))
    cut = apng(5, 5, [(5, 5, 0, 0, 0, 0, index_rows(5, 5, 1)), (3, 3, 1, 1, 0, 1, index_rows(3, 3, 2))],
               colour_type=3, plte=plte)
    open(folder + "/cut.png", "wb").write(cut[: len(cut) - 20])


if __name__ == "__main__":
    main(sys.argv[1])
