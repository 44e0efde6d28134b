#!/usr/bin/env python3
"""Adds a rotation (irot) and optionally a mirroring (imir) to the primary picture of a HEIF
file written by heif-enc, which has no option for them. The properties go at the end of the
ipco box and into the primary item's ipma entry; the boxes around them grow, and the file
offsets in iloc move by as much.
Usage: heif_transform.py IN OUT QUARTER_TURNS_ANTICLOCKWISE [MIRROR_AXIS]"""
import struct
import sys


def read_boxes(data, start, end):
    """(type, offset, size, header_size) of each box between start and end."""
    out = []
    while start < end:
        size, kind = struct.unpack('>I4s', data[start:start + 8])
        out.append((kind.decode('latin-1'), start, size))
        start += size
    return out


def find(boxes, kind):
    return next(b for b in boxes if b[0] == kind)


def main():
    src, dst, turns = sys.argv[1], sys.argv[2], int(sys.argv[3])
    axis = int(sys.argv[4]) if len(sys.argv) > 4 else None
    data = bytearray(open(src, 'rb').read())
    top = read_boxes(data, 0, len(data))
    _, meta_at, meta_size = find(top, 'meta')
    inner = read_boxes(data, meta_at + 12, meta_at + meta_size)
    _, pitm_at, _ = find(inner, 'pitm')
    primary = struct.unpack('>H', data[pitm_at + 12:pitm_at + 14])[0]
    _, iprp_at, iprp_size = find(inner, 'iprp')
    props = read_boxes(data, iprp_at + 8, iprp_at + iprp_size)
    _, ipco_at, ipco_size = find(props, 'ipco')
    _, ipma_at, ipma_size = find(props, 'ipma')
    count = len(read_boxes(data, ipco_at + 8, ipco_at + ipco_size))

    new_props = struct.pack('>I4sB', 9, b'irot', turns & 3)
    indices = [count + 1]
    if axis is not None:
        new_props += struct.pack('>I4sB', 9, b'imir', axis & 1)
        indices.append(count + 2)

    # ipma: version 0 with one-byte property indices, as heif-enc writes it.
    version, flags = data[ipma_at + 8], int.from_bytes(data[ipma_at + 9:ipma_at + 12], 'big')
    assert version == 0 and not flags & 1, 'ipma layout not handled'
    pos = ipma_at + 16
    entries = struct.unpack('>I', data[ipma_at + 12:ipma_at + 16])[0]
    insert_at = None
    for _ in range(entries):
        item, n = struct.unpack('>HB', data[pos:pos + 3])
        if item == primary:
            data[pos + 2] = n + len(indices)
            insert_at = pos + 3 + n
        pos += 3 + n
    assert insert_at is not None, 'primary item has no ipma entry'
    assoc = bytes(0x80 | i for i in indices)  # transformations are essential
    data[insert_at:insert_at] = assoc
    data[ipco_at + ipco_size:ipco_at + ipco_size] = new_props
    grow = len(assoc) + len(new_props)
    for at, size, extra in ((meta_at, meta_size, grow), (iprp_at, iprp_size, grow),
                            (ipco_at, ipco_size, len(new_props))):
        struct.pack_into('>I', data, at, size + extra)
    ipma_at += len(new_props)
    struct.pack_into('>I', data, ipma_at, ipma_size + len(assoc))

    # iloc sits before ipco in heif-enc's files, so its own offset is unchanged; the data
    # stored in the file after meta moves by `grow`.
    _, iloc_at, _ = find(read_boxes(data, meta_at + 12, meta_at + meta_size + grow), 'iloc')
    assert iloc_at < ipco_at
    version = data[iloc_at + 8]
    p = iloc_at + 12
    sizes = data[p], data[p + 1]
    offset_size, length_size = sizes[0] >> 4, sizes[0] & 15
    base_size, index_size = sizes[1] >> 4, (sizes[1] & 15 if version >= 1 else 0)
    p += 2
    items = struct.unpack('>H', data[p:p + 2])[0] if version < 2 else struct.unpack('>I', data[p:p + 4])[0]
    p += 2 if version < 2 else 4
    meta_end = meta_at + meta_size

    def shift(at, size):
        if size == 0:
            return
        value = int.from_bytes(data[at:at + size], 'big')
        if value >= meta_end:
            data[at:at + size] = (value + grow).to_bytes(size, 'big')

    for _ in range(items):
        p += 2 if version < 2 else 4
        method = 0
        if version >= 1:
            method = struct.unpack('>H', data[p:p + 2])[0] & 15
            p += 2
        p += 2  # data reference index
        base_at = p
        base = int.from_bytes(data[p:p + base_size], 'big') if base_size else 0
        p += base_size
        extents = struct.unpack('>H', data[p:p + 2])[0]
        p += 2
        if method == 0:
            shift(base_at, base_size)
        for _ in range(extents):
            p += index_size
            if method == 0 and base == 0:
                shift(p, offset_size)
            p += offset_size + length_size
    open(dst, 'wb').write(bytes(data))


if __name__ == '__main__':
    main()
