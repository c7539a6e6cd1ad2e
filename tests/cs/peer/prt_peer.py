#!/usr/bin/env python3
"""A scripted archive server for the client services' printer tests.

It logs the client on and then answers the printer, printer-id and print-option requests from a
fixed catalogue: printers 1 LASER1 ('P'), 2 FAX1 ('F') and 3 ODD (type 'X'); the ids 10, 20 and 30
of every printer; the option sets b, A and c (arriving in that order, c with over-long values) and
records every change; a document's printer options are a fixed fax text (none with fax=none). A
bulk print is read part by part: its option text is printed as
"OBS opts<n>" (line feeds as '|') with the number of documents as "OBS docs<n>".

Usage: prt_peer.py printers [key=value ...]; the first line printed is "PORT <port>".
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import socket  # noqa: E402

import xport_peer as xp  # noqa: E402
from xport_peer import i32, text, u32  # noqa: E402

PRINTERS = [(1, "LASER1", "Laser on floor 1", "LQ1", "P"), (2, "FAX1", "Fax line", "FQ", "F"),
            (3, "ODD", "Unknown kind", "OQ", "X")]

LONG = "N" * 70
OPTIONS = [(0, "b", "F", None),
           (7, "A", "P", "[@_PRINT_OPTIONS_@]\nRAttn=Ann\nSFax=555-1\n"),
           (0, "c", "F", "[@_PRINT_OPTIONS_@]\nRAttn=%s\nRFax=%s\nSCoverPage=COVERPAGE1\n" % (LONG, "9" * 40))]


FAX = "[@_PRINT_OPTIONS_@]\nRAttn=%s\nRFax=+1 555 0100\nSCoverPage=COVERPAGE9\n" % ("R" * 55)


def byte(v):
    return bytes([ord(v) & 0xFF, 0, 0, 0])


def printer_body(p):
    pid, name, desc, queue, typ = p
    return u32(0) + i32(pid) + text(name) + text(desc) + text(queue) + byte(typ)


def options_body(o):
    oid, name, typ, buf = o
    return u32(0) + i32(oid) + text(name) + byte(typ) + text(buf)


def read_printer(conn):
    if not conn.present():
        return None
    p = (conn.i32(), conn.text(), conn.text(), conn.text(), chr(conn.byte()))
    return p


def read_options(conn):
    if not conn.present():
        return None
    return (conn.i32(), conn.text(), chr(conn.byte()), conn.text())


def read_appl(conn):
    conn.i32(), conn.text(), conn.text(), conn.text()  # aid, name, desc, alias
    for _ in range(5):                                 # types, compression, index type, object size
        conn.u32()
    conn.i32()                                         # pid
    conn.text(), conn.text(), conn.text()              # parameter texts
    conn.i32(), conn.text()                            # id_info


def rows(conn, req, func, bodies):
    rid, window = req["id"], req["resp_ack"]
    for k, b in enumerate(bodies):
        conn.response(rid, 0, func, b)
        if window and (k + 1) % window == 0:
            ack = conn.request()
            xp.expect(ack["func"] == 1, "an acknowledgement")
            rid = ack["id"]
    return rid


def bulk_print(conn, req, n):
    xp.expect(conn.u32() == 1, "the call part first")
    prt = read_printer(conn)
    opts, notes = conn.text(), conn.text()
    xp.obs("prt%d" % n, prt[1] if prt else "-")
    xp.obs("opts%d" % n, (opts or "").replace("\n", "|"))
    xp.obs("notes%d" % n, notes if notes is not None else "-")
    docs, group = 0, None
    while True:
        part = conn.request()
        xp.expect(part["func"] == 93 and part["prefix"] is None, "a handle part")
        xp.expect(conn.u32() == 0, "selector of a handle part")
        if conn.u32() != 0:
            group = conn.group() if conn.present() else None
        if conn.present():
            read_appl(conn)
        if not conn.present():
            break
        conn.doc(group)
        docs += 1
    xp.obs("docs%d" % n, docs)
    conn.response(part["id"], int(conn.args.get("print_rc", "0")), 93)


def sc_printers(srv, args):
    conn = xp.Connection(srv.accept()[0])
    conn.args = args
    funcs, changes = [], []
    prints = 0
    while True:
        try:
            req = conn.request()
        except EOFError:
            break
        f = req["func"]
        handled = xp.session_request(conn, req, caps=0x3, logoff_ends=True)
        if handled == "end":
            break
        if handled:
            continue
        funcs.append(f)
        if f == 78:
            rc = int(args.get("query_rc", "0"))
            rid = req["id"]
            if rc == 0:
                rid = rows(conn, req, 78, [printer_body(p) for p in PRINTERS])
            conn.response(rid, rc, 78, u32(1))
        elif f == 115:
            p = read_printer(conn)
            rid = rows(conn, req, 115, [i32(10), i32(20), i32(30)])
            conn.response(rid, 0, 115, i32(-1))
            changes.append("ids:%d" % p[0])
        elif f == 82:
            rid = rows(conn, req, 82, [options_body(o) for o in OPTIONS])
            conn.response(rid, 0, 82, u32(1))
        elif f in (79, 80, 81):
            o = read_options(conn)
            changes.append("%d:%d:%s:%s:%s" % (f, o[0], o[1], o[2], (o[3] or "").replace("\n", "|")))
            conn.response(req["id"], int(args.get("opt_rc", "0")), f)
        elif f == 75:
            p = read_printer(conn)
            changes.append("75:%s:%s:%s:%s" % (p[1], p[2], p[3], p[4]))
            conn.response(req["id"], 0, 75, i32(42))
        elif f in (76, 77):
            p = read_printer(conn)
            changes.append("%d:%d:%s:%s" % (f, p[0], p[1], p[4]))
            conn.response(req["id"], 0, f)
        elif f in (113, 114):
            p = read_printer(conn)
            user = conn.user() if conn.present() else None
            grp = None
            if conn.present():
                grp = (conn.i32(), conn.i32(), conn.text(), conn.text())
            changes.append("%d:%d:%s:%s" % (f, p[0], user["uid"] if user else "-", grp[0] if grp else "-"))
            conn.ready = b""
            conn.response(req["id"], 0, f)
        elif f == 61:
            conn.ready = b""  # the group and the document
            fax = args.get("fax", "some")
            body = text(None) if fax == "none" else text(FAX)
            conn.response(req["id"], 0, 61, body)
        elif f == 93:
            prints += 1
            bulk_print(conn, req, prints)
        else:
            raise xp.Fail("unexpected request %d" % f)
    conn.sock.close()
    xp.obs("funcs", ",".join(str(f) for f in funcs) or "-")
    xp.obs("changes", ";".join(changes) or "-")


def main():
    args = dict(a.split("=", 1) for a in sys.argv[2:])
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.bind(("127.0.0.1", 0))
    srv.listen(5)
    srv.settimeout(60)
    print("PORT %d" % srv.getsockname()[1], flush=True)
    try:
        {"printers": sc_printers}[sys.argv[1]](srv, args)
        print("RESULT ok", flush=True)
    except xp.Fail as e:
        print("RESULT fail %s" % e, flush=True)
    except EOFError:
        print("RESULT fail the client closed early", flush=True)
    except socket.timeout:
        print("RESULT fail timed out", flush=True)


if __name__ == "__main__":
    main()
