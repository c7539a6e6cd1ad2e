#!/usr/bin/env python3
"""A scripted archive server for the client services' user administration tests.

It logs the client on, answers a user add by sending the user's record back (password result 0)
and answers each owner-row query of the user with the next count of `counts` (comma separated)
rows {the user's id, owner 1000 + k, rights 3}. Prints the request codes seen ("OBS funcs") and
the password text the add carried ("OBS user_passwd").

Usage: admin_peer.py owners [key=value ...]; the first line printed is "PORT <port>".
"""
import os
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xport_peer as xp  # noqa: E402
from xport_peer import i32, u32  # noqa: E402


def rows(conn, req, func, bodies):
    rid, window = req["id"], req["resp_ack"]
    for k, b in enumerate(bodies):
        conn.response(rid, 0, func, b)
        if window and (k + 1) % window == 0:
            ack = conn.request()
            xp.expect(ack["func"] == 1, "an acknowledgement")
            rid = ack["id"]
    return rid


def sc_owners(srv, args):
    counts = [int(c) for c in args.get("counts", "3").split(",")]
    conn = xp.Connection(srv.accept()[0])
    funcs = []
    uid = 0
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
        if f == 6:
            raw = conn.ready
            xp.expect(conn.present(), "a user record")
            uid = conn.i32()
            texts = [conn.text() for _ in range(17)]
            xp.obs("user_passwd", texts[1])
            conn.ready = b""
            conn.response(req["id"], 0, 6, raw + u32(0))
        elif f == 120:
            xp.expect(conn.i32() == uid, "the owner rows of the added user")
            conn.ready = b""
            n = counts.pop(0) if counts else 0
            rid = rows(conn, req, 120, [u32(0) + i32(uid) + i32(1000 + k) + u32(3) for k in range(n)])
            conn.response(rid, 0, 120, u32(1))
        else:
            raise xp.Fail("unexpected request %d" % f)
    conn.sock.close()
    xp.obs("funcs", ",".join(str(f) for f in funcs) or "-")


def main():
    args = dict(a.split("=", 1) for a in sys.argv[2:])
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.bind(("127.0.0.1", 0))
    srv.listen(5)
    srv.settimeout(60)
    print("PORT %d" % srv.getsockname()[1], flush=True)
    try:
        {"owners": sc_owners}[sys.argv[1]](srv, args)
        print("RESULT ok", flush=True)
    except xp.Fail as e:
        print("RESULT fail %s" % e, flush=True)
    except EOFError:
        print("RESULT fail the client closed early", flush=True)
    except socket.timeout:
        print("RESULT fail timed out", flush=True)


if __name__ == "__main__":
    main()
