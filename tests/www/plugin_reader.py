#!/usr/bin/env python3
"""An independent reader of the gateway's viewer replies, written from their byte layout with
struct and zlib only: the plug-in stream (data header, first-segment header, line-data
description, index table, resources, document) and the applet reply (name=value lines after the
BEGIN line, then length-prefixed blocks). Import it, or run it on a file:

    plugin_reader.py stream FILE [--http]   the plug-in stream as JSON
    plugin_reader.py segment FILE           a segment reply (data header and data) as JSON
    plugin_reader.py applet FILE [B E]      the applet reply as JSON (B and E the frame bytes)

Binary parts are given in JSON as hex, with zlib-compressed ('O') blocks also expanded."""
import json
import struct
import sys
import zlib

DATA_HEADER = struct.Struct(">4sIi")                 # 12 bytes
FIRST_SEGMENT = struct.Struct(">cccIIccIffccc")      # 28 bytes, packed
LINE_DATA = struct.Struct(">IccIccIII17s")           # 41 bytes
VERSION = 2000


class ReplyError(ValueError):
    pass


def split_http(data):
    """Splits "Content-type: ...\\r\\nContent-length: n\\r\\n\\r\\n" from the body: (headers, body)."""
    end = data.find(b"\r\n\r\n")
    if end < 0:
        raise ReplyError("no end of the HTTP header lines")
    headers = {}
    for line in data[:end].split(b"\r\n"):
        name, _, value = line.partition(b":")
        headers[name.strip().decode().lower()] = value.strip().decode()
    return headers, data[end + 4:]


def data_header(data):
    if len(data) < DATA_HEADER.size:
        raise ReplyError("data header cut short")
    key, version, segment_key = DATA_HEADER.unpack_from(data, 0)
    return {"key": key.decode("latin-1"), "version": version, "segment_key": segment_key}


def first_segment_header(data, offset=0):
    if len(data) < offset + FIRST_SEGMENT.size:
        raise ReplyError("first-segment header cut short")
    f = FIRST_SEGMENT.unpack_from(data, offset)
    return {"toc_comp": f[0], "resource_comp": f[1], "document_comp": f[2], "toc_len": f[3],
            "resource_len": f[4], "doc_type": f[5], "rotation": f[6], "zoom": f[7],
            "paper_width": f[8], "paper_length": f[9], "image_intensity": f[10],
            "image_color": f[11], "background_color": f[12]}


def line_data(data, offset=0):
    if len(data) < offset + LINE_DATA.size:
        raise ReplyError("line-data description cut short")
    f = LINE_DATA.unpack_from(data, offset)
    return {"Size": f[0], "PrMode": f[1], "RecordFormat": f[2], "RecordLen": f[3],
            "CarriageControl": f[4], "TrcPresent": f[5][0], "CodePage": f[6],
            "NumPageHeaderRows": f[7], "NumFieldHeaderRows": f[8], "RecordDelimiter": f[9]}


def read_stream(data, has_resources=None):
    """A whole plug-in stream. has_resources: None means resource_len tells."""
    dh = data_header(data)
    if dh["key"] != "Hux#" or dh["version"] != VERSION:
        raise ReplyError("not a plug-in stream: %r" % (dh,))
    pos = DATA_HEADER.size
    fsh = first_segment_header(data, pos)
    pos += FIRST_SEGMENT.size
    out = {"data_header": dh, "first_segment_header": fsh, "line_data": None}
    if fsh["doc_type"] == b"L":
        out["line_data"] = line_data(data, pos)
        pos += LINE_DATA.size
    toc_len = fsh["toc_len"]
    out["toc"] = data[pos:pos + toc_len]
    if len(out["toc"]) != toc_len:
        raise ReplyError("index table cut short")
    pos += toc_len
    res_len = fsh["resource_len"] if has_resources is None or has_resources else 0
    out["resources"] = data[pos:pos + res_len]
    if len(out["resources"]) != res_len:
        raise ReplyError("resources cut short")
    pos += res_len
    out["document"] = data[pos:]
    return out


