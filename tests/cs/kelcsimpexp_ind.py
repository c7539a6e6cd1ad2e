#!/usr/bin/env python3
"""Independent reader of a segment export's index file.

Usage: kelcsimpexp_ind.py INDEX_FILE DATA_FILE

Checks the field-name block and every seven-line chunk entry against the data file (chunks of
1,000,000 bytes, the last one the rest, covering the file in order) and prints one JSON object:
{"table": ..., "agid": ..., "chunks": [[sequence, offset, length], ...]}. Exits 1 with a reason on
standard error for a file that breaks the layout.
"""
import json
import os
import sys

CHUNK = 1000000
HEAD = ["FIELD NAMES BEGIN:", "obj_name", "sequence", "agid", "appl_id", "FIELD NAMES END:"]


def fail(why):
    sys.stderr.write("bad index file: %s\n" % why)
    sys.exit(1)


def main():
    ind, data = sys.argv[1], sys.argv[2]
    raw = open(ind, "rb").read()
    if raw and not raw.endswith(b"\n"):
        fail("last line without a line feed")
    if b"\r" in raw:
        fail("carriage return in a line")
    lines = raw.decode("latin-1").split("\n")[:-1]
    if lines[:6] != HEAD:
        fail("field-name block %r" % lines[:6])
    body = lines[6:]
    if len(body) % 7:
        fail("entry of %d lines" % (len(body) % 7))
    size = os.path.getsize(data)
    table, agid, chunks, expect_off = None, None, [], 0
    for k in range(0, len(body), 7):
        name, seq, gid, appl, path, off, length = body[k:k + 7]
        table = table if table is not None else name
        agid = agid if agid is not None else gid
        if name != table or gid != agid:
            fail("entry %d names another table or group" % (k // 7 + 1))
        if int(seq) != k // 7 + 1 or str(int(seq)) != seq:
            fail("sequence %r" % seq)
        if appl != "D":
            fail("application id %r" % appl)
        if path != data:
            fail("data file %r" % path)
        off, length = int(off), int(length)
        if off != expect_off:
            fail("offset %d, expected %d" % (off, expect_off))
        if length != min(CHUNK, size - off) or length <= 0:
            fail("length %d at offset %d" % (length, off))
        chunks.append([int(seq), off, length])
        expect_off = off + length
    if expect_off != size:
        fail("chunks cover %d of %d bytes" % (expect_off, size))
    print(json.dumps({"table": table, "agid": None if agid is None else int(agid), "chunks": chunks}))


if __name__ == "__main__":
    main()
