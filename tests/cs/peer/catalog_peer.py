#!/usr/bin/env python3
"""Scenarios of the scripted archive server for the catalog-reading, note, named-query and segment
requests. It reuses the wire helpers of xport_peer.py (records, XDR units, UCS-2 texts, headers) and
prints what it saw as "OBS <key> <value>" lines, then "RESULT ok" or "RESULT fail <why>".

Usage: catalog_peer.py <scenario> [key=value ...]; the first line printed is "PORT <port>".
"""
import os
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xport_peer import Connection, Fail, byte, expect, i32, obs, serve_rest, text, u32


def folder_row(fid, name, row_id, perms, hits):
    return i32(fid) + text(name) + text("") + i32(row_id) + u32(perms) + i32(hits)


def sc_folders(srv, args):
    """A folder list: the request code the client's level allows (121 from 2219, else 19), its id list
    and query type, two folders, then the end with the remaining-folder count. The client comes with
    its level agreed (the prefix's flag words)."""
    conn = Connection(srv.accept()[0])
    req = conn.request()
    f = req["func"]
    obs("func", f)
    expect(f in (19, 121), "expected a folder query, got %d" % f)
    obs("ids", conn.text().replace(" ", "_"))
    obs("app_grp", conn.text())
    obs("fold", conn.text())
    if f == 121:
        obs("query_type", conn.byte())
    rows = [folder_row(101, "Letters", 80001, 0x101, 10), folder_row(102, "Bills", 0, 0x1, -1)]
    window = req["resp_ack"]
    rid = req["id"]
    for i, r in enumerate(rows):
        conn.response(rid, 0, f, u32(0) + r + (u32(1) if f == 121 else b""))
        if window and (i + 1) % window == 0:
            ack = conn.request()
            expect(ack["func"] == 1, "expected an acknowledgement")
            rid = ack["id"]
    conn.response(rid, 0, f, u32(1) + (u32(0) + u32(int(args.get("remaining", "3"))) if f == 121 else b""))
    serve_rest(conn)


def sc_refuse(srv, args):
    """One request answered with rc (13 by default) and no record; what its body carried is observed."""
    rc = int(args.get("rc", "13"))
    conn = Connection(srv.accept()[0])
    req = conn.request()
    f = req["func"]
    obs("func", f)
    if f == 20:
        obs("fid", conn.i32())
        obs("ids", conn.text().replace(" ", "_"))
    elif f == 31:
        obs("get_all", conn.u32())
        obs("ids", conn.text().replace(" ", "_"))
        obs("app_grp", conn.text())
        obs("fid", conn.i32())
    elif f == 32:
        obs("agid", conn.i32())
        obs("ids", conn.text().replace(" ", "_"))
    elif f == 72:
        obs("uid", conn.i32())
        obs("fid", conn.i32())
        obs("name", conn.text())
    elif f == 74:
        obs("sql", conn.text().replace(" ", "_"))
    else:
        raise Fail("unexpected request %d" % f)
    # The body of the code still follows: no record (or nothing for a plain delete).
    conn.response(req["id"], rc, f, b"" if f == 72 else u32(1))
    serve_rest(conn)


def sc_annmark(srv, args):
    """A note query without a row function: the mark the server answers reaches the handle."""
    conn = Connection(srv.accept()[0])
    req = conn.request()
    f = req["func"]
    obs("func", f)
    expect(f == 69, "expected a note query, got %d" % f)
    obs("agid", conn.i32())
    expect(conn.present(), "a note query without its document handle")
    h = conn.doc_handle()
    obs("handle", h["name"])
    obs("row_func", conn.u32())
    conn.response(req["id"], 0, 69, u32(1) + byte(ord(args.get("mark", "Y"))))
    serve_rest(conn)


SCENARIOS = {"folders": sc_folders, "refuse": sc_refuse, "annmark": sc_annmark}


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
