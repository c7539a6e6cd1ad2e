#!/usr/bin/env python3
"""Independent encoder and decoder of the large-object descriptor, for the reader and writer tests.

  lo_peer.py encode SCENARIO   prints the scenario's descriptor bytes as hex
  lo_peer.py decode            reads hex on stdin, prints the canonical dump of the descriptor

The dump has one line per item, texts as hex:
  head <version> <cpgid> <pages> <pages_seg> <segs_num>
  seg <off> <len> <name>
  idx <name>
  page <num> <id or -> <values>
  val <id> <level> <value>
  end <bytes after the end mark>
"""
import random
import struct
import sys

ALL_OFFSETS, RUN_OFFSETS, PAGE_ID, CPGID = 0x1, 0x2, 0x4, 0x8


def text(b):
    return struct.pack(">B", len(b)) + b


def encode(version, pages, pages_seg, segs, idx, page_entries, cpgid=None, tail=b""):
    """segs: (off, len, name) per further segment; names repeated from the previous entry are
    written with length 0, offsets as the flag word says."""
    out = struct.pack(">I", version)
    if version & CPGID:
        out += struct.pack(">I", cpgid)
    out += struct.pack(">II", pages, pages_seg)
    prev = b""
    for i, (off, ln, name) in enumerate(segs):
        if i == 0 or not (version & RUN_OFFSETS):
            out += struct.pack(">I", off)
        out += struct.pack(">I", ln)
        if name == prev:
            out += b"\x00"
        else:
            out += text(name)
            prev = name
    out += struct.pack(">B", len(idx)) + b"".join(text(n) for n in idx)
    for num, pid, vals in page_entries:
        out += struct.pack(">I", num)
        if version & PAGE_ID:
            out += text(pid or b"")
        out += struct.pack(">B", len(vals))
        for vid, level, val in vals:
            out += struct.pack(">BI", vid, level) + text(val)
    return out + struct.pack(">I", 0) + tail


def decode(data):
    lines = []
    pos = 0

    def take(fmt):
        nonlocal pos
        vals = struct.unpack_from(fmt, data, pos)
        pos += struct.calcsize(fmt)
        return vals

    def take_text():
        nonlocal pos
        (n,) = take(">B")
        b = data[pos:pos + n]
        if len(b) != n:
            raise ValueError("cut")
        pos += n
        return b

    (version,) = take(">I")
    cpgid = take(">I")[0] if version & CPGID else 850
    pages, pages_seg = take(">II")
    segs_num = -(-pages // pages_seg)
    lines.append("head %d %d %d %d %d" % (version, cpgid, pages, pages_seg, segs_num))
    prev_name = b""
    prev = None
    for i in range(max(segs_num - 1, 0)):
        if i == 0 or not (version & RUN_OFFSETS):
            (off,) = take(">I")
        else:
            off = prev[0] + prev[1]
        (ln,) = take(">I")
        name = take_text()
        if not name:
            name = prev_name
        elif name != prev_name:
            if prev_name and version & RUN_OFFSETS:
                off = 0
            prev_name = name
        prev = (off, ln)
        lines.append("seg %d %d %s" % (off, ln, name.hex()))
    (nidx,) = take(">B")
    for _ in range(nidx):
        lines.append("idx %s" % take_text().hex())
    while True:
        (num,) = take(">I")
        if num == 0:
            break
        pid = take_text() if version & PAGE_ID else b""
        (nval,) = take(">B")
        lines.append("page %d %s %d" % (num, pid.hex() if pid else "-", nval))
        for _ in range(nval):
            vid, level = take(">BI")
            lines.append("val %d %d %s" % (vid, level, take_text().hex()))
    lines.append("end %d" % (len(data) - pos))
    return "\n".join(lines) + "\n"


def rand_text(rng, lo, hi):
    return bytes(rng.randrange(32, 256) for _ in range(rng.randrange(lo, hi + 1)))


def scenario(name):
    rng = random.Random(30)
    if name == "ten_three":
        # 10 pages of 3: four segments, three entries; page identifiers and a named code page.
        segs = [(100, 50, b"A1"), (150, 60, b"A1"), (0, 70, b"B2")]
        pages = [(1, b"first", [(0, 1, b"north"), (1, 2, b"x" * 200)]), (4, None, [(1, 7, b"")]),
                 (9, b"ninth", [])]
        return encode(ALL_OFFSETS | PAGE_ID | CPGID, 10, 3, segs, [b"region", b"code"], pages, cpgid=1208)
    if name == "run":
        # Offsets run on within one name and start again at 0 where the name changes.
        segs = [(500, 10, b"S1"), (510, 20, b"S1"), (0, 30, b"S2")]
        return encode(RUN_OFFSETS, 4, 1, segs, [], [(2, None, [(0, 3, b"v")])])
    if name == "single":
        # One segment: no table, the attribute count follows pages per segment; then trailing bytes.
        return encode(0, 5, 5, [], [b"k"], [(3, None, [(0, 0, b"only")])], tail=b"\x01\x02\x03\x04\x05")
    if name == "big":
        # 4003 segments and 2500 page entries; texts up to 255 bytes.
        segs = []
        off = 0
        for i in range(4003):
            ln = rng.randrange(1, 100000)
            segs.append((off, ln, b"A%c" % (65 + i // 1000)))
            off += ln
        idx = [rand_text(rng, 0, 255) for _ in range(5)]
        entries = []
        for p in range(2500):
            vals = [(rng.randrange(5), rng.randrange(1 << 32), rand_text(rng, 0, 255))
                    for _ in range(rng.randrange(0, 3))]
            pid = rand_text(rng, 1, 255) if rng.random() < 0.5 else None
            if not vals and pid is None:
                pid = b"p"
            entries.append((p + 1, pid, vals))
        return encode(ALL_OFFSETS | PAGE_ID, 4004 * 7, 7, segs, idx, entries)
    if name == "three_pages":
        return encode(0, 2, 1, [(7, 8, b"Z")], [], [(1, None, [(0, 1, b"a")]), (2, None, [(0, 2, b"b")]),
                                                     (3, None, [(0, 3, b"c")])])
    raise SystemExit("unknown scenario " + name)


def main():
    if sys.argv[1] == "encode":
        sys.stdout.write(scenario(sys.argv[2]).hex() + "\n")
    elif sys.argv[1] == "decode":
        sys.stdout.write(decode(bytes.fromhex(sys.stdin.read().strip())))
    else:
        raise SystemExit("usage: lo_peer.py encode SCENARIO | decode")


if __name__ == "__main__":
    main()
