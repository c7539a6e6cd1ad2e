#!/usr/bin/env python3
"""Scenarios of the scripted archive server for the document query and retrieval requests. It reuses
the wire helpers of xport_peer.py and prints what it saw as "OBS <key> <value>" lines, then
"RESULT ok" or "RESULT fail <why>". The client comes with its protocol level agreed (the flag words
of the request prefix), so no version exchange precedes the request.

Usage: docq_peer.py <scenario> [key=value ...]; the first line printed is "PORT <port>".
"""
import os
import socket
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xport_peer import Connection, Fail, byte, data_block, expect, i32, obs, serve_rest, statement, text, u32


def hit_row(lv, i):
    """Document i of the test group (fields acct S, num I) with a handle of its own."""
    b = u32(0)
    if lv.l2114:
        b += byte(0)
    b += text("SEG%d" % (i % 2))
    handle = text("%dFAA" % i) + u32(i) + u32(10) + u32(0) + u32(0) + byte(ord("N")) + byte(ord("O"))
    handle += i32(0) + u32(1) + u32(0)
    if lv.l2114:
        handle += text(None)
    b += u32(0) + handle
    b += u32(0) + text("ACCT%04d" % i) + i32(i)
    return b


def sc_docquery(srv, args):
    """A document query answered with rows rows (acknowledged in the client's window), then the end."""
    rows = int(args["rows"])
    conn = Connection(srv.accept()[0])
    req = conn.request()
    f = req["func"]
    obs("func", f)
    expect(f in (59, 100, 112), "expected a document query, got %d" % f)
    window = req["resp_ack"]
    g = conn.group() if conn.present() else None
    expect(g is not None, "a document query without its group")
    obs("group", g["agid"])
    obs("sql", (conn.text() or "").replace(" ", "_"))
    expect(not conn.present(), "a segment condition")
    obs("ann_type", chr(conn.byte()))
    if f in (100, 112):
        expect(not conn.present(), "a text search")
        obs("search_type", conn.byte())
    if f == 112:
        obs("ann_search", int(conn.present()))
    rid = req["id"]
    acks = 0
    for i in range(rows):
        conn.response(rid, 0, f, hit_row(conn.levels, i))
        if window and (i + 1) % window == 0:
            ack = conn.request()
            expect(ack["func"] == 1, "expected an acknowledgement after row %d, got %d" % (i + 1, ack["func"]))
            rid = ack["id"]
            acks += 1
    conn.response(rid, 0, f, u32(1))
    obs("acks", acks)
    serve_rest(conn)


def sc_docget(srv, args):
    """A retrieval answered with a zlib stream of the test statement in pieces, then the end with the
    note mark 'Y' and the location 2."""
    lines = int(args.get("lines", "3000"))
    conn = Connection(srv.accept()[0])
    req = conn.request()
    func = req["func"]
    obs("func", func)
    expect(func in (60, 101), "expected a retrieval, got %d" % func)
    window = req["resp_ack"]
    g = conn.group() if conn.present() else None
    d = conn.doc(g) if conn.present() else None
    expect(d is not None and d["handle"] is not None, "the document")
    obs("handle", d["handle"]["name"])
    for _ in range(3):
        expect(not conn.present(), "application, node or resource handle")
    obs("doc_type", chr(conn.byte()))
    obs("comp_type", chr(conn.byte()))
    obs("ann_type", chr(conn.byte()))
    z = zlib.compress(statement(lines))
    rid = req["id"]
    pieces = [z[i:i + 32767] for i in range(0, len(z), 32767)]
    for k, piece in enumerate(pieces):
        body = byte(ord("O")) + byte(ord("U")) + data_block(piece)
        if func == 101:
            body += byte(0)
        conn.response(rid, 0, func, body, compress=False)
        if window and (k + 1) % window == 0:
            ack = conn.request()
            expect(ack["func"] == 1, "acknowledgement after piece %d" % (k + 1))
            rid = ack["id"]
    end = byte(ord("O")) + byte(ord("Y")) + u32(0)
    if func == 101:
        end += byte(2)
    conn.response(rid, 0, func, end, compress=False)
    obs("pieces", len(pieces))
    serve_rest(conn)


def sc_strlen(srv, args):
    """A string-length request answered with len; a client that sends none is observed too."""
    conn = Connection(srv.accept()[0])
    try:
        req = conn.request()
    except EOFError:
        obs("func", "none")
        return
    f = req["func"]
    obs("func", f)
    if f != 110:
        conn.response(req["id"], 0, f)
        serve_rest(conn)
        return
    obs("str", conn.text())
    conn.response(req["id"], 0, 110, u32(int(args.get("len", "42"))))
    serve_rest(conn)


SCENARIOS = {"docquery": sc_docquery, "docget": sc_docget, "strlen": sc_strlen}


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
