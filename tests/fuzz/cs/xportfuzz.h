// The record layer as the transport's fuzz targets drive it: a connection held in memory behind the
// communication module's funcs table, a record layer stream over it, the framing a peer without
// compression gives a message, and the stream bytes of the plain records the layer sent.
#ifndef KELFUZZ_CS_XPORTFUZZ_H
#define KELFUZZ_CS_XPORTFUZZ_H

#include <stdint.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "cs/xdrfuzz.h"
#include "kelfuzz.h"
#include "kelxport.h"

namespace xportfuzz {

using xdrfuzz::Bytes;

// What the peer sends is `inbox`; what the layer sends is appended to `sent` (at most 64 MB). A
// nonzero budget lets the receives of the next calls deliver only that many bytes in all, as a
// transfer cut short would, until the budget is set again.
struct MemConn {
    Bytes inbox;
    size_t rpos = 0;
    Bytes sent;
    size_t budget = 0;  // 0: no limit
    size_t used = 0;

    void Budget(size_t n) {
        budget = n;
        used = 0;
    }
};

inline int MemRecv(void* com, void* buf, int len) {
    auto* c = static_cast<MemConn*>(com);
    KELFUZZ_CHECK(len > 0 && len <= ZABXPORT_REC_COMP_MAX, "a receive of %d bytes", len);
    size_t n = std::min(c->inbox.size() - c->rpos, static_cast<size_t>(len));
    if (c->budget != 0) n = std::min(n, c->budget - c->used);
    if (n > 0) std::memcpy(buf, c->inbox.data() + c->rpos, n);
    c->rpos += n;
    c->used += n;
    return static_cast<int>(n);
}

inline int MemSend(void* com, const void* buf, int len) {
    auto* c = static_cast<MemConn*>(com);
    KELFUZZ_CHECK(len > 0 && len <= ZABXPORT_REC_COMP_MAX, "a send of %d bytes", len);
    if (c->sent.size() + static_cast<size_t>(len) > (size_t{64} << 20)) return 0;
    const auto* p = static_cast<const uint8_t*>(buf);
    c->sent.insert(c->sent.end(), p, p + len);
    return len;
}

// A record layer stream over a MemConn, with the converters of host page choice (xdrfuzz), which
// stay open for the run.
class Stream {
  public:
    explicit Stream(unsigned page_choice) {
        xdrs_ = ZabXPORTP_XDRAllocate();
        KELFUZZ_CHECK(xdrs_ != nullptr, "no stream");
        KELFUZZ_CHECK(ZabXPORTP_XDRCreate(xdrs_, nullptr, 0, 0) == 1, "no record layer");
        xdrs_->pri = xdrfuzz::Converters(page_choice);
        st()->funcs.recv = MemRecv;
        st()->funcs.send = MemSend;
        st()->com_pri = &conn;
    }
    ~Stream() {
        xdrs_->pri = ZabXDRPri{};  // the converters are the run's
        ZabXPORTP_XDRFree(xdrs_);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    ZabXDR* x() { return xdrs_; }
    ZabXportXDR* st() { return ZabXPORTP_XDRState(xdrs_); }
    // The peer's level bits, in the stream and in the record layer.
    void Levels(uint32_t bits) {
        xdrs_->resv3 = bits;
        st()->mod_2114 = (bits & ZABXDR_VERSION_2114) != 0;
        st()->mod_2208 = (bits & ZABXDR_VERSION_2208) != 0;
        st()->mod_2209 = (bits & ZABXDR_VERSION_2209) != 0;
        st()->mod_2210 = (bits & ZABXDR_VERSION_2210) != 0;
        st()->mod_2219 = (bits & ZABXDR_VERSION_2219) != 0;
    }
    // Everything received was used: no byte left in the connection or in the current record.
    bool AllRead() { return conn.rpos == conn.inbox.size() && st()->in_index == st()->in_size; }

    // The state stays within its buffers after any call.
    void CheckState() {
        const ZabXportXDR* s = st();
        KELFUZZ_CHECK(s->in_comp_max == ZABXPORT_REC_MAX, "record buffer of %d bytes", s->in_comp_max);
        KELFUZZ_CHECK(s->in_comp_bytes >= 0 && s->in_comp_bytes <= s->in_comp_max, "%d bytes of a record",
                      s->in_comp_bytes);
        KELFUZZ_CHECK(s->in_index >= 0 && s->in_index <= s->in_size, "read position %d of %d", s->in_index,
                      s->in_size);
        const int room = s->in_is_compressed ? s->in_buf_max : s->in_comp_max;
        KELFUZZ_CHECK(s->in_size <= room, "%d bytes ready in a buffer of %d", s->in_size, room);
        KELFUZZ_CHECK(s->in_buf_max == ZABXPORT_REC_MAX, "expansion buffer of %d bytes", s->in_buf_max);
    }

    MemConn conn;

  private:
    ZabXDR* xdrs_ = nullptr;
};

inline void PutBe32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

// A message as a peer frames it without compression: plain records of at most 8192 bytes (one
// empty record for an empty message).
inline Bytes PlainMessage(uint32_t id, const Bytes& msg) {
    constexpr size_t kPayload = ZABXPORT_REC_MAX - ZABXPORT_REC_PLAIN_HDR;
    Bytes wire;
    size_t off = 0;
    do {
        const size_t n = std::min(kPayload, msg.size() - off);
        PutBe32(wire, id);
        PutBe32(wire, static_cast<uint32_t>(n + ZABXPORT_REC_PLAIN_HDR));
        wire.insert(wire.end(), msg.begin() + static_cast<long>(off),
                    msg.begin() + static_cast<long>(off + n));
        off += n;
    } while (off < msg.size());
    return wire;
}

inline uint32_t Be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The stream bytes of what the layer sent as plain records; false when it is not a run of well
// framed plain records.
inline bool Payloads(const Bytes& wire, Bytes* out) {
    out->clear();
    size_t pos = 0;
    while (pos < wire.size()) {
        if (wire.size() - pos < ZABXPORT_REC_PLAIN_HDR) return false;
        const uint32_t first = Be32(&wire[pos]);
        const uint32_t length = Be32(&wire[pos + 4]);
        if (first == ZABXPORT_REC_COMP_MARK || length < ZABXPORT_REC_PLAIN_HDR || length > ZABXPORT_REC_MAX ||
            length > wire.size() - pos) {
            return false;
        }
        out->insert(out->end(), wire.begin() + static_cast<long>(pos + ZABXPORT_REC_PLAIN_HDR),
                    wire.begin() + static_cast<long>(pos + length));
        pos += length;
    }
    return true;
}

}  // namespace xportfuzz

#endif  // KELFUZZ_CS_XPORTFUZZ_H
