#!/usr/bin/env python3
"""Writes the hand-built seeds of the ilbm and amiga_icon fuzz targets (formats no tool here
writes): python3 fuzz/corpus/make_amiga_seeds.py fuzz/corpus"""
import os
import struct
import sys
import zlib


def chunk(cid, data):
    return cid + struct.pack('>I', len(data)) + data + (b'\0' if len(data) & 1 else b'')


def form(ftype, chunks):
    body = ftype + b''.join(chunks)
    return b'FORM' + struct.pack('>I', len(body)) + body


def bmhd(w, h, planes, masking=0, compression=0, transparent=0):
    return chunk(b'BMHD', struct.pack('>HHhhBBBBHBBhh', w, h, 0, 0, planes, masking, compression, 0, transparent, 10, 11, w, h))


def planar_rows(rows, planes, mask=None):
    out = b''
    for y, row in enumerate(rows):
        plane_row = (len(row) + 15) // 16 * 2
        for k in range(planes + (1 if mask else 0)):
            b = bytearray(plane_row)
            for x, v in enumerate(row):
                bit = (v >> k) & 1 if k < planes else mask[y][x]
                if bit:
                    b[x // 8] |= 0x80 >> (x % 8)
            out += bytes(b)
    return out


def byterun1(data, row_size):
    out = b''
    for r in range(0, len(data), row_size):
        row = data[r:r + row_size]
        i = 0
        while i < len(row):
            j = i
            while j < len(row) and j - i < 128 and row[j] == row[i]:
                j += 1
            if j - i >= 2:
                out += bytes([(257 - (j - i)) & 0xFF, row[i]])
                i = j
            else:
                n = min(128, len(row) - i)
                out += bytes([n - 1]) + row[i:i + n]
                i += n
    return out


def ilbm_seeds(folder):
    pal32 = b''.join(bytes([i * 8, 255 - i * 8, (i * 37) & 0xFF]) for i in range(32))
    rows = [[(x * 7 + y * 3) % 64 for x in range(19)] for y in range(5)]
    ehb = form(b'ILBM', [bmhd(19, 5, 6), chunk(b'CMAP', pal32), chunk(b'CAMG', struct.pack('>I', 0x80)),
                         chunk(b'BODY', planar_rows(rows, 6))])
    open(os.path.join(folder, 'ehb.iff'), 'wb').write(ehb)
    rows = [[(x + y) % 4 for x in range(9)] for y in range(6)]
    body = planar_rows(rows, 2)
    masked = form(b'ILBM', [bmhd(9, 6, 2, 2, 1, 0), chunk(b'CMAP', pal32[:12]),
                            chunk(b'BODY', byterun1(body, 4)[:-3])])  # the last row cut short
    open(os.path.join(folder, 'mask2_partial.iff'), 'wb').write(masked)
    rows = [[(x * y) % 256 for x in range(7)] for y in range(4)]
    chunky = b''.join(bytes(r) + b'\0' for r in rows)
    pbm = form(b'PBM ', [bmhd(7, 4, 8, 0, 1), chunk(b'CMAP', pal32 * 8), chunk(b'BODY', byterun1(chunky, 8))])
    open(os.path.join(folder, 'chunky.lbm'), 'wb').write(pbm)


def amiga_string(text):
    return struct.pack('>I', len(text) + 1) + text + b'\0'


def icon_image(w, h, depth, values):
    head = struct.pack('>hhhhhIBBI', 0, 0, w, h, depth, 1, (1 << depth) - 1, 0, 0)
    row_bytes = (w + 15) // 16 * 2
    data = b''
    for k in range(depth):
        for y in range(h):
            b = bytearray(row_bytes)
            for x in range(w):
                if (values[y * w + x] >> k) & 1:
                    b[x // 8] |= 0x80 >> (x % 8)
            data += bytes(b)
    return head + data


def disk_object(normal, selected, tool_types, trailer=b'', drawer=False, user_data=1):
    head = struct.pack('>HHI8s6sII14sIBBIIIIIII', 0xE310, 1, 0, b'\0' * 8, b'\0' * 6, 1 if normal else 0,
                       1 if selected else 0, b'\0' * 14, user_data, 2 if drawer else 3, 0, 1, 1 if tool_types else 0,
                       0x80000000, 0x80000000, 1 if drawer else 0, 1, 4096)
    out = head + (b'\x11' * 56 if drawer else b'') + (normal or b'') + (selected or b'')
    out += amiga_string(b'SYS:Utilities/MultiView')
    if tool_types:
        out += struct.pack('>I', (len(tool_types) + 1) * 4) + b''.join(amiga_string(t) for t in tool_types)
    out += amiga_string(b'CON:0/0/640/200')
    return out + trailer


def newicons_text(bits):
    out = bytearray()
    for i in range(0, len(bits), 7):
        group = bits[i:i + 7] + [0] * (7 - len(bits[i:i + 7]))
        v = int(''.join(map(str, group)), 2)
        out.append(v + 0x20 if v < 0x50 else v + 0x51)
    return bytes(out)


def newicons_lines(prefix, w, h, palette, indices):
    bpp = max(1, (len(palette) - 1).bit_length())
    header = bytes([ord('B'), w + 0x21, h + 0x21, len(palette) // 64 + 0x21, len(palette) % 64 + 0x21])
    pbits = [int(b) for c in palette for v in c for b in format(v, '08b')]
    lines = [prefix + header + newicons_text(pbits)]
    per_line = 7 * (30 // bpp)
    for i in range(0, len(indices), per_line):
        bits = [int(b) for v in indices[i:i + per_line] for b in format(v, '0%db' % bpp)]
        lines.append(prefix + newicons_text(bits))
    return lines


def png(w, h, rgba_rows, extra_chunks=b''):
    raw = b''.join(b'\0' + bytes(r) for r in rgba_rows)
    ihdr = struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)

    def pchunk(t, d):
        return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xFFFFFFFF)
    return (b'\x89PNG\r\n\x1a\n' + pchunk(b'IHDR', ihdr) + (pchunk(b'icOn', extra_chunks) if extra_chunks else b'')
            + pchunk(b'IDAT', zlib.compress(raw)) + pchunk(b'IEND', b''))


def icon_seeds(folder):
    values = [(x * 3 + y) % 4 for y in range(11) for x in range(13)]
    classic = disk_object(icon_image(13, 11, 2, values), icon_image(13, 11, 2, values[::-1]), [b'FILETYPE=text'],
                          drawer=True, user_data=0)
    open(os.path.join(folder, 'classic.info'), 'wb').write(classic)

    palette = [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255), (200, 200, 200)]
    idx = [(x + y) % 5 for y in range(6) for x in range(7)]
    tool_types = [b'DONOTWAIT'] + newicons_lines(b'IM1=', 7, 6, palette, idx) + newicons_lines(b'IM2=', 7, 6, palette, idx[::-1])
    magic = disk_object(icon_image(7, 6, 3, [v % 8 for v in idx]), None, tool_types)
    open(os.path.join(folder, 'newicons.info'), 'wb').write(magic)

    face = chunk(b'FACE', bytes([5, 4, 0, 0, 0, 7]))
    img = bytes([(x * y) % 4 for y in range(5) for x in range(6)])
    pal = bytes([10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120])
    # Run-length image data, 2 bits per value: a repeat of 5 threes, then a literal of 4 values.
    rle = bytes([0xFC, 0xC0 | 0x00, 0x0F, 0x90])
    imag1 = chunk(b'IMAG', bytes([0, 3, 3, 0, 0, 8]) + struct.pack('>HH', len(img) - 1, len(pal) - 1) + img + pal)
    imag2 = chunk(b'IMAG', bytes([1, 3, 1, 1, 0, 2]) + struct.pack('>HH', len(rle) - 1, 0) + rle)
    argb = bytes(sum(([255 - x * 20, x * 40, y * 50, 128] for y in range(5) for x in range(6)), []))
    argb_chunk = chunk(b'ARGB', b'\0' * 10 + zlib.compress(argb))
    glow = disk_object(icon_image(6, 5, 2, [v % 4 for v in img]), None, [b'TYPE=glow'],
                       trailer=form(b'ICON', [face, imag1, imag2]))
    open(os.path.join(folder, 'glowicons.info'), 'wb').write(glow)
    os4 = disk_object(None, None, None, trailer=form(b'ICON', [face, imag1, argb_chunk, argb_chunk]))
    open(os.path.join(folder, 'argb.info'), 'wb').write(os4)

    attributes = (struct.pack('>II', 0x8000100F, 4) + struct.pack('>I', 0x8000100A) + b'SYS:Tools/View\0'
                  + struct.pack('>II', 0x80001009, 8192) + struct.pack('>I', 0x8000100B) + b'DONOTWAIT\0')
    rows1 = [[x * 30, y * 40, 100, 255 if x % 2 else 128] for y in range(4) for x in range(5)]
    rows1 = [sum(rows1[y * 5:(y + 1) * 5], []) for y in range(4)]
    rows2 = [[255, 0, 0, 255] * 3 for _ in range(2)]
    open(os.path.join(folder, 'os4.info'), 'wb').write(png(5, 4, rows1, attributes) + png(3, 2, rows2))


if __name__ == '__main__':
    base = sys.argv[1]
    ilbm_seeds(os.path.join(base, 'ilbm'))
    icon_seeds(os.path.join(base, 'amiga_icon'))
