#!/usr/bin/env python3
"""Writes the hostile files of the robustness checks into a folder, each small on disk:
  anim600.gif   600 frames of one pixel on a 1920 x 1080 canvas (every frame composes to a full canvas)
  bomb.ras      Sun Raster claiming 16000 x 16000 at 24 bits, 9 MB of runs that expand to 768 MB
  bomb.ani      one 256 x 256 icon shown for 16000 sequence steps (ICON: a PNG given as argument 2)
  claim.xbm     100000 x 100000 claimed over one byte
  claim.xpm     536870912 x 1 claimed over a 72-byte file
  swollen.xpm   an 8 x 8 picture of 2 colours followed by 256 MB of further strings (not small on disk)
Usage: make_hostile_files.py FOLDER ICON.png"""
import struct
import sys


def gif(path, width=1920, height=1080, frames=600):
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", width, height, 0x80, 0, 0)  # global table of 2 colours
    out += bytes([0, 0, 0, 255, 0, 0])
    out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    for i in range(frames):
        out += b"\x21\xf9\x04" + struct.pack("<BHBB", 0x04, 4, 0, 0)  # keep, 40 ms
        out += b"\x2c" + struct.pack("<HHHHB", (i * 3) % width, (i * 7) % height, 1, 1, 0)
        out += b"\x02\x02\x4c\x01\x00"  # LZW: clear, index 1, end
    out += b"\x3b"
    open(path, "wb").write(out)


def sun_raster(path, width=16000, height=16000):
    rows = (24 * width + 15) // 16 * 2 * height
    header = struct.pack(">8I", 0x59A66A95, width, height, 24, 0, 2, 0, 0)
    open(path, "wb").write(header + b"\x80\xff\x00" * (rows // 256 + 1))


def chunk(cid, data):
    return cid + struct.pack("<I", len(data)) + data + (b"\x00" if len(data) & 1 else b"")


def ani(path, icon_path, steps=16000):
    icon = open(icon_path, "rb").read()
    anih = struct.pack("<9I", 36, 1, steps, 0, 0, 0, 1, 6, 3)
    body = b"ACON" + chunk(b"anih", anih) + chunk(b"LIST", b"fram" + chunk(b"icon", icon))
    body += chunk(b"seq ", struct.pack("<%dI" % steps, *([0] * steps)))
    open(path, "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)


def main():
    folder, icon = sys.argv[1], sys.argv[2]
    gif(folder + "/anim600.gif")
    sun_raster(folder + "/bomb.ras")
    ani(folder + "/bomb.ani", icon)
    open(folder + "/claim.xbm", "w").write(
        "#define x_width 100000\n#define x_height 100000\nstatic char x_bits[] = {0x00};\n")
    open(folder + "/claim.xpm", "w").write(
        '/* XPM */\nstatic char *x[] = {\n"536870912 1 1 1",\n"a c #ff0000",\n"a"};\n')

    with open(folder + "/swollen.xpm", "w") as out:
        out.write('/* XPM */\nstatic char *x[] = {\n"8 8 2 1",\n"a c #ff0000",\n"b c None",\n')
        out.write('"abababab",\n"babababa",\n' * 4)
        block = '"",' * 65536
        for _ in range(1366):  # 1366 * 65536 strings of three bytes: 256 MiB
            out.write(block)
        out.write("};\n")


if __name__ == "__main__":
    main()
