#!/usr/bin/python3
"""Rewrites the item structure of a HEIC that heif-enc wrote, for layouts heif-enc 1.15 cannot make.

Run with Debian's /usr/bin/python3; no modules beyond the standard library.  The input must be
what `heif-enc` writes (one hvc1 item per input picture, no thumbnails: pass `-t 0` or nothing).
The coded data stays byte for byte; only the `meta` box is rebuilt and the item locations moved.

  heif_edit.py crop IN.heic X Y W H OUT.heic
      Adds a clean-aperture (`clap`) property to the primary item: the picture shown is the
      W x H rectangle at X,Y of the coded picture (or of the grid's canvas).  IN may be a file
      this script wrote.
  heif_edit.py grid IN.heic COLUMNS ROWS W H OUT.heic
      Turns the COLUMNS x ROWS items of IN (in row-major order) into hidden tiles of a new
      primary `grid` item whose canvas is W x H; the grid's data follows the coded data in `mdat`.
"""
import struct
import sys


def boxes(b, off, end):
    while off < end:
        size, kind = struct.unpack(">I4s", b[off:off + 8])
        if size < 8 or off + size > end:
            raise SystemExit(f"bad box {kind!r} at {off}")
        yield kind, b[off + 8:off + size]
        off += size


def box(kind, payload):
    return struct.pack(">I4s", 8 + len(payload), kind) + payload


def full(kind, version, flags, payload):
    return box(kind, struct.pack(">I", version << 24 | flags) + payload)


class Heif:
    """The items of a heif-enc file: infe, iloc extents, properties, associations, references."""

    def __init__(self, data):
        top = dict(boxes(data, 0, len(data)))
        self.ftyp = top[b"ftyp"]
        meta = top[b"meta"][4:]
        mdat_start, off = None, 0
        for kind, payload in boxes(data, 0, len(data)):
            if kind == b"mdat":
                mdat_start = off + 8
            off += 8 + len(payload)
        self.mdat = data[mdat_start:mdat_start + len(top[b"mdat"])]
        self.hdlr = None
        self.items = []  # [id, type, hidden, name]
        self.locations = {}  # id -> [(offset within mdat, length)]
        self.properties = []  # raw boxes (kind, payload)
        self.associations = {}  # id -> [(essential, 1-based index)]
        self.references = []  # (kind, from, [to])
        for kind, payload in boxes(meta, 0, len(meta)):
            if kind == b"hdlr":
                self.hdlr = payload
            elif kind == b"pitm":
                self.primary = struct.unpack(">H", payload[4:6])[0]
            elif kind == b"iinf":
                version = payload[0]
                start = 6 if version == 0 else 8
                for _, infe in boxes(payload, start, len(payload)):
                    assert infe[0] == 2, "infe version 2 expected"
                    iid, _, itype = struct.unpack(">HH4s", infe[4:12])
                    self.items.append([iid, itype, bool(infe[3] & 1), infe[12:]])
            elif kind == b"iloc":
                assert payload[0] == 0 and payload[4:6] == b"\x44\x40", "iloc v0 with 4-byte fields expected"
                count = struct.unpack(">H", payload[6:8])[0]
                p = 8
                for _ in range(count):
                    iid, _, base, extents = struct.unpack(">HHIH", payload[p:p + 10])
                    p += 10
                    self.locations[iid] = []
                    for _ in range(extents):
                        off, length = struct.unpack(">II", payload[p:p + 8])
                        p += 8
                        self.locations[iid].append((base + off - mdat_start, length))
            elif kind == b"iprp":
                for sub, body in boxes(payload, 0, len(payload)):
                    if sub == b"ipco":
                        self.properties = list(boxes(body, 0, len(body)))
                    elif sub == b"ipma":
                        assert body[0] == 0 and body[3] & 1 == 0, "ipma v0 with 7-bit indices expected"
                        count = struct.unpack(">I", body[4:8])[0]
                        p = 8
                        for _ in range(count):
                            iid, n = struct.unpack(">HB", body[p:p + 3])
                            p += 3
                            self.associations[iid] = [(b >> 7, b & 0x7F) for b in body[p:p + n]]
                            p += n
            elif kind == b"iref":
                for ref, body in boxes(payload, 4, len(payload)):
                    src, n = struct.unpack(">HH", body[:4])
                    self.references.append((ref, src, list(struct.unpack(f">{n}H", body[4:4 + 2 * n]))))

    def add_property(self, kind, payload):
        self.properties.append((kind, payload))
        return len(self.properties)

    def write(self):
        def meta_box(mdat_offset):
            iinf = struct.pack(">H", len(self.items)) + b"".join(
                full(b"infe", 2, 1 if hidden else 0, struct.pack(">HH4s", iid, 0, itype) + name)
                for iid, itype, hidden, name in self.items)
            iloc = struct.pack(">BBH", 0x44, 0x40, len(self.locations))
            for iid, extents in sorted(self.locations.items()):
                iloc += struct.pack(">HHIH", iid, 0, 0, len(extents))
                iloc += b"".join(struct.pack(">II", mdat_offset + off, n) for off, n in extents)
            ipco = b"".join(box(k, p) for k, p in self.properties)
            ipma = struct.pack(">I", len(self.associations))
            for iid, assoc in sorted(self.associations.items()):
                ipma += struct.pack(">HB", iid, len(assoc)) + bytes(e << 7 | i for e, i in assoc)
            body = box(b"hdlr", self.hdlr) + full(b"pitm", 0, 0, struct.pack(">H", self.primary))
            body += full(b"iloc", 0, 0, iloc) + full(b"iinf", 0, 0, iinf)
            if self.references:
                body += full(b"iref", 0, 0, b"".join(
                    box(k, struct.pack(">HH", src, len(to)) + struct.pack(f">{len(to)}H", *to))
                    for k, src, to in self.references))
            body += box(b"iprp", box(b"ipco", ipco) + full(b"ipma", 0, 0, ipma))
            return full(b"meta", 0, 0, body)

        head = box(b"ftyp", self.ftyp)
        size = len(meta_box(0))  # offsets are fixed-width, so the size does not depend on them
        mdat_offset = len(head) + size + 8
        return head + meta_box(mdat_offset) + box(b"mdat", self.mdat)


