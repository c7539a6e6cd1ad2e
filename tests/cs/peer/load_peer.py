#!/usr/bin/env python3
"""Scenarios of the scripted archive server for the document store requests. It reuses the wire
helpers of xport_peer.py and prints what it saw as "OBS <key> <value>" lines, then "RESULT ok" or
"RESULT fail <why>".

Usage: load_peer.py <scenario> [key=value ...]; the first line printed is "PORT <port>".
"""
import os
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xport_peer import Connection, Fail, byte, expect, i32, obs, serve_rest, text, u32


def sc_docadd(srv, args):
    """One document store without data: the group, the documents of its list with their values and
    handles, the nodes, the handle, the segment date and the compression types; answered with the
    stored handle."""
    conn = Connection(srv.accept()[0])
    req = conn.request()
    obs("func", req["func"])
    expect(req["func"] == 96, "expected a document store, got %d" % req["func"])
    expect(conn.u32() == 1, "the header part first")
    g = conn.group() if conn.present() else None
    docs = []
    if conn.present():
        while True:
            docs.append(conn.doc(g))
            if not conn.present():
                break
    obs("docs", len(docs))
    for i, d in enumerate(docs):
        obs("doc%d_values" % i, ",".join(str(v).strip() for v in d["values"]))
        obs("doc%d_handle" % i, d["handle"]["name"] if d["handle"] else "-")
    obs("nodes", "%d%d" % (int(conn.present()), int(conn.present())))
    expect(conn.present(), "the document handle")
    h = conn.doc_handle()
    obs("handle", h["name"])
    obs("seg_date", conn.date())
    obs("comp_types", chr(conn.byte()) + chr(conn.byte()))
    obs("is_func", conn.u32())
    stored = text("5ABC") + u32(0) + u32(0) + u32(0) + u32(77) + byte(ord("U")) + byte(ord("O"))
    stored += i32(0) + u32(2) + u32(0) + text("")
    conn.response(req["id"], 0, 96, stored)
    serve_rest(conn)


def segment(conn):
    """Reads a segment record: its table name and counts."""
    seg = {"agid": conn.i32(), "table": conn.text()}
    seg["dates"] = [conn.date() for _ in range(8)]
    seg["mask"] = conn.u32()
    seg["counts"] = [conn.u32() for _ in range(5)]
    return seg


def load_record(conn):
    return {"agid": conn.i32(), "pri": conn.i32(), "sec": conn.i32(), "name": conn.text(),
            "start": conn.date(), "stop": conn.date(), "exp": conn.date()}


def sc_docload(srv, args):
    """A load of index rows, then the unload of that load: what each request carried, answered with
    the table the rows went to and the rows loaded, then the rows deleted."""
    conn = Connection(srv.accept()[0])
    req = conn.request()
    obs("func", req["func"])
    expect(req["func"] == 103, "expected a load, got %d" % req["func"])
    expect(conn.present(), "the group")
    g = conn.group()
    docs = 0
    if conn.present():
        while True:
            conn.doc(g)
            docs += 1
            if not conn.present():
                break
    obs("docs", docs)
    obs("array", int(conn.present()))
    expect(conn.present(), "the segment")
    seg = segment(conn)
    obs("seg_table", seg["table"] or "-")
    expect(conn.present(), "the load")
    load = load_record(conn)
    obs("load", "%d-%d-%d-%s-%d-%d" % (load["agid"], load["pri"], load["sec"], load["name"], load["start"],
                                        load["stop"]))
    obs("rows_in", conn.u32())
    lv = conn.levels
    out = i32(10) + text("A105") + b"".join(lv.date(v) for v in (100, 102, 0, 0, 0, 0, 0, 0))
    out += u32(1) + u32(docs) + u32(0) + u32(0) + u32(docs) + u32(1000)
    out += i32(10) + i32(0) + i32(0) + text(load["name"]) + lv.date(100) + lv.date(102) + lv.date(0)
    out += u32(docs)
    conn.response(req["id"], 0, 103, out)

    req = conn.request()
    obs("func2", req["func"])
    expect(req["func"] == 58, "expected an unload, got %d" % req["func"])
    expect(conn.present(), "the group")
    conn.group()
    expect(conn.present(), "the load")
    obs("unload", load_record(conn)["name"])
    conn.response(req["id"], 0, 58, u32(7))
    serve_rest(conn)


SCENARIOS = {"docadd": sc_docadd, "docload": sc_docload}


def main():
    scenario = sys.argv[1]
    args = dict(a.split("=", 1) for a in sys.argv[2:])
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.bind(("127.0.0.1", 0))
    srv.listen(5)
    srv.settimeout(60)
    print("PORT %d" % srv.getsockname()[1], flush=True)
    try:
        SCENARIOS[scenario](srv, args)
        print("RESULT ok", flush=True)
    except Fail as e:
        print("RESULT fail %s" % e, flush=True)
    except EOFError:
        print("RESULT fail the client closed early", flush=True)
    except socket.timeout:
        print("RESULT fail timed out", flush=True)


if __name__ == "__main__":
    main()
