#!/usr/bin/env python3
"""Reads a document index table written by the client services and prints it as text lines.

The table: a 29-byte big-endian header (numpages, the page-id byte, attributes, segments, pages
per segment, pages in the last segment, URL and parameter lengths with their NUL), the URL and
parameter texts, one identifier text per page when the byte is 1, then per attribute its name, a
value count and per value the level, the page and the text. The whole file must be consumed.

Usage: kelcsvndx_decode.py <file>"""
import struct
import sys


def main():
    data = open(sys.argv[1], "rb").read()
    pos = 0

    def take(n):
        nonlocal pos
        if pos + n > len(data):
            raise SystemExit("FAIL short table at %d" % pos)
        out = data[pos:pos + n]
        pos += n
        return out

    def u32():
        return struct.unpack(">I", take(4))[0]

    def text():
        nonlocal pos
        end = data.find(b"\0", pos)
        if end < 0:
            raise SystemExit("FAIL text without NUL at %d" % pos)
        out = data[pos:end].decode("latin-1")
        pos = end + 1
        return out

    numpages, pageid, attrs, numseg, perseg, last, url_len, parms_len = struct.unpack(">IBIIIIII", take(29))
    print("numpages=%d pageid=%d attrs=%d numseg=%d perseg=%d last=%d url_len=%d parms_len=%d"
          % (numpages, pageid, attrs, numseg, perseg, last, url_len, parms_len))
    if url_len:
        u = take(url_len)
        assert u[-1:] == b"\0" and b"\0" not in u[:-1], "URL text"
        print("url=%s" % u[:-1].decode("latin-1"))
    if parms_len:
        p = take(parms_len)
        assert p[-1:] == b"\0" and b"\0" not in p[:-1], "parameter text"
        print("parms=%s" % p[:-1].decode("latin-1"))
    if pageid:
        print("pages=" + ",".join(text() for _ in range(numpages)))
    for _ in range(attrs):
        name = text()
        n = u32()
        vals = []
        for _ in range(n):
            level, page = u32(), u32()
            vals.append("%d/%d/%s" % (level, page, text()))
        print("attr %s %d %s" % (name, n, ",".join(vals) if len(vals) <= 8 else "%s...%s" % (vals[0], vals[-1])))
    if pos != len(data):
        raise SystemExit("FAIL %d bytes after the table" % (len(data) - pos))
    print("size=%d" % len(data))


if __name__ == "__main__":
    main()