def crop(src, x, y, w, h, dst):
    f = Heif(open(src, "rb").read())
    ispe = next(f.properties[i - 1][1] for _, i in f.associations[f.primary]
                if f.properties[i - 1][0] == b"ispe")
    cw, ch = struct.unpack(">II", ispe[4:12])
    x, y, w, h = map(int, (x, y, w, h))
    assert 0 <= x and x + w <= cw and 0 <= y and y + h <= ch, "crop outside the coded picture"
    # Offsets of the aperture's centre from the picture's centre, in halves.
    clap = struct.pack(">IIIIiIiI", w, 1, h, 1, 2 * x + w - cw, 2, 2 * y + h - ch, 2)
    index = f.add_property(b"clap", clap)
    f.associations[f.primary].append((1, index))
    open(dst, "wb").write(f.write())


def grid(src, columns, rows, w, h, dst):
    f = Heif(open(src, "rb").read())
    columns, rows, w, h = map(int, (columns, rows, w, h))
    tiles = [item[0] for item in f.items]
    assert len(tiles) == columns * rows, f"{len(tiles)} items for a {columns}x{rows} grid"
    for item in f.items:
        item[2] = True
    gid = max(tiles) + 1
    f.items.append([gid, b"grid", False, b"\0"])
    data = struct.pack(">BBBBHH", 0, 0, rows - 1, columns - 1, w, h)
    f.locations[gid] = [(len(f.mdat), len(data))]
    f.mdat += data
    ispe = f.add_property(b"ispe", struct.pack(">III", 0, w, h))
    f.associations[gid] = [(0, ispe)]
    f.references.append((b"dimg", gid, tiles))
    f.primary = gid
    open(dst, "wb").write(f.write())


if __name__ == "__main__":
    commands = {"crop": crop, "grid": grid}
    if len(sys.argv) < 2 or sys.argv[1] not in commands:
        raise SystemExit(__doc__)
    commands[sys.argv[1]](*sys.argv[2:])
