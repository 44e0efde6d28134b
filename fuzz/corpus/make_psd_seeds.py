#!/usr/bin/env python3
"""Hand-built Photoshop seeds for what ImageMagick does not write: a Lab document (lab.psd), a
bitmap document (bitmap.psd), a 32-bit float RGB PSB (float.psb) and a 16-bit document whose
layers sit in an "Lr16" block after a blank flattened picture, with resource 1057 saying there
is none (lr16.psd). Usage: make_psd_seeds.py CORPUS_DIR"""
import struct
import sys


def header(version, channels, w, h, depth, mode):
    return b"8BPS" + struct.pack(">H6xHIIHH", version, channels, h, w, depth, mode)


def raw_document(version, mode, depth, w, h, planes, resources=b"", layers=b""):
    size = struct.pack(">Q", len(layers)) if version == 2 else struct.pack(">I", len(layers))
    return (header(version, len(planes), w, h, depth, mode) + struct.pack(">I", 0) +
            struct.pack(">I", len(resources)) + resources + size + layers + struct.pack(">H", 0) + b"".join(planes))


def main(folder):
    w, h = 6, 4
    lab = [bytes((40 * y + 10 * x) & 255 for y in range(h) for x in range(w)),
           bytes(128 + x - y for y in range(h) for x in range(w)), bytes(100 + 5 * x for y in range(h) for x in range(w))]
    open(folder + "/lab.psd", "wb").write(raw_document(1, 9, 8, w, h, lab))
    open(folder + "/bitmap.psd", "wb").write(raw_document(1, 0, 1, 11, 3, [bytes([0xA5, 0x40, 0x0F, 0xE0, 0x33, 0x20])]))
    floats = [b"".join(struct.pack(">f", (x + y) / 8.0) for y in range(h) for x in range(w)) for _ in range(3)]
    open(folder + "/float.psb", "wb").write(raw_document(2, 3, 32, w, h, floats))
    # One 16-bit grey layer of 3 x 2 at (1, 1), raw, with a transparency channel.
    rows = struct.pack(">iiii", 1, 1, 3, 4) + struct.pack(">H", 2)
    grey = struct.pack(">H", 0) + b"".join(struct.pack(">H", 9000 * i) for i in range(6))
    alpha = struct.pack(">H", 0) + b"\xff\xff" * 3 + b"\x80\x00" * 3
    rows += struct.pack(">hI", 0, len(grey)) + struct.pack(">hI", -1, len(alpha))
    rows += b"8BIMnorm" + bytes([200, 0, 0, 0]) + struct.pack(">I", 12) + struct.pack(">II", 0, 0) + b"\x03abc"
    info = struct.pack(">h", 1) + rows + grey + alpha
    layers = struct.pack(">I", 0) + struct.pack(">I", 0) + b"8BIMLr16" + struct.pack(">I", len(info)) + info
    version_info = struct.pack(">IB", 1, 0)
    resources = b"8BIM" + struct.pack(">H", 1057) + b"\0\0" + struct.pack(">I", len(version_info)) + version_info + b"\0"
    white = [b"\xff" * (2 * w * h)]
    open(folder + "/lr16.psd", "wb").write(raw_document(1, 1, 16, w, h, white, resources, layers))


if __name__ == "__main__":
    main(sys.argv[1])