def read_segment(data):
    """A segment reply to the plug-in: the data header and the segment's data."""
    dh = data_header(data)
    if dh["key"] != "Hux#" or dh["version"] != VERSION:
        raise ReplyError("not a segment reply: %r" % (dh,))
    return {"data_header": dh, "data": data[DATA_HEADER.size:]}


def expand(comp, block):
    """The plain bytes of a block of compression type comp ('N', 'D' or 'O')."""
    if comp in (b"N", b"D", "N", "D"):
        return block
    if comp in (b"O", "O"):
        return zlib.decompress(block)
    raise ReplyError("compression %r is not read here" % (comp,))


def read_applet(data, begin=b"\x01", end=b"\x02"):
    """An applet reply: {"lines": {name: value} of the text lines in order as pairs,
    "blocks": [(name, bytes)]}. Lines come after the BEGIN line up to the first line whose
    value is the length of a block that follows."""
    first = begin + b"BEGIN" + end + b"\n"
    if not data.startswith(first):
        raise ReplyError("no BEGIN line: %r" % (data[:20],))
    pos = len(first)
    lines, blocks = [], []
    while pos < len(data):
        nl = data.find(b"\n", pos)
        if nl < 0:
            raise ReplyError("line without its end at %d" % pos)
        name, sep, value = data[pos:nl].partition(b"=")
        if not sep:
            raise ReplyError("line without '=' at %d: %r" % (pos, data[pos:nl]))
        name = name.decode("latin-1")
        if is_block_name(name):
            size = int(value)
            body = data[nl + 1:nl + 1 + size]
            if len(body) != size:
                raise ReplyError("block %s cut short" % name)
            blocks.append((name, body))
            pos = nl + 1 + size
            if name != "DATA":
                if data[pos:pos + 1] != b"\n":
                    raise ReplyError("block %s without its line end" % name)
                pos += 1
        else:
            lines.append((name, value.decode("utf-8")))
            pos = nl + 1
    return {"lines": lines, "blocks": blocks}


def is_block_name(name):
    return (name in ("DATA", "PHYSICAL_BUFFER", "LOGICAL_BUFFER") or name.startswith("YBA2HP_")
            or name.startswith("YBA2HI"))


def _jsonable(v):
    if isinstance(v, bytes):
        return v.decode("latin-1") if len(v) == 1 else v.hex()
    if isinstance(v, dict):
        return {k: _jsonable(x) for k, x in v.items()}
    if isinstance(v, (list, tuple)):
        return [_jsonable(x) for x in v]
    return v


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    data = open(argv[2], "rb").read()
    if argv[1] == "stream":
        headers = None
        if "--http" in argv[3:]:
            headers, data = split_http(data)
        out = read_stream(data)
        out["http"] = headers
        out["document_plain"] = expand(out["first_segment_header"]["document_comp"],
                                       out["document"]) if out["first_segment_header"]["document_comp"] in (b"N", b"O") else None
        out["resources_plain"] = expand(out["first_segment_header"]["resource_comp"],
                                        out["resources"]) if out["first_segment_header"]["resource_comp"] in (b"N", b"O") else None
    elif argv[1] == "segment":
        out = read_segment(data)
    elif argv[1] == "applet":
        b = bytes([int(argv[3])]) if len(argv) > 3 else b"\x01"
        e = bytes([int(argv[4])]) if len(argv) > 4 else b"\x02"
        out = read_applet(data, b, e)
        out["expanded"] = [(n, zlib.decompress(x).hex() if n.startswith(("YBA2HP_", "DATA", "PHYSICAL", "LOGICAL")) else None)
                           for n, x in out["blocks"]]
    else:
        print(__doc__, file=sys.stderr)
        return 2
    json.dump(_jsonable(out), sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
