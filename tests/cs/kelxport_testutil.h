// Test helpers of the transport: a connection held in memory behind the communication module's
// funcs table, a record layer stream over it, and the record framing read back from what was sent.
#ifndef KEL_TESTS_CS_KELXPORT_TESTUTIL_H
#define KEL_TESTS_CS_KELXPORT_TESTUTIL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kelxport.h"

namespace kelxporttest {

using Bytes = std::vector<unsigned char>;

// A connection held in memory: what the layer sends is appended to `sent`; what it receives comes
// from `inbox`. A nonzero cut makes the transfer that would cross that many bytes come up short.
struct MemConn {
    Bytes sent;
    Bytes inbox;
    size_t rpos = 0;
    size_t recv_cut = 0;  // receive: stop after this many bytes in total (0: no cut)
    size_t send_cut = 0;  // send: stop after this many bytes in total (0: no cut)
};

inline int MemRecv(void* com, void* buf, int len) {
    auto* c = static_cast<MemConn*>(com);
    size_t avail = c->inbox.size() - c->rpos;
    if (c->recv_cut != 0) avail = std::min(avail, c->recv_cut > c->rpos ? c->recv_cut - c->rpos : 0);
    const size_t n = std::min(avail, static_cast<size_t>(len));
    if (n > 0) std::memcpy(buf, c->inbox.data() + c->rpos, n);
    c->rpos += n;
    return static_cast<int>(n);
}

inline int MemSend(void* com, const void* buf, int len) {
    auto* c = static_cast<MemConn*>(com);
    size_t n = static_cast<size_t>(len);
    if (c->send_cut != 0) n = std::min(n, c->send_cut > c->sent.size() ? c->send_cut - c->sent.size() : 0);
    const auto* p = static_cast<const unsigned char*>(buf);
    c->sent.insert(c->sent.end(), p, p + n);
    return static_cast<int>(n);
}

// A record layer stream over a MemConn; cp 0 makes a stream without converters.
struct Stream {
    MemConn conn;
    ZabXDR* xdrs = nullptr;
    ZabIconvCP cp;
    explicit Stream(ZabIconvStartupHandle startup = nullptr, ZabIconvCP host_cp = 0) : cp(host_cp) {
        xdrs = ZabXPORTP_XDRAllocate();
        EXPECT_NE(xdrs, nullptr);
        EXPECT_EQ(ZabXPORTP_XDRCreate(xdrs, startup, cp, 13488), 1);
        ZabXportXDR* st = ZabXPORTP_XDRState(xdrs);
        st->funcs.recv = MemRecv;
        st->funcs.send = MemSend;
        st->com_pri = &conn;
    }
    ~Stream() {
        ZabXPORTP_XDRDestroy(xdrs, cp);
        ZabXPORTP_XDRFree(xdrs);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ZabXportXDR* st() { return ZabXPORTP_XDRState(xdrs); }

    // Writes one message of transaction id.
    bool Write(uint32_t id, const Bytes& msg, size_t piece = 4) {
        ZabXPORTP_XDRNewRecord(xdrs, id);
        for (size_t off = 0; off < msg.size(); off += piece) {
            const size_t n = std::min(piece, msg.size() - off);
            if (!ZabXPORTP_XDRPutBytes(xdrs, msg.data() + off, static_cast<uint32_t>(n))) return false;
        }
        return ZabXPORTP_XDREndRecord(xdrs) == 1;
    }
    // Reads n bytes of transaction id, in pieces.
    bool Read(uint32_t id, size_t n, Bytes& out, size_t piece = 4) {
        st()->out_id = id;
        out.assign(n, 0);
        for (size_t off = 0; off < n; off += piece) {
            const size_t k = std::min(piece, n - off);
            if (!ZabXPORTP_XDRGetBytes(xdrs, out.data() + off, static_cast<uint32_t>(k))) return false;
        }
        return true;
    }
    // Everything received was read: no record left in the inbox, no byte left in the last one.
    bool AllRead() { return conn.rpos == conn.inbox.size() && st()->in_index == st()->in_size; }
};

inline uint32_t Be32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline void PutBe32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(v >> s));
}
inline void Append(Bytes& to, const Bytes& from) {
    to.insert(to.end(), from.begin(), from.end());
}

struct Record {
    bool compressed;
    uint32_t length;
    uint32_t id;
    uint32_t type;
    uint32_t flags;
    Bytes payload;
};

// Splits what was sent into records, checking each header's length against what is there.
inline std::vector<Record> Parse(const Bytes& wire) {
    std::vector<Record> recs;
    size_t pos = 0;
    while (pos < wire.size()) {
        EXPECT_GE(wire.size() - pos, 8u);
        if (wire.size() - pos < 8) break;
        Record r{};
        const uint32_t first = Be32(&wire[pos]);
        r.length = Be32(&wire[pos + 4]);
        r.compressed = first == 0xFFFFFFFFu;
        const size_t hdr = r.compressed ? 20 : 8;
        EXPECT_GE(r.length, hdr);
        EXPECT_LE(pos + r.length, wire.size());
        if (r.length < hdr || pos + r.length > wire.size()) break;
        if (r.compressed) {
            r.id = Be32(&wire[pos + 8]);
            r.type = Be32(&wire[pos + 12]);
            r.flags = Be32(&wire[pos + 16]);
        } else {
            r.id = first;
            r.type = 'N';
        }
        r.payload.assign(wire.begin() + static_cast<long>(pos + hdr),
                         wire.begin() + static_cast<long>(pos + r.length));
        recs.push_back(r);
        pos += r.length;
    }
    return recs;
}

// The stream bytes of plain records (their payloads joined).
inline Bytes Payloads(const Bytes& wire) {
    Bytes out;
    for (const Record& r : Parse(wire)) {
        EXPECT_FALSE(r.compressed);
        Append(out, r.payload);
    }
    return out;
}

inline Bytes PlainRecord(uint32_t id, const Bytes& payload) {
    Bytes b;
    PutBe32(b, id);
    PutBe32(b, static_cast<uint32_t>(payload.size() + 8));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// A message as a peer would frame it without compression: plain records of at most 8192 bytes.
inline Bytes PlainMessage(uint32_t id, const Bytes& msg) {
    Bytes wire;
    for (size_t off = 0; off < msg.size() || off == 0; off += 8184) {
        const size_t n = std::min<size_t>(8184, msg.size() - off);
        Append(wire, PlainRecord(id, Bytes(msg.begin() + static_cast<long>(off),
                                           msg.begin() + static_cast<long>(off + n))));
        if (msg.empty()) break;
    }
    return wire;
}

inline Bytes CompRecord(uint32_t id, uint32_t flags, const Bytes& payload, uint32_t type = 'O') {
    Bytes b;
    PutBe32(b, 0xFFFFFFFFu);
    PutBe32(b, static_cast<uint32_t>(payload.size() + 20));
    PutBe32(b, id);
    PutBe32(b, type);
    PutBe32(b, flags);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

}  // namespace kelxporttest

#endif  // KEL_TESTS_CS_KELXPORT_TESTUTIL_H
