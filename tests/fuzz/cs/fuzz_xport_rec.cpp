// The record reader of a connection, plain and compressed, and the expansion of streamed document
// data. Script mode: arbitrary bytes arrive as what the peer sends, and a script of reads
// (GetBytes, whole or unit by unit), skips (SkipRecord) and changes of the transaction id, each with
// an optional cut of the transfer, runs over them. Every call must return 1 or fail cleanly, stay
// within the layer's buffers, never ask the module for more than a record, and fail from then on
// once a malformed record broke the connection. Round-trip mode: the rest of the input goes as a
// message through the layer's own writer (compressed when allowed) and is read back whole, in
// pieces, then again after one byte of what was sent is changed. Document-data mode: the rest of
// the input is a document's data of a compression type, handed to ZabXPORTP_DecompressData in
// pieces; what comes out is what went in for the types that pass data through, and what zlib itself
// expands for zlib data that zlib finds complete.
//
// Input: a mode byte.
// Mode bits 0 and 1 clear (script): a count byte (at most 16 steps), four bytes per step (kind,
// size high, size low, cut: 0 none, else the transfer delivers cut * 16 bytes), then the peer's
// bytes. Kinds (modulo 5): 0 GetBytes of size bytes at once, 1 the same in units of 4, 2
// SkipRecord, 3 the transaction id becomes size, 4 a new layer state (ZabXPORTP_XDRCreate).
// Mode bit 0 set (round trip): bit 1 allows compression; a piece byte (how many bytes each put and
// get hands over, 0 for 4), two bytes of the position of the changed byte and its xor value, then
// the message.
// Mode bit 0 clear, bit 1 set (document data): the type (below 0x40 one of D N O L 3 4 5 Z, else the
// byte itself), two bytes of the output buffer size (0 for the default), the input piece size (0
// for all at once), a byte whose bit 0 makes the data function keep every buffer, then the data.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cs/xportfuzz.h"
#include "kelfuzz.h"
#include "kelxport.h"

namespace {

using xdrfuzz::Bytes;
using xportfuzz::Stream;

constexpr uint32_t kId = 7;

void Script(xdrfuzz::Input& in) {
    struct Step {
        unsigned kind, size, cut;
    };
    std::vector<Step> steps(in.Byte() % 17);
    for (Step& s : steps) {
        s.kind = in.Byte() % 5;
        s.size = in.Short();
        s.cut = in.Byte();
    }
    Stream s(0);
    s.conn.inbox = in.Rest();
    s.st()->out_id = 1;
    Bytes buf;
    for (const Step& step : steps) {
        s.conn.Budget(size_t{step.cut} * 16);
        const bool broken = s.st()->in_broken != 0;
        int rc = 1;
        switch (step.kind) {
            case 0:
                buf.assign(step.size, 0);
                rc = ZabXPORTP_XDRGetBytes(s.x(), buf.data(), step.size);
                break;
            case 1:
                buf.assign(4, 0);
                for (unsigned got = 0; got < step.size && rc == 1; got += 4) {
                    rc = ZabXPORTP_XDRGetBytes(s.x(), buf.data(), 4);
                }
                break;
            case 2:
                rc = ZabXPORTP_XDRSkipRecord(s.x());
                break;
            case 3:
                s.st()->out_id = step.size;
                break;
            case 4:
                KELFUZZ_CHECK(ZabXPORTP_XDRCreate(s.x(), nullptr, 0, 0) == 1, "no new state");
                s.x()->pri = xdrfuzz::Converters(0);
                break;
        }
        KELFUZZ_CHECK(rc == 0 || rc == 1, "result %d", rc);
        if (broken && step.kind <= 1 && step.size != 0) {
            KELFUZZ_CHECK(rc == 0, "a broken connection read on (step kind %u)", step.kind);
        }
        s.CheckState();
    }
}

// Writes msg through the layer in pieces; the bytes it sent.
Bytes Send(const Bytes& msg, bool compress, size_t piece) {
    Stream w(0);
    ZabXPORTP_XDRCompression(w.x(), compress ? 1 : 0);
    ZabXPORTP_XDRNewRecord(w.x(), kId);
    for (size_t off = 0; off < msg.size(); off += piece) {
        const size_t n = std::min(piece, msg.size() - off);
        KELFUZZ_CHECK(ZabXPORTP_XDRPutBytes(w.x(), msg.data() + off, static_cast<uint32_t>(n)) == 1,
                      "put failed");
    }
    KELFUZZ_CHECK(ZabXPORTP_XDREndRecord(w.x()) == 1, "end of message failed");
    return w.conn.sent;
}

// Reads n bytes of transaction kId from wire in pieces: 1 when all arrived (into *out).
int Receive(const Bytes& wire, size_t n, size_t piece, Bytes* out, bool* all_read) {
    Stream r(0);
    r.conn.inbox = wire;
    r.st()->out_id = kId;
    out->assign(n, 0);
    for (size_t off = 0; off < n; off += piece) {
        const size_t k = std::min(piece, n - off);
        const int rc = ZabXPORTP_XDRGetBytes(r.x(), out->data() + off, static_cast<uint32_t>(k));
        r.CheckState();
        if (rc != 1) return 0;
    }
    *all_read = r.AllRead();
    // Past the end of the message there is nothing more to read.
    uint8_t extra[4];
    KELFUZZ_CHECK(!*all_read || ZabXPORTP_XDRGetBytes(r.x(), extra, sizeof extra) == 0,
                  "a read past the end");
    r.CheckState();
    return 1;
}

void RoundTrip(xdrfuzz::Input& in, bool compress) {
    size_t piece = in.Byte();
    if (piece == 0) piece = 4;
    const size_t at = in.Short();
    const unsigned flip = in.Byte();
    const Bytes msg = in.Rest();
    const Bytes wire = Send(msg, compress, piece);

    Bytes got;
    bool all_read = false;
    KELFUZZ_CHECK(Receive(wire, msg.size(), piece, &got, &all_read) == 1, "the message did not arrive");
    KELFUZZ_CHECK(got == msg, "the message arrived changed");
    // A plain message ends with its last byte, unless it filled its last record exactly (or was
    // empty): then the end of the message is an empty record that nobody reads. A compressed one may
    // still hold its stream's end.
    constexpr size_t kPayload = ZABXPORT_REC_MAX - ZABXPORT_REC_PLAIN_HDR;
    KELFUZZ_CHECK(all_read || compress || msg.size() % kPayload == 0, "bytes were left after the message");

    if (flip != 0 && !wire.empty()) {
        Bytes bad = wire;
        bad[at % bad.size()] ^= static_cast<uint8_t>(flip);
        Receive(bad, msg.size(), piece, &got, &all_read);
    }
}

// The data function: collects what it is handed; when keep is set it takes every buffer over.
struct Sink {
    Bytes data;
    bool keep = false;
    std::vector<char*> kept;
};

int SinkFunc(void* pri, char* buf, uint32_t len) {
    auto* s = static_cast<Sink*>(pri);
    KELFUZZ_CHECK(buf != nullptr && len > 0, "an empty piece was handed over");
    s->data.insert(s->data.end(), buf, buf + len);
    if (!s->keep) return 1;
    s->kept.push_back(buf);
    return 0;
}

// zlib as the peer: the expansion of z when zlib finds one complete stream that uses all of z.
bool ZlibExpands(const Bytes& z, Bytes* out) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return false;
    zs.next_in = const_cast<Bytef*>(z.data());
    zs.avail_in = static_cast<uInt>(z.size());
    unsigned char buf[16384];
    int rc = Z_OK;
    while (rc == Z_OK && out->size() < (size_t{16} << 20)) {
        zs.next_out = buf;
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out->insert(out->end(), buf, buf + (sizeof buf - zs.avail_out));
        if (rc == Z_BUF_ERROR) break;
    }
    const bool complete = rc == Z_STREAM_END && zs.avail_in == 0;
    inflateEnd(&zs);
    return complete;
}

