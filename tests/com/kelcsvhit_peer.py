#!/usr/bin/env python3
"""Scripted archive server for the hit tests: answers one document query with the rows of ROWS (the
same rows the local test loads), every even row with a table name that begins with the bytes
04 03 02 01 followed by eight more, then the end. Prints what it saw as "OBS <key> <value>" lines,
then "RESULT ok" or "RESULT fail <why>".

Usage: kelcsvhit_peer.py hits; the first line printed is "PORT <port>".
"""
import os
import socket
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cs", "peer"))
from xport_peer import Connection, Fail, byte, expect, i32, obs, serve_rest, text, u32  # noqa: E402

# (account, number, application alias); the test loads the same rows into its local archive.
ROWS = [("ACC%02d" % i, (i * 5) % 7, "B2" if i % 3 == 0 else "A1") for i in range(12)]
MARKED = "\x04\x03\x02\x01\x11\x12\x13\x14\x15\x16\x17\x18"


def row(lv, i):
    acct, num, appl = ROWS[i]
    b = u32(0)
    if lv.l2114:
        b += byte(0)
    b += text(MARKED if i % 2 == 0 else "SEG1")
    handle = text("%dFAA" % (i + 1)) + u32(i) + u32(10) + u32(0) + u32(0) + byte(ord("N")) + byte(ord("O"))
    handle += i32(0) + u32(1) + u32(0)
    if lv.l2114:
        handle += text(None)
    b += u32(0) + handle
    b += u32(0) + text(acct) + i32(num) + text(appl)
    return b


def sc_hits(srv, args):
    conn = Connection(srv.accept()[0])
    req = conn.request()
    f = req["func"]
    obs("func", f)
    expect(f in (59, 100, 112), "expected a document query, got %d" % f)
    window = req["resp_ack"]
    g = conn.group() if conn.present() else None
    expect(g is not None, "a document query without its group")
    obs("group", g["agid"])
    conn.text()
    expect(not conn.present(), "a segment condition")
    conn.byte()
    if f in (100, 112):
        expect(not conn.present(), "a text search")
        conn.byte()
    if f == 112:
        conn.present()
    rid = req["id"]
    for i in range(len(ROWS)):
        conn.response(rid, 0, f, row(conn.levels, i))
        if window and (i + 1) % window == 0:
            ack = conn.request()
            expect(ack["func"] == 1, "expected an acknowledgement after row %d" % (i + 1))
            rid = ack["id"]
    conn.response(rid, 0, f, u32(1))
    serve_rest(conn)


SCENARIOS = {"hits": sc_hits}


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
    finally:
        srv.close()


if __name__ == "__main__":
    main()
