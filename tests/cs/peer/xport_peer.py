#!/usr/bin/env python3
"""A scripted archive server for the client engine's tests.

It speaks the archive protocol from the server's end of a loopback socket: records of at most 8192
bytes (plain, or one zlib stream over flagged records), big-endian XDR units, texts as UCS-2
big-endian with their terminator counted, the request header with its server prefix and the
response header of the level the prefix announced. Each scenario plays one conversation and
checks what the client sends; what it saw is printed as "OBS <key> <value>" lines, and the last
line is "RESULT ok" or "RESULT fail <why>".

Usage: xport_peer.py <scenario> [key=value ...]; the first line printed is "PORT <port>".
"""
import socket
import struct
import subprocess
import sys
import time
import zlib

COMP_MARK = 0xFFFFFFFF
REC_MAX = 8192

VERSIONS = [2219, 2210, 22014, 2209, 2208, 2207, 2114, 210]
# flags1 and flags2 bits agreed at each level (newest first)
LEVEL_FLAGS = {2219: (0x50100000, 0x145), 2210: (0x50100000, 0x45), 22014: (0x50100000, 0x5),
               2209: (0x50100000, 0x1), 2208: (0x50100000, 0), 2207: (0x10100000, 0),
               2114: (0x00100000, 0), 210: (0, 0)}


class Fail(Exception):
    pass


def expect(cond, why):
    if not cond:
        raise Fail(why)


def obs(key, value):
    print("OBS %s %s" % (key, value), flush=True)


# ---- Wire form of values ----

def u32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def i32(v):
    return struct.pack(">i", v)


def byte(v):
    return bytes([v & 0xFF, 0, 0, 0])


def pad(b):
    return b + b"\0" * ((4 - len(b) % 4) % 4)


def text(s):
    if s is None:
        return u32(0)
    b = s.encode("utf-16-be") + b"\0\0"
    return u32(len(b)) + pad(b)


def disguised(s):
    units = [(~ord(ch)) & 0xFFFF for ch in s]
    b = b"".join(struct.pack(">H", u) for u in units) + b"\0\0"
    return u32(len(b)) + pad(b)


def data_block(b):
    return u32(len(b)) + pad(b)


class Levels:
    def __init__(self):
        self.l2114 = self.l2208 = self.l2209 = self.l2210 = self.l2219 = False

    def date(self, v):
        return struct.pack(">q", v) if self.l2210 else i32(v)


# ---- Records ----

