#!/usr/bin/env python3
"""Writes the line-data fixtures of the viewer tests into the directory given.

Each fixture is NAME.bin (the document's bytes) and NAME.rec (the records the viewer must show,
each a 4-byte big-endian length and the raw record bytes, control positions included)."""
import struct
import sys
import os

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def write(name, data, records):
    with open(os.path.join(out, name + ".bin"), "wb") as f:
        f.write(data)
    with open(os.path.join(out, name + ".rec"), "wb") as f:
        for r in records:
            f.write(struct.pack(">I", len(r)) + r)


def vdoc(records):
    return b"".join(struct.pack(">H", len(r)) + r for r in records)


# EBCDIC (cp037) ANSI records in 'V' format: page starts, spacing, overstrikes, a 0-length record
# and one of 1,500 bytes (read whole).
texts = [("1", "HEADER PAGE ONE   ACCOUNT"), (" ", "alpha beta  gamma"), ("0", "after one blank"),
         ("-", "after two blanks"), ("+", "OVERSTRUCK"), (" ", "Caf\u00e9 \u00e0 la cr\u00e8me"),
         ("1", "HEADER PAGE TWO"), (" ", "X" * 1499), (" ", "[brackets] {braces} \u00ac|!")]
recs = [(c + t).encode("cp037") for c, t in texts]
recs.insert(3, b"")
write("v037", vdoc(recs), recs)

# The same text in cp500 (brackets and the not sign differ from cp037).
recs500 = [(c + t).encode("cp500") for c, t in texts]
write("v500", vdoc(recs500), recs500)

# Stream records around the 991-byte piece: delimiters at offsets 989 to 992, CR LF.
srecs = []
for n in (989, 990, 991, 992, 5, 2500, 0, 3):
    srecs.append(bytes((0x41 + (n + i) % 26) for i in range(n)))
sdata = b"".join(r + b"\r\n" for r in srecs)
shown = []
for r in srecs:
    if len(r) <= 991:
        shown.append(r)
    else:
        for i in range(0, len(r), 991):
            shown.append(r[i:i + 991])
write("stream", sdata, shown)

# ANSI with TRC in 'V' format: a 0-byte and a 1-byte record (shorter than their control positions).
trc = [b"1\x00TITLE", b"", b" ", b" \x01text", b"0\x02x"]
write("trc", vdoc(trc), trc)
