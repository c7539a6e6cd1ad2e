#!/usr/bin/env python3
"""The scripted archive peer of the gateway tests: a loopback proxy in front of a real archive
server (kelsrvd over the sample archive) that answers itself what a local archive cannot.

Every request of a client connection is passed on to the upstream server byte for byte, and every
answer comes back the same way, except:
  - printer queries (request 78): answered from the peer's own printer list (name, type, queue),
    or refused with `printers_rc` when that is not 0;
  - document updates (request 56): decoded whole, recorded, and answered with `update_rc` (0);
  - bulk prints (request 93), unless print=forward: decoded, recorded and answered with `print_rc`
    (0). With print=forward they go on to the upstream server, whose print command records them.

What the peer answered itself is appended, one JSON object a line, to the record file:
  {"kind": "printers"}
  {"kind": "update", "agid": n, "group": name, "old": {field: value}, "new": {field: value},
   "changed": {field: [old, new]}}
  {"kind": "print", "printer": name, "type": letter, "queue": queue, "options": text,
   "notes": text, "docs": [{field: value}, ...]}

Command line (the first line printed is "PORT <port>"; a connection that sends "GWPEER-STOP\\n"
ends the peer, which then prints "OBS answered <n>" and "RESULT ok"):
  gw_peer.py serve upstream=<port> [record=<file>] [printers=NAME:T:QUEUE,...] [print=forward]
               [update_rc=<n>] [print_rc=<n>] [printers_rc=<n>]

From Python: peer = GwPeer(upstream_port, record=path, ...); peer.start(); peer.port;
peer.records(); peer.stop().
"""
import json
import os
import socket
import struct
import sys
import threading
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xport_peer as xp  # noqa: E402
from xport_peer import i32, text, u32  # noqa: E402

COMP_MARK = xp.COMP_MARK
REC_MAX = xp.REC_MAX
STOP = b"GWPEER-STOP\n"

DEFAULT_PRINTERS = [("LASER1", "P", "lq1"), ("INK1", "I", "iq1"), ("FAX1", "F", "fq1")]

FUNC_UPDATE = 56
FUNC_PRINTER_QUERY = 78
FUNC_BULK_PRINT = 93


def printer_body(pid, p):
    name, typ, queue = p
    return u32(0) + i32(pid) + text(name) + text("Test printer " + name) + text(queue) + bytes(
        [ord(typ), 0, 0, 0])


def parse_printers(spec):
    out = []
    for item in spec.split(","):
        name, typ, queue = item.split(":", 2)
        out.append((name, typ, queue))
    return out


def value_of(v):
    return v if isinstance(v, (int, float, str)) or v is None else str(v)


class _Bytes:
    """A reader over bytes, for the header of a request message."""

    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise EOFError()
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u32(self):
        return struct.unpack(">I", self.take(4))[0]

    def text(self):
        n = self.u32()
        if n:
            self.take(n + (4 - n % 4) % 4)


def request_header(data, levels):
    """The function code of a request whose message starts with data, updating levels from its
    prefix; None when the bytes do not hold a whole header."""
    r = _Bytes(data)
    try:
        prefixed = r.u32() == 0
        if prefixed:
            flags1 = r.u32()
            r.u32(), r.u32(), r.u32()
            r.text(), r.text()
            r.u32()
            if r.u32() == 0:
                r.u32(), r.text(), r.u32(), r.u32()
            lv = xp.Levels()
            lv.l2114 = bool(flags1 & 0x00100000)
            lv.l2208 = bool(flags1 & 0x40000000)
            flags2 = r.u32() if lv.l2208 else 0
            lv.l2209 = bool(flags2 & 0x1)
            lv.l2210 = bool(flags2 & 0x40)
            lv.l2219 = bool(flags2 & 0x100)
            levels[0] = lv
        return r.u32()
    except EOFError:
        return None


class _Client(xp.Connection):
    """The client end of one proxied connection, for the requests the peer answers itself."""

    def __init__(self, sock, lock):
        super().__init__(sock)
        self.lock = lock

    def send_message(self, rid, payload, compress):
        with self.lock:
            self.sock.sendall(self.frame(rid, payload, compress))