class Connection:
    """One accepted client: reads the records of its requests and writes those of responses."""

    def __init__(self, sock):
        self.sock = sock
        self.ready = b""
        self.inflater = None
        self.rec_id = None       # transaction id of the record read last
        self.levels = Levels()   # as the last prefixed request set them

    def recv_exact(self, n):
        out = b""
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise EOFError()
            out += chunk
        return out

    def next_record(self):
        first, length = struct.unpack(">II", self.recv_exact(8))
        if first == COMP_MARK:
            expect(20 <= length <= REC_MAX, "compressed record length %d" % length)
            rid, typ, flags = struct.unpack(">III", self.recv_exact(12))
            payload = self.recv_exact(length - 20)
            expect(typ == ord("O"), "record type %#x" % typ)
            if not flags & 1:
                self.inflater = zlib.decompressobj()
            expect(self.inflater is not None, "continuation without a first record")
            data = self.inflater.decompress(payload)
            if flags & 2:
                data += self.inflater.flush()
                expect(self.inflater.eof, "zlib stream not ended at the last record")
        else:
            expect(8 <= length <= REC_MAX, "plain record length %d" % length)
            rid = first
            data = self.recv_exact(length - 8)
        if self.rec_id is not None and rid != self.rec_id and self.ready:
            raise Fail("record of id %d in the middle of a message of id %d" % (rid, self.rec_id))
        self.rec_id = rid
        self.ready += data

    def take(self, n):
        while len(self.ready) < n:
            self.next_record()
        out, self.ready = self.ready[:n], self.ready[n:]
        return out

    # XDR reading
    def u32(self):
        return struct.unpack(">I", self.take(4))[0]

    def i32(self):
        return struct.unpack(">i", self.take(4))[0]

    def byte(self):
        return self.take(4)[0]

    def opaque(self, n):
        b = self.take(n)
        self.take((4 - n % 4) % 4)
        return b

    def text(self):
        n = self.u32()
        if n == 0:
            return None
        b = self.opaque(n)
        expect(n % 2 == 0 and b[-2:] == b"\0\0", "text without its terminator")
        return b[:-2].decode("utf-16-be")

    def disguised(self):
        n = self.u32()
        b = self.opaque(n)
        expect(b[-2:] == b"\0\0", "disguised text without its terminator")
        units = struct.unpack(">%dH" % (n // 2 - 1), b[:-2])
        return "".join(chr((~u) & 0xFFFF) for u in units)

    def present(self):
        return self.u32() == 0

    def date(self):
        if self.levels.l2210:
            return struct.unpack(">q", self.take(8))[0]
        return self.i32()

    def data(self):
        return self.opaque(self.u32())

    # Records of the archive
    def group(self):
        g = {"agid": self.i32(), "name": self.text(), "desc": self.text(), "agid_name": self.text()}
        self.u32()                                   # type
        self.byte()                                  # db_seg
        self.u32()                                   # seg_rows
        self.byte()                                  # ann_type
        self.i32()                                   # sid
        self.byte()                                  # exp_type
        for _ in range(7):                           # exp_date .. obj_size
            self.u32()
        self.i32()                                   # partial
        fields = []
        for _ in range(self.u32()):
            name, typ = self.text(), self.byte()
            self.byte()                              # qual
            if typ == ord("S"):
                self.byte(), self.u32(), self.byte()
            self.u32()                               # mask
            for _ in range(2):                       # internal and external aliases
                for _ in range(self.u32()):
                    self.text()
            self.text(), self.text(), self.text()
            fields.append((name, chr(typ)))
        g["fields"] = fields
        expect(self.u32() == 0, "applications in a test group")
        self.i32(), self.u32(), self.u32(), self.u32(), self.text()  # id_info
        return g

    def doc_handle(self):
        h = {"name": self.text(), "off": self.u32(), "len": self.u32()}
        self.u32(), self.u32()
        h["annot"], h["comp_type"] = self.byte(), self.byte()
        self.i32(), self.u32(), self.u32()
        if self.levels.l2114:
            h["extra_info"] = self.text()
        return h

    def doc(self, group):
        expect(group is not None, "a document without its group")
        d = {}
        if self.levels.l2114:
            d["location"] = self.byte()
        d["table"] = self.text()
        d["handle"] = self.doc_handle() if self.present() else None
        values = []
        if self.present():
            for _, typ in group["fields"]:
                values.append(self.text() if typ == "S" else self.i32())
        d["values"] = values
        return d

    def user(self):
        u = {"uid": self.i32()}
        texts = [self.text() for _ in range(17)]
        u["userid"], u["name"] = texts[0], texts[3]
        self.i32(), self.u32()
        self.date()
        if self.levels.l2210:
            self.date(), self.u32()
        return u

    # Messages
    def request(self):
        """Reads one request; returns (prefix or None, func, windows, body reader state)."""
        req = {"id": None}
        prefixed = self.present()
        req["prefix"] = None
        if prefixed:
            flags1 = self.u32()
            p = {"flags1": flags1, "clnt_flags": self.u32(), "os": self.u32(), "cp": self.u32(),
                 "userid": self.text(), "acct": self.text(), "log_id": self.i32()}
            if self.present():
                self.i32(), self.text(), self.u32(), self.i32()    # old security record
            lv = Levels()
            lv.l2114 = bool(flags1 & 0x00100000)
            lv.l2208 = bool(flags1 & 0x40000000)
            p["flags2"] = self.u32() if lv.l2208 else 0
            lv.l2209 = bool(p["flags2"] & 0x1)
            lv.l2210 = bool(p["flags2"] & 0x40)
            lv.l2219 = bool(p["flags2"] & 0x100)
            self.levels = lv
            req["prefix"] = p
        req["func"], req["req_ack"], req["resp_ack"] = self.u32(), self.u32(), self.u32()
        if prefixed and self.levels.l2114:
            req["resp_buf_size"] = self.u32()
        req["misc"] = self.text()
        if prefixed and self.levels.l2219:
            req["srvr_id"] = self.opaque(64)
        req["id"] = self.rec_id
        return req

    def response(self, rid, rc, func, body=b"", flags=0, msg="", compress=None):
        lv = self.levels
        head = u32(rc) + u32(func)
        if lv.l2114:
            head += u32(flags)
        if lv.l2208:
            head += text(None) + text(msg)
        self.send_message(rid, head + body, lv.l2208 if compress is None else compress)

    def response_bytes(self, rid, rc, func, body=b""):
        """The records of a response, for a peer that streams many of them at once."""
        lv = self.levels
        head = u32(rc) + u32(func)
        if lv.l2114:
            head += u32(0)
        if lv.l2208:
            head += text(None) + text("")
        return self.frame(rid, head + body, lv.l2208)

    def send_message(self, rid, payload, compress):
        self.sock.sendall(self.frame(rid, payload, compress))

    def frame(self, rid, payload, compress):
        out = b""
        if compress and len(payload) >= 17:
            z = zlib.compress(payload)
            pieces = [z[i:i + REC_MAX - 20] for i in range(0, len(z), REC_MAX - 20)]
            for k, piece in enumerate(pieces):
                flags = (1 if k else 0) | (2 if k == len(pieces) - 1 else 0)
                out += struct.pack(">IIIII", COMP_MARK, len(piece) + 20, rid, ord("O"), flags) + piece
        else:
            for i in range(0, max(len(payload), 1), REC_MAX - 8):
                piece = payload[i:i + REC_MAX - 8]
                out += struct.pack(">II", rid, len(piece) + 8) + piece
        return out


# ---- Scenario helpers ----

def statement(n):
    """The test document: n numbered lines."""
    return "".join("line %06d of the monthly statement, account %07d\n" % (i, i * 7919 * 7919 % 9999991)
                   for i in range(n)).encode()


def serve_rest(conn):
    """Answers what follows (version, logoff, disconnect) until the client closes."""
    served = []
    while True:
        try:
            req = conn.request()
        except EOFError:
            obs("eof", 1)
            if served:
                obs("served", ",".join(str(f) for f in served))
            return
        f = req["func"]
        if f == 0:
            conn.u32()
        expect(f in (0, 4, 5, 109), "unexpected request %d" % f)
        body = u32(0x3) if (f == 109 and conn.levels.l2208) else b""
        conn.response(req["id"], 0, f, body)
        served.append(f)


def version_handshake(conn, level):
    req = conn.request()
    expect(req["func"] == 0 and req["prefix"] is None, "expected a version request")
    v = conn.u32()
    obs("version", v)
    conn.response(req["id"], 0 if v == level else 16, 0)


def login_body(lv, rc, srvr_id):
    ok = rc in (0, 12)
    b = i32(7 if ok else 0) + text("NORA" if ok else "")
    for k in range(16):
        b += text("Nora Jones" if (ok and k == 2) else "")
    b += i32(0) + u32(0) + lv.date(19000 if ok else 0)
    if lv.l2210:
        b += lv.date(600 if ok else 0) + u32(3)
    b += text("NORA" if ok else "") + text("ACCT-9" if ok else "") + i32(4711 if ok else 0)
    if ok:
        b += u32(0) + i32(7) + text("IN (7,1)") + u32(0x10) + lv.date(0)
        b += u32(0) + i32(90) + u32(6) + lv.date(1800) + u32(0) + u32(0) + u32(0x3)
    else:
        b += u32(1) + u32(1)
    if lv.l2209:
        b += u32(18) + u32(819)
        if lv.l2219:
            b += srvr_id
    else:
        b += u32(18)
    if lv.l2208:
        b += u32(0x3)
    return b


def session_request(conn, req, caps=0, logoff_ends=False):
    """Answers the requests a client sends around its work: version (0), login (3, accepted for
    NORA), logoff (4, 5) and the capability query (109, caps from level 2208 on). None when req is
    none of them; "end" for a logoff when logoff_ends; else "done"."""
    f = req["func"]
    if f == 0:
        conn.u32()
        conn.response(req["id"], 0, 0)
        return "done"
    if f == 3:
        conn.disguised(), conn.disguised()
        conn.response(req["id"], 0, 3, login_body(conn.levels, 0, bytes(64)))
        return "done"
    if f in (4, 5):
        conn.response(req["id"], 0, f)
        return "end" if logoff_ends else "done"
    if f == 109:
        conn.response(req["id"], 0, f, u32(caps) if conn.levels.l2208 else b"")
        return "done"
    return None


def doc_row(lv, i):
    b = u32(0)
    if lv.l2114:
        b += byte(1)
    b += text("SEG%d" % (i % 3)) + u32(1) + u32(0) + text("ACCT%04d" % i) + i32(i)
    return b


# ---- Scenarios ----

def sc_version(srv, args):
    level = int(args["level"])
    tried = []
    while True:
        conn = Connection(srv.accept()[0])
        req = conn.request()
        expect(req["func"] == 0, "expected a version request")
        expect(req["prefix"] is None, "a version request carries no prefix")
        expect(req["req_ack"] == 0 and req["resp_ack"] == 0, "windows of a version request")
        v = conn.u32()
        tried.append(v)
        accepted = VERSIONS.index(v) >= VERSIONS.index(level)
        conn.response(req["id"], 0 if accepted else 16, 0)
        if accepted:
            break
        conn.sock.close()  # the server ends a connection that asked for too new a level
    obs("tried", ",".join(str(v) for v in tried))
    obs("connections", len(tried))
    # The next request carries the agreed level in its prefix and its header follows it.
    req = conn.request()
    expect(req["func"] == 109, "expected the server-support request, got %d" % req["func"])
    f1, f2 = LEVEL_FLAGS[level]
    expect(req["prefix"]["flags1"] & 0x50100000 == f1, "flags1 %#x" % req["prefix"]["flags1"])
    expect(req["prefix"]["flags2"] == f2, "flags2 %#x" % req["prefix"]["flags2"])
    if conn.levels.l2114:
        expect(req["resp_buf_size"] == 0xFFFFFFFF, "resp_buf_size")
    if conn.levels.l2219:
        expect(req["srvr_id"] == bytes(range(64)), "server id")
    conn.response(req["id"], 0, 109, u32(0x3) if conn.levels.l2208 else b"")
    serve_rest(conn)


def sc_login(srv, args):
    rc = int(args["rc"])
    conn = Connection(srv.accept()[0])
    version_handshake(conn, 2219)
    req = conn.request()
    expect(req["func"] == 3, "expected a login")
    userid, passwd = conn.disguised(), conn.disguised()
    obs("userid", userid)
    obs("passwd_ok", int(passwd == "s3cret"))
    srvr_id = bytes(0x40 + k for k in range(64))
    conn.response(req["id"], rc, 3, login_body(conn.levels, rc, srvr_id), msg="change it" if rc == 12 else "")
    serve_rest(conn)


def sc_docquery(srv, args):
    rows = int(args["rows"])
    level = int(args.get("level", "2219"))
    conn = Connection(srv.accept()[0])
    version_handshake(conn, level)
    req = conn.request()
    f = req["func"]
    obs("func", f)
    expect(f in (59, 100, 112), "expected a document query")
    obs("resp_ack", req["resp_ack"])
    window = req["resp_ack"]
    g = conn.group() if conn.present() else None
    sql = conn.text()
    expect(not conn.present(), "a segment condition")
    conn.byte()
    if f in (100, 112):
        expect(not conn.present(), "a text search")
        conn.byte()
    if f == 112:
        expect(not conn.present(), "a note condition")
    obs("sql", sql.replace(" ", "_"))
    obs("group", g["agid"])
    rid = req["id"]
    acks = []
    for i in range(rows):
        conn.response(rid, 0, f, doc_row(conn.levels, i))
        if window and (i + 1) % window == 0:
            ack = conn.request()
            expect(ack["func"] == 1, "expected an acknowledgement after row %d, got %d" % (i + 1, ack["func"]))
            expect(ack["id"] == rid + 1, "acknowledgement id %d after %d" % (ack["id"], rid))
            expect(ack["req_ack"] == 0 and ack["resp_ack"] == 0, "windows of an acknowledgement")
            if conn.levels.l2114:
                expect(ack["resp_buf_size"] == 0, "resp_buf_size of an acknowledgement")
            rid = ack["id"]
            acks.append(i + 1)
    conn.response(rid, 0, f, u32(1))
    obs("acks", ",".join(str(a) for a in acks) or "-")
    serve_rest(conn)


def sc_cancel_rows(srv, args):
    conn = Connection(srv.accept()[0])
    version_handshake(conn, 2219)
    req = conn.request()
    f = req["func"]
    conn.group() if conn.present() else None
    conn.text(), conn.present(), conn.byte(), conn.present(), conn.byte(), conn.present()
    rid = req["id"]
    for i in range(25):
        conn.response(rid, 0, f, doc_row(conn.levels, i))
    # The client stopped part-way: instead of the acknowledgement comes its cancel.
    cancel = conn.request()
    obs("after_rows_func", cancel["func"])
    expect(cancel["func"] == 2, "expected a cancel, got %d" % cancel["func"])
    expect(cancel["id"] == rid + 1, "cancel id %d after %d" % (cancel["id"], rid))
    # Rows already on their way under the old id, then the cancel's answer under the new one.
    for i in range(25, 28):
        conn.response(rid, 0, f, doc_row(conn.levels, i))
    conn.response(cancel["id"], 0, 2)
    serve_rest(conn)


def sc_cancel_stream(srv, args):
    """Ignores the cancel and goes on streaming rows (under the old id or the cancel's), or stays
    silent after it, until the client gives up and closes."""
    conn = Connection(srv.accept()[0])
    version_handshake(conn, 2219)
    req = conn.request()
    f = req["func"]
    conn.group() if conn.present() else None
    conn.text(), conn.present(), conn.byte(), conn.present(), conn.byte(), conn.present()
    rid = req["id"]
    for i in range(25):
        conn.response(rid, 0, f, doc_row(conn.levels, i))
    cancel = conn.request()
    expect(cancel["func"] == 2, "expected a cancel, got %d" % cancel["func"])
    conn.sock.settimeout(30)
    if args["mode"] == "silent":
        try:
            obs("eof", int(conn.sock.recv(1) == b""))
        except socket.timeout:
            obs("eof", 0)
        return
    sid = rid if args["mode"] == "old" else cancel["id"]
    batch = b"".join(conn.response_bytes(sid, 0, f, doc_row(conn.levels, i)) for i in range(100))
    streamed = 0
    try:
        while streamed < 1000000:
            conn.sock.sendall(batch)
            streamed += 100
        obs("stopped", 0)
    except (BrokenPipeError, ConnectionResetError):
        obs("stopped", 1)
    obs("streamed_all", int(streamed >= 1000000))


def sc_unknown_rc(srv, args):
    """Answers a logoff with a return code newer than the client's, then serves on."""
    conn = Connection(srv.accept()[0])
    version_handshake(conn, 2219)
    req = conn.request()
    expect(req["func"] == 4, "expected a logoff")
    conn.response(req["id"], 40, 4, msg="a failure newer than the client")
    serve_rest(conn)


def sc_retrieve(srv, args):
    func = int(args["func"])
    lines = int(args["lines"])
    conn = Connection(srv.accept()[0])
    version_handshake(conn, 2219)
    req = conn.request()
    expect(req["func"] == func, "expected request %d, got %d" % (func, req["func"]))
    window = req["resp_ack"]
    obs("resp_ack", window)
    g = conn.group() if conn.present() else None
    d = conn.doc(g) if conn.present() else None
    expect(d is not None and d["values"][0] == "ACC1", "the document")
    for _ in range(3):
        expect(not conn.present(), "application, node or resource handle")
    doc_type, comp_type, ann_type = conn.byte(), conn.byte(), conn.byte()
    obs("comp_type", chr(comp_type))
    z = zlib.compress(statement(lines))
    rid = req["id"]
    pieces = [z[i:i + 32767] for i in range(0, len(z), 32767)]
    acks = 0
    for k, piece in enumerate(pieces):
        body = byte(ord("O")) + byte(ord("U")) + data_block(piece)
        if func == 101:
            body += byte(0)
        conn.response(rid, 0, func, body, compress=False)
        if window and (k + 1) % window == 0:
            ack = conn.request()
            expect(ack["func"] == 1 and ack["id"] == rid + 1, "acknowledgement after piece %d" % (k + 1))
            rid = ack["id"]
            acks += 1
    end = byte(ord("O")) + byte(ord("Y")) + u32(0)
    if func == 101:
        end += byte(2)
    conn.response(rid, 0, func, end, compress=False)
    obs("pieces", len(pieces))
    obs("acks", acks)
    serve_rest(conn)


def upload_header(conn):
    """Reads the header part of a document store; returns (request, comp_type)."""
    req = conn.request()
    expect(req["func"] == 95, "expected a document store")
    obs("req_ack", req["req_ack"])
    expect(conn.u32() == 1, "the header part first")
    g = conn.group() if conn.present() else None
    docs = 0
    if conn.present():
        while True:
            conn.doc(g)
            docs += 1
            if not conn.present():
                break
    obs("docs", docs)
    expect(not conn.present() and not conn.present(), "storage nodes")
    expect(conn.present(), "the document handle")
    conn.doc_handle()
    comp_type, new_comp_type = conn.byte(), conn.byte()
    obs("comp_type", chr(comp_type))
    expect(conn.u32() == 1, "is_func")
    return req, comp_type


def data_request(conn):
    """Reads one data request of a document store; returns (request, data block)."""
    part = conn.request()
    expect(part["func"] == 95 and part["prefix"] is None, "a data request")
    expect(conn.u32() == 0, "selector of a data request")
    return part, conn.data()


def sc_upload(srv, args):
    first = int(args["first"])
    conn = Connection(srv.accept()[0])
    version_handshake(conn, 2219)
    req, comp_type = upload_header(conn)
    window = req["req_ack"]
    data = b""
    count = 0
    acks = 0
    while True:
        part, block = data_request(conn)
        if not block:
            break
        data += block
        count += 1
        if window and count % window == 0:
            conn.response(part["id"], 0, 1, compress=False)
            acks += 1
    obs("data_requests", count)
    obs("acks", acks)
    if chr(comp_type) == "L":
        expect(data[:2] == b"\xf1\xd9", "LZW header")
        unz = subprocess.run(["gzip", "-dc"], input=b"\x1f\x9d" + data[2:], capture_output=True, check=False)
        expect(unz.returncode == 0, "gzip -d: %s" % unz.stderr.decode(errors="replace"))
        data = unz.stdout
    obs("first_chunk", first)
    obs("data_ok", int(data == statement(int(args["lines"]))))
    handle = text("OBJ42") + u32(0) + u32(len(data)) + u32(0) + u32(0) + byte(ord("N")) + byte(comp_type)
    handle += i32(0) + u32(1) + u32(0) + text("info")
    conn.response(part["id"], 0, 95, handle)
    serve_rest(conn)


def sc_upload_cancel(srv, args):
    """A store cancelled while the client waits for the acknowledgement of its first window."""
    delay = float(args["delay"])
    conn = Connection(srv.accept()[0])
    version_handshake(conn, 2219)
    req, _ = upload_header(conn)
    count = 0
    while count < req["req_ack"]:
        part, block = data_request(conn)
        expect(block, "the final data request before the first window")
        count += 1
    time.sleep(delay)
    try:
        conn.response(part["id"], 0, 1, compress=False)
    except OSError:
        pass  # the client gave up already
    obs("data_requests", count)
    conn.sock.settimeout(30)
    try:
        while conn.sock.recv(4096):
            pass  # whatever the client still sends before it closes
        obs("eof", 1)
    except OSError:
        obs("eof", 0)


def sc_update13(srv, args):
    conn = Connection(srv.accept()[0])
    version_handshake(conn, 2219)
    req = conn.request()
    expect(req["func"] == 8, "expected a user update")
    expect(conn.present(), "the user")
    u = conn.user()
    passwd = conn.disguised()
    new_pass = conn.u32()
    obs("user", u["userid"])
    obs("passwd_ok", int(passwd == "short"))
    obs("new_pass", new_pass)
    lv = conn.levels
    body = u32(0) + i32(99) + text("SOMEONE")
    for _ in range(16):
        body += text("")
    body += i32(0) + u32(0) + lv.date(0)
    if lv.l2210:
        body += lv.date(0) + u32(0)
    body += u32(1)  # passwd_rc: too short
    conn.response(req["id"], 13, 8, body, msg="password too short")
    serve_rest(conn)


def sc_silent(srv, args):
    conn = Connection(srv.accept()[0])
    version_handshake(conn, 2219)
    conn.request()
    obs("got_request", 1)
    # Never answers; waits for the client to give up.
    conn.sock.settimeout(30)
    try:
        while conn.sock.recv(4096):
            pass
        obs("eof", 1)
    except socket.timeout:
        obs("eof", 0)


def sc_wrongfunc(srv, args):
    conn = Connection(srv.accept()[0])
    version_handshake(conn, 2219)
    req = conn.request()
    expect(req["func"] == 20, "expected a folder request")
    conn.i32(), conn.text()
    # A group where a folder is due: the client must not read it as a folder.
    body = u32(0) + i32(5) + text("AG") + text("") + text("A") + u32(0) + byte(0) + u32(0) + byte(0) + i32(0)
    body += byte(0) + u32(0) * 7 + i32(0) + u32(0) + u32(0) + i32(0) + u32(0) + u32(0) + u32(0) + text(None)
    conn.response(req["id"], 0, 32, body)
    conn.sock.settimeout(30)
    try:
        obs("eof", int(conn.sock.recv(1) == b""))
    except socket.timeout:
        obs("eof", 0)


def sc_bulk(srv, args):
    docs_wanted = int(args["docs"])
    level = int(args["level"])
    conn = Connection(srv.accept()[0])
    version_handshake(conn, level)
    req = conn.request()
    expect(req["func"] == 92, "expected a bulk retrieval")
    window, resp_window = req["req_ack"], req["resp_ack"]
    obs("req_ack", window)
    obs("resp_ack", resp_window)
    expect(conn.u32() == 1, "the call part first")
    obs("recompress", conn.u32())
    obs("ann_type", chr(conn.byte()))
    group = None
    new_ags, ids = [], []
    handles = 0
    while True:
        part = conn.request()
        expect(part["func"] == 92 and part["prefix"] is None, "a handle request")
        expect(conn.u32() == 0, "selector of a handle request")
        new_ag = conn.u32()
        if new_ag:
            group = conn.group() if conn.present() else None
        d = conn.doc(group) if conn.present() else None
        doc_id = conn.u32()
        if d is None:
            expect(new_ag == 0 and doc_id == 0, "the final handle request")
            break
        new_ags.append(str(new_ag))
        ids.append(str(doc_id))
        handles += 1
        if window and handles % window == 0:
            conn.response(part["id"], 0, 1, compress=False)
    obs("new_ag", ",".join(new_ags) or "-")
    obs("ids", ",".join(ids[:5]) or "-")
    obs("handles", handles)
    rid = part["id"]
    off = 0
    acks = 0
    for k in range(min(handles, 3)):
        data = statement(40 + k)
        conn.response(rid, 0, 92, u32(1) + u32(off) + u32(len(data)) + byte(ord("N")) + u32(int(ids[k])),
                      compress=False)
        half = len(data) // 2
        for n, piece in enumerate((data[:half], data[half:])):
            conn.response(rid, 0, 92, u32(0) + data_block(piece), compress=False)
            if resp_window and (n + 1) % resp_window == 0:
                ack = conn.request()
                expect(ack["func"] == 1 and ack["id"] == rid + 1, "acknowledgement after document %d" % k)
                rid = ack["id"]
                acks += 1
        off += len(data)
    conn.response(rid, 0, 92, u32(0) + u32(0), compress=False)
    obs("acks", acks)
    serve_rest(conn)


def sc_unified(srv, args):
    rounds = int(args["rounds"])  # server tokens before the login ends; -1 never ends
    conn = Connection(srv.accept()[0])
    version_handshake(conn, 2219)
    req = conn.request()
    expect(req["func"] == 108, "expected a unified login")
    expect(conn.u32() == 0, "the first step carries the user id")
    obs("userid", conn.disguised())
    tokens = []
    step = 0
    while True:
        if rounds >= 0 and step == rounds:
            conn.response(req["id"], 0, 108, u32(0) + disguised("NORA2"))
            break
        conn.response(req["id"], 0, 108, u32(1) + data_block(b"T%d" % step))
        step += 1
        try:
            req = conn.request()
        except EOFError:
            obs("eof", 1)
            break
        expect(req["func"] == 108 and conn.u32() == 1, "a token step")
        tokens.append(conn.data().decode())
    obs("client_tokens", ",".join(tokens) or "-")
    obs("steps", step)
    if rounds >= 0:
        serve_rest(conn)


def system_body(lv, sysvals):
    passwd_exp, min_len, time_out, sys_mask = sysvals
    return i32(passwd_exp) + u32(min_len) + lv.date(time_out) + u32(0x7) + u32(0) + u32(sys_mask)


def sc_session(srv, args):
    """A whole session of the request layer: each version request is agreed when it is not newer
    than `level` (a refused one ends its connection), then login (answered with `rc`), server
    support, the system-parameter and counter requests, logoff and disconnect, on as many
    connections as the client opens, until a logoff or disconnect is followed by the close."""
    level = int(args["level"])
    rc = int(args.get("rc", "0"))
    tried, funcs, seen = [], [], {}
    srv.settimeout(float(args.get("idle", "5")))
    while True:
        try:
            conn = Connection(srv.accept()[0])
        except socket.timeout:
            break
        ended = False
        while True:
            try:
                req = conn.request()
            except EOFError:
                break
            f = req["func"]
            funcs.append(f)
            if f == 0:
                v = conn.u32()
                tried.append(v)
                ok = VERSIONS.index(v) >= VERSIONS.index(level)
                conn.response(req["id"], 0 if ok else 16, 0)
                if not ok:
                    conn.sock.close()
                    break
                continue
            p = req["prefix"]
            if p is not None:
                seen["flags"] = "%#x,%#x" % (p["flags1"] & 0x50100000, p["flags2"] & 0x145)
            if f == 3:
                obs("userid", conn.disguised())
                obs("passwd", conn.disguised())
                obs("login_flags", seen.get("flags"))
                srvr_id = bytes(0x40 + k for k in range(64))
                conn.response(req["id"], rc, 3, login_body(conn.levels, rc, srvr_id))
                if rc not in (0, 12):
                    conn.sock.close()
                    break
            elif f == 109:
                obs("support_flags", seen.get("flags"))
                conn.response(req["id"], 0, 109, u32(0x5) if conn.levels.l2208 else b"")
            elif f == 83:
                expect(conn.present(), "a system record")
                vals = (conn.i32(), conn.u32(), conn.date(), conn.u32(), conn.u32(), conn.u32())
                obs("system_update", "%d,%d,%d,%d" % (vals[0], vals[1], vals[2], vals[5]))
                conn.response(req["id"], int(args.get("update_rc", "0")), 83)
            elif f == 84:
                conn.response(req["id"], 0, 84, u32(0) + system_body(conn.levels, (45, 8, 900, 0x3)))
            elif f == 85:
                conn.response(req["id"], 0, 85, i32(7001))
            elif f == 86:
                obs("load_agid", conn.i32())
                conn.response(req["id"], 0, 86, text("42FAA"))
            elif f in (4, 5):
                conn.response(req["id"], 0, f)
                ended = True
            else:
                raise Fail("unexpected request %d" % f)
        conn.sock.close()
        if ended:
            break
    obs("tried", ",".join(str(v) for v in tried) or "-")
    obs("funcs", ",".join(str(f) for f in funcs) or "-")


def sc_admin(srv, args):
    """Administration requests: each request is answered with `rc` (0 by default; GetInfo requests
    with 11) and the new id `id` where an add returns one, every query with the end of its rows.
    Records, for each request, its code and the first unit of its body, until the client closes."""
    rc = int(args.get("rc", "0"))
    new_id = int(args.get("id", "4711"))
    conn = Connection(srv.accept()[0])
    seen = []
    while True:
        try:
            req = conn.request()
        except EOFError:
            break
        f = req["func"]
        if session_request(conn, req):
            continue
        expect(16 <= f <= 52, "unexpected request %d" % f)
        first = conn.i32() if len(conn.ready) >= 4 else 0
        conn.ready = b""    # the rest of the one-record body
        seen.append("%d:%d" % (f, first))
        body = b""
        code = rc
        if code == 0:
            if f in (16, 38, 46, 49):
                body = i32(new_id)
            elif f == 28:
                body = i32(new_id) + text("BQ")
            elif f in (24, 36, 44, 52):
                body = u32(1)
            elif f in (37, 45):
                code, body = 11, u32(1)
        conn.response(req["id"], code, f, body)
    obs("requests", ",".join(seen) or "-")


SCENARIOS = {
    "version": sc_version, "login": sc_login, "docquery": sc_docquery, "cancel_rows": sc_cancel_rows,
    "retrieve": sc_retrieve, "upload": sc_upload, "upload_cancel": sc_upload_cancel, "update13": sc_update13, "silent": sc_silent,
    "wrongfunc": sc_wrongfunc, "bulk": sc_bulk, "unified": sc_unified, "cancel_stream": sc_cancel_stream,
    "unknown_rc": sc_unknown_rc, "session": sc_session, "admin": sc_admin,
}


def sc_users(srv, args):
    """The user, group, owner-row and printer requests, one after another on one connection: each
    is answered with the code and the smallest body of its kind (queries end at once), the user
    add with code 13 and the too-short password result, the id request with 4711 and a printer add
    with printer id 42. Prints the codes seen in order and the flag of the id request."""
    conn = Connection(srv.accept()[0])
    funcs = []
    none = u32(1)  # an absent record
    bodies = {6: none + u32(1), 8: none + u32(0), 9: none, 10: none, 11: text(None), 12: none,
              13: none, 14: text(None), 15: text(None), 75: i32(42), 78: none, 82: none,
              115: i32(-1), 116: i32(4711), 120: none}
    while True:
        try:
            req = conn.request()
        except EOFError:
            break
        f = req["func"]
        if f == 0:
            conn.u32()
            conn.response(req["id"], 0, 0)
            continue
        if f in (4, 5):
            conn.response(req["id"], 0, f)
            break
        funcs.append(f)
        if f == 116:
            obs("get_user_id", conn.u32())
        conn.ready = b""  # the rest of the request's record
        conn.response(req["id"], 13 if f == 6 else 0, f, bodies.get(f, b""))
    conn.sock.close()
    obs("funcs", ",".join(str(f) for f in funcs) or "-")


SCENARIOS["users"] = sc_users


def update_group(conn):
    """An application group of a document update, with its applications: name and field types."""
    expect(conn.present(), "the group")
    g = {"agid": conn.i32(), "name": conn.text()}
    conn.text(), conn.text()                     # desc, agid_name
    conn.u32(), conn.byte(), conn.u32(), conn.byte(), conn.i32(), conn.byte()
    for _ in range(7):
        conn.u32()
    conn.i32()
    fields = []
    for _ in range(conn.u32()):
        name, typ = conn.text(), conn.byte()
        conn.byte()
        if typ == ord("S"):
            conn.byte(), conn.u32(), conn.byte()
        conn.u32()
        for _ in range(2):
            for _ in range(conn.u32()):
                conn.text()
        conn.text(), conn.text(), conn.text()
        fields.append((name, chr(typ)))
    for _ in range(conn.u32()):                  # applications
        conn.i32(), conn.text(), conn.text(), conn.text()
        conn.byte(), conn.byte(), conn.byte(), conn.byte(), conn.u32(), conn.i32()
        conn.text(), conn.text(), conn.text()
        conn.i32(), conn.text()
    conn.i32(), conn.u32(), conn.u32(), conn.u32(), conn.text()
    g["fields"] = fields
    return g


def update_doc(conn, group):
    """A document of a document update, its values read by the group's field types."""
    expect(conn.present(), "the document")
    if conn.levels.l2114:
        conn.byte()
    table = conn.text()
    handle = conn.doc_handle() if conn.present() else None
    values = []
    if conn.present():
        for _, typ in group["fields"]:
            if typ == "B":
                values.append(struct.unpack(">q", conn.take(8))[0])
            elif typ == "D":
                values.append(struct.unpack(">d", conn.take(8))[0])
            elif typ in "IN":
                values.append(conn.i32())
            else:
                values.append(conn.text())
    return table, handle, values


def sc_docupdate(srv, args):
    """Document updates (request 56) answered with `rc` (0 by default): each is decoded whole, group,
    old and new document, and the changed values are printed as name=old>new."""
    rc = int(args.get("rc", "0"))
    conn = Connection(srv.accept()[0])
    seen = []
    while True:
        try:
            req = conn.request()
        except EOFError:
            break
        f = req["func"]
        if session_request(conn, req):
            continue
        expect(f == 56, "unexpected request %d" % f)
        g = update_group(conn)
        old = update_doc(conn, g)
        new = update_doc(conn, g)
        expect(old[0] == new[0] and old[1] == new[1], "the update changed the document's place")
        changed = ["%s=%s>%s" % (name, a, b) for (name, _), a, b in zip(g["fields"], old[2], new[2]) if a != b]
        seen.append("%d:%s" % (g["agid"], ";".join(changed) or "-"))
        conn.response(req["id"], rc, f)
    obs("updates", "|".join(seen) or "-")


SCENARIOS["docupdate"] = sc_docupdate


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