void DocumentData(xdrfuzz::Input& in) {
    static constexpr char kTypes[] = "DNOL345Z";
    const unsigned t = in.Byte();
    const auto type = static_cast<ZabCompressType>(t < 0x40 ? kTypes[t % 8] : t);
    const uint32_t buf_size = in.Short();
    size_t piece = in.Byte();
    Sink sink;
    sink.keep = (in.Byte() & 1) != 0;
    const Bytes data = in.Rest();
    if (piece == 0) piece = data.size() + 1;

    ZabCompressHandle hndl = nullptr;
    char* out = nullptr;
    uint32_t out_size = 0;
    ZabCS rc = ZABCS_OKAY;
    bool first = true;
    for (size_t off = 0; off < data.size() && rc == ZABCS_OKAY; off += piece) {
        const size_t n = std::min(piece, data.size() - off);
        char* buf = static_cast<char*>(std::malloc(n));
        KELFUZZ_CHECK(buf != nullptr, "no piece");
        std::memcpy(buf, data.data() + off, n);
        char* in_buf = buf;
        int free_in = -1;
        rc = ZabXPORTP_DecompressData(type, buf, static_cast<uint32_t>(n), &out_size, &sink, SinkFunc,
                                      first ? 1 : 0, &hndl, &in_buf, &out, buf_size, &free_in);
        first = false;
        KELFUZZ_CHECK(free_in == 0 || free_in == 1, "free_in %d", free_in);
        KELFUZZ_CHECK(free_in == 1 || (in_buf == nullptr && sink.keep), "a piece kept without the function");
        if (free_in == 1) std::free(buf);
    }
    if (rc == ZABCS_OKAY && !first) {
        char* none = nullptr;
        int free_in = -1;
        rc = ZabXPORTP_DecompressData(type, nullptr, 0, &out_size, &sink, SinkFunc, 0, &hndl, &none, &out,
                                      buf_size, &free_in);
    }
    ZabCOMP_CompressTerm(hndl);
    for (char* b : sink.kept) {
        KELFUZZ_CHECK(b != out, "a kept buffer is still the output buffer");
        std::free(b);
    }
    std::free(out);

    if (type == ZAB_COMP_TYPE_NONE || type == ZAB_COMP_TYPE_DISABLED) {
        KELFUZZ_CHECK(rc == ZABCS_OKAY && sink.data == data, "data passed through changed");
    }
    Bytes want;
    if (type == ZAB_COMP_TYPE_ZLIB && !data.empty() && ZlibExpands(data, &want)) {
        KELFUZZ_CHECK(rc == ZABCS_OKAY, "zlib data that zlib expands failed with %d", rc);
        KELFUZZ_CHECK(sink.data == want, "zlib data expanded to %zu bytes, zlib makes %zu", sink.data.size(),
                      want.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    xdrfuzz::Input in(data, size);
    const unsigned mode = in.Byte();
    if ((mode & 1) != 0) {
        RoundTrip(in, (mode & 2) != 0);
    } else if ((mode & 2) != 0) {
        DocumentData(in);
    } else {
        Script(in);
    }
    return 0;
}