class GwPeer:
    def __init__(self, upstream, record=None, printers=None, forward_print=False, update_rc=0, print_rc=0,
                 printers_rc=0):
        self.upstream = upstream
        self.record = record
        self.printers = printers or DEFAULT_PRINTERS
        self.forward_print = forward_print
        self.update_rc = update_rc
        self.print_rc = print_rc
        self.printers_rc = printers_rc
        self.answered = 0
        self.failures = []
        self._records = []
        self._lock = threading.Lock()
        self._stopped = threading.Event()
        self.srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.srv.bind(("127.0.0.1", 0))
        self.srv.listen(16)
        self.port = self.srv.getsockname()[1]
        self._thread = None

    # ---- Control ----

    def start(self):
        self._thread = threading.Thread(target=self.serve, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
                s.sendall(STOP)
        except OSError:
            pass
        if self._thread is not None:
            self._thread.join(10)
        self.srv.close()

    def records(self, kind=None):
        with self._lock:
            return [r for r in self._records if kind is None or r["kind"] == kind]

    def _note(self, rec):
        with self._lock:
            self._records.append(rec)
            self.answered += 1
            if self.record:
                with open(self.record, "a") as f:
                    f.write(json.dumps(rec, sort_keys=True) + "\n")

    # ---- Serving ----

    def serve(self):
        while not self._stopped.is_set():
            try:
                sock, _ = self.srv.accept()
            except OSError:
                return
            threading.Thread(target=self._proxy, args=(sock,), daemon=True).start()

    def _proxy(self, client):
        try:
            client.settimeout(30)
            first = client.recv(len(STOP), socket.MSG_PEEK)
            client.settimeout(None)
        except OSError:
            first = b""
        if first == STOP:
            client.close()
            self._stopped.set()
            try:
                self.srv.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        try:
            up = socket.create_connection(("127.0.0.1", self.upstream))
        except OSError as e:
            self.failures.append("upstream: %s" % e)
            client.close()
            return
        lock = threading.Lock()

        def down():
            try:
                while True:
                    chunk = up.recv(65536)
                    if not chunk:
                        break
                    with lock:
                        client.sendall(chunk)
            except OSError:
                pass
            try:
                client.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

        t = threading.Thread(target=down, daemon=True)
        t.start()
        conn = _Client(client, lock)
        levels = [xp.Levels()]
        last_id = None
        try:
            while True:
                rec, rid, data, first, last = self._record(conn)
                # A compressed record says where its message starts; plain records of one message
                # share their id, and every request message has a new one.
                compressed = rec[:4] == struct.pack(">I", COMP_MARK)
                new_msg = first and (compressed or rid != last_id)
                last_id = rid
                func = request_header(data, levels) if new_msg else None
                if func is not None and self._ours(func):
                    body = data
                    while not last:
                        more, _, d, _, last = self._record(conn)
                        body += d
                    self._answer(conn, levels[0], rid, func, body)
                    continue
                up.sendall(rec)
        except (EOFError, OSError):
            pass
        except xp.Fail as e:
            self.failures.append(str(e))
        finally:
            for s in (up, client):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            t.join(10)
            up.close()
            client.close()

    def _ours(self, func):
        if func in (FUNC_PRINTER_QUERY, FUNC_UPDATE):
            return True
        return func == FUNC_BULK_PRINT and not self.forward_print

    def _record(self, conn):
        """The next record of the client: its bytes, id, payload (expanded), whether it starts a
        message and whether it ends one."""
        head = conn.recv_exact(8)
        first, length = struct.unpack(">II", head)
        if first == COMP_MARK:
            more = conn.recv_exact(12)
            rid, _typ, flags = struct.unpack(">III", more)
            payload = conn.recv_exact(length - 20)
            if not flags & 1:
                conn.inflater = zlib.decompressobj()
            data = conn.inflater.decompress(payload) if conn.inflater is not None else b""
            if flags & 2 and conn.inflater is not None:
                data += conn.inflater.flush()
            return head + more + payload, rid, data, not flags & 1, bool(flags & 2)
        payload = conn.recv_exact(length - 8)
        return head + payload, first, payload, True, length < REC_MAX

    def _answer(self, conn, levels, rid, func, body):
        conn.levels = levels
        conn.ready = body
        conn.rec_id = rid
        req = conn.request()
        if func == FUNC_PRINTER_QUERY:
            conn.ready = b""
            rid = req["id"]
            if self.printers_rc == 0:
                bodies = [printer_body(k + 1, p) for k, p in enumerate(self.printers)]
                rid = self._rows(conn, req, func, bodies)
            conn.response(rid, self.printers_rc, func, u32(1))
            self._note({"kind": "printers"})
        elif func == FUNC_UPDATE:
            g = xp.update_group(conn)
            old = xp.update_doc(conn, g)
            new = xp.update_doc(conn, g)
            names = [n for n, _ in g["fields"]]
            ov = dict(zip(names, [value_of(v) for v in old[2]]))
            nv = dict(zip(names, [value_of(v) for v in new[2]]))
            changed = {n: [ov.get(n), nv.get(n)] for n in names if ov.get(n) != nv.get(n)}
            conn.ready = b""
            conn.response(rid, self.update_rc, func)
            self._note({"kind": "update", "agid": g["agid"], "group": g["name"], "old": ov, "new": nv,
                        "changed": changed})
        elif func == FUNC_BULK_PRINT:
            self._bulk_print(conn, req)

    def _rows(self, conn, req, func, bodies):
        rid, window = req["id"], req["resp_ack"]
        for k, b in enumerate(bodies):
            conn.response(rid, 0, func, b)
            if window and (k + 1) % window == 0:
                ack = conn.request()
                xp.expect(ack["func"] == 1, "an acknowledgement")
                rid = ack["id"]
        return rid

    def _bulk_print(self, conn, req):
        xp.expect(conn.u32() == 1, "the call part first")
        prt = None
        if conn.present():
            prt = (conn.i32(), conn.text(), conn.text(), conn.text(), chr(conn.byte()))
        opts, notes = conn.text(), conn.text()
        docs, group = [], None
        part = req
        while True:
            part = conn.request()
            xp.expect(part["func"] == FUNC_BULK_PRINT and part["prefix"] is None, "a handle part")
            xp.expect(conn.u32() == 0, "selector of a handle part")
            if conn.u32() != 0:
                group = xp.update_group(conn)
            if conn.present():
                conn.i32(), conn.text(), conn.text(), conn.text()
                conn.byte(), conn.byte(), conn.byte(), conn.byte(), conn.u32(), conn.i32()
                conn.text(), conn.text(), conn.text()
                conn.i32(), conn.text()
            if not conn.present():
                break
            conn.ready = b"\0\0\0\0" + conn.ready  # update_doc reads the presence unit itself
            _, _, values = xp.update_doc(conn, group)
            docs.append(dict(zip([n for n, _ in group["fields"]], [value_of(v) for v in values])))
        conn.ready = b""
        conn.response(part["id"], self.print_rc, FUNC_BULK_PRINT)
        self._note({"kind": "print", "printer": prt[1] if prt else None, "type": prt[4] if prt else None,
                    "queue": prt[3] if prt else None, "options": opts, "notes": notes, "docs": docs})


def main():
    if len(sys.argv) < 2 or sys.argv[1] != "serve":
        print("usage: gw_peer.py serve upstream=<port> [record=<file>] [printers=...] [print=forward]",
              file=sys.stderr)
        sys.exit(2)
    args = dict(a.split("=", 1) for a in sys.argv[2:])
    peer = GwPeer(int(args["upstream"]), record=args.get("record"),
                  printers=parse_printers(args["printers"]) if "printers" in args else None,
                  forward_print=args.get("print") == "forward", update_rc=int(args.get("update_rc", "0")),
                  print_rc=int(args.get("print_rc", "0")), printers_rc=int(args.get("printers_rc", "0")))
    print("PORT %d" % peer.port, flush=True)
    peer.serve()
    xp.obs("answered", peer.answered)
    print("RESULT " + ("ok" if not peer.failures else "fail " + "; ".join(peer.failures)), flush=True)


if __name__ == "__main__":
    main()
