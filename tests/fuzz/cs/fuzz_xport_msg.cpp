// Response decoding for every request code at every protocol level, as the client engine reads a
// response from the record layer (after SkipRecord), and request decoding as the server side reads
// one: what decoded encodes, decodes whole again and encodes to the same bytes, and the release
// (ZabXDR_Free, twice) leaves nothing behind. Document rows of a query are typed by the caller's
// group, and may be decoded into the caller's one-block document; the handle parts of the bulk
// requests may name the server's current group.
//
// Input: 5 header bytes, the group, then the message.
//   [0] the response code (modulo 124, so the two codes above the last one are tried too); [1] the
//   level bits (low 5 bits, any combination); [2] the host code page (xdrfuzz::kHostPages);
//   [3] options: bit 0 a request instead of a response (the whole message comes from the input),
//   bit 1 the caller's one-block document for document rows, or the current group for the handle
//   parts of bulk requests, bit 2 the peer compresses the message; [4] the response's rc unit;
//   then the group (xdrfuzz::SpecGroup, at most 8 fields) and the rest of the message: for a
//   response what follows its rc and code units.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "cs/xdrfuzz.h"
#include "cs/xportfuzz.h"
#include "kelcsdoc.h"
#include "kelfuzz.h"
#include "kelxdrcs.h"
#include "kelxport.h"

namespace {

using xdrfuzz::Bytes;
using xportfuzz::Stream;

constexpr uint32_t kId = 11;

struct Options {
    unsigned page;
    uint32_t levels;
    bool prime;
    bool compress;
    ZabApplGroup* grp;
};

bool IsDocQuery(ZabXPortFunc f) {
    return f == XPORT_DOC_QUERY || f == XPORT_DOC_QUERY1 || f == XPORT_DOC_QUERY2;
}
bool IsBulk(ZabXPortFunc f) {
    return f == XPORT_DOC_BULK_PROCESS || f == XPORT_DOC_BULK_PROCESS1 || f == XPORT_DOC_BULK_PRINT ||
           f == XPORT_DOC_BULK_SEARCH;
}

// The wire bytes of msg as the peer sends it: plain records, or the layer's own compressed ones.
Bytes Frame(const Bytes& msg, bool compress) {
    if (!compress) return xportfuzz::PlainMessage(kId, msg);
    Stream w(0);
    ZabXPORTP_XDRCompression(w.x(), 1);
    ZabXPORTP_XDRNewRecord(w.x(), kId);
    KELFUZZ_CHECK(ZabXPORTP_XDRPutBytes(w.x(), msg.data(), static_cast<uint32_t>(msg.size())) == 1 &&
                      ZabXPORTP_XDREndRecord(w.x()) == 1,
                  "the peer could not send");
    return w.conn.sent;
}

// Decodes message msg with proc into *m: 1 when it decoded and every byte was used, 0 when it
// failed (*m then holds what was decoded up to the failure).
template <class M>
int Decode(int (*proc)(ZabXDR*, M*), const Bytes& msg, const Options& o, M* m, bool* all_used) {
    Stream r(o.page);
    r.Levels(o.levels);
    r.conn.inbox = Frame(msg, o.compress);
    r.st()->out_id = kId;
    KELFUZZ_CHECK(ZabXPORTP_XDRSkipRecord(r.x()) == 1, "the first record did not load");
    r.x()->x_op = ZABXDR_OP_DECODE;
    const int ok = proc(r.x(), m);
    r.x()->x_op = ZABXDR_OP_FREE;
    r.CheckState();
    *all_used = !o.compress && r.AllRead();
    return ok;
}

// The stream bytes of *m encoded at the levels of o; false when encoding failed, and then
// *unsendable tells whether it stopped at a text the host page cannot send (xdrfuzz::Unsendable).
template <class M>
bool Encode(int (*proc)(ZabXDR*, M*), const Options& o, M* m, Bytes* out, bool* unsendable = nullptr) {
    Stream w(o.page);
    w.Levels(o.levels);
    ZabXPORTP_XDRNewRecord(w.x(), kId);
    w.x()->x_op = ZABXDR_OP_ENCODE;
    const int ok = proc(w.x(), m);
    w.x()->x_op = ZABXDR_OP_FREE;
    if (unsendable != nullptr) *unsendable = !ok && xdrfuzz::Unsendable(w.x());
    if (!ok) return false;
    KELFUZZ_CHECK(ZabXPORTP_XDREndRecord(w.x()) == 1, "the end of the message was not sent");
    KELFUZZ_CHECK(xportfuzz::Payloads(w.conn.sent, out), "the layer sent bad records");
    return true;
}

// The round trip of a decoded message: it encodes (unless it stopped at a text the host page cannot
// send), that encoding decodes whole into *again (primed as the first record was) and encodes to the
// same bytes.
template <class M>
void Stable(int (*proc)(ZabXDR*, M*), const Options& o, M* decoded, M* again) {
    Bytes e1;
    bool unsendable = false;
    if (!Encode(proc, o, decoded, &e1, &unsendable)) {
        KELFUZZ_CHECK(unsendable, "a decoded message does not encode");
        return;
    }
    bool all_used = false;
    KELFUZZ_CHECK(Decode(proc, e1, o, again, &all_used) == 1, "its encoding does not decode");
    KELFUZZ_CHECK(all_used || o.compress, "its encoding was not used up");
    Bytes e2;
    KELFUZZ_CHECK(Encode(proc, o, again, &e2), "the second message does not encode");
    KELFUZZ_CHECK(e1 == e2, "the second encoding differs (%zu and %zu bytes)", e1.size(), e2.size());
}

// ---- Responses ----

// A response record primed as the engine does before the body: the request's group for document
// rows and, when asked, the caller's one-block document.
struct Response {
    ZabXPortResponse resp{};
    ZabApplGroup* grp = nullptr;
    ZabDoc* block = nullptr;

    Response(ZabXPortFunc f, const Options& o) {
        ZabXPORTP_InitResponse(&resp);
        if (!IsDocQuery(f)) return;
        resp.parms.doc_query.appl_grp = grp = o.grp;
        if (o.prime && ZabCS_DocAllocate(grp, &block, 8, ZAB_DOC_ALLOC_METHOD_CREATE) == ZABCS_OKAY) {
            resp.parms.doc_query.doc = block;
        }
    }
    ~Response() {
        if (block != nullptr && resp.parms.doc_query.doc == block) resp.parms.doc_query.doc = nullptr;
        const bool no_form = resp.func == XPORT_INSTALL || resp.func == XPORT_INSTALL1;
        KELFUZZ_CHECK(ZabXDR_Free(ZabXDR_Adapt<ZabXPORTP_XDRResponse>, &resp) == 1 || no_form,
                      "the release of response %d failed", resp.func);
        KELFUZZ_CHECK(ZabXDR_Free(ZabXDR_Adapt<ZabXPORTP_XDRResponse>, &resp) == 1 || no_form,
                      "a second release of response %d failed", resp.func);
        if (block != nullptr) KELFUZZ_CHECK(ZabCS_DocFree(grp, block) == ZABCS_OKAY, "block not released");
    }
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;
};

void Responses(ZabXPortFunc f, unsigned rc, const Bytes& rest, const Options& o) {
    Bytes msg;
    xportfuzz::PutBe32(msg, rc);
    xportfuzz::PutBe32(msg, f);
    msg.insert(msg.end(), rest.begin(), rest.end());

    Response first(f, o);
    bool all_used = false;
    if (!Decode(ZabXPORTP_XDRResponse, msg, o, &first.resp, &all_used)) return;
    KELFUZZ_CHECK(first.resp.func == f, "code %d decoded as %d", f, first.resp.func);
    if (xdrfuzz::HostPage(o.page) == 0) return;  // no round trip without converters
    Response second(f, o);
    Stable(ZabXPORTP_XDRResponse, o, &first.resp, &second.resp);
}

// ---- Requests ----

// A request record, primed for the handle parts of a bulk request with the server's current group.
struct Request {
    ZabXPortRequest req{};
    ZabApplGroup* current = nullptr;

    Request(bool bulk, const Options& o) {
        if (bulk && o.prime) req.parms.doc_bulk_process.appl_grp = current = o.grp;
    }
    ~Request() {
        // The current group stays the server's unless the request brought a group of its own.
        if (current != nullptr && req.parms.doc_bulk_process.new_ag == 0) {
            KELFUZZ_CHECK(req.parms.doc_bulk_process.appl_grp == current, "the current group was replaced");
        }
        const bool no_form = req.func == XPORT_INSTALL || req.func == XPORT_INSTALL1;
        KELFUZZ_CHECK(ZabXDR_Free(ZabXDR_Adapt<ZabXPORTP_XDRRequest>, &req) == 1 || no_form,
                      "the release of request %d failed", req.func);
        KELFUZZ_CHECK(ZabXDR_Free(ZabXDR_Adapt<ZabXPORTP_XDRRequest>, &req) == 1 || no_form,
                      "a second release of request %d failed", req.func);
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
};

void Requests(const Bytes& msg, const Options& o) {
    bool all_used = false;
    auto first = std::make_unique<Request>(false, o);
    int ok = Decode(ZabXPORTP_XDRRequest, msg, o, &first->req, &all_used);
    // The server names its current group before it knows the code; try that for bulk requests.
    const bool bulk = IsBulk(first->req.func);
    if (bulk && o.prime) {
        first = std::make_unique<Request>(true, o);
        ok = Decode(ZabXPORTP_XDRRequest, msg, o, &first->req, &all_used);
    }
    if (!ok || xdrfuzz::HostPage(o.page) == 0) return;  // no round trip without converters
    Request second(bulk, o);
    Stable(ZabXPORTP_XDRRequest, o, &first->req, &second.req);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    xdrfuzz::Input in(data, size);
    const auto f = static_cast<ZabXPortFunc>(in.Byte() % (XPORT_FUNC_MAX + 3));
    Options o{};
    o.levels = in.Byte() & 0x1F;
    o.page = in.Byte();
    const unsigned opts = in.Byte();
    const unsigned rc = in.Byte();
    o.prime = (opts & 2) != 0;
    o.compress = (opts & 4) != 0;
    xdrfuzz::SpecGroup group(in, 8);
    o.grp = group.get();
    if (opts & 1) {
        Requests(in.Rest(), o);
    } else {
        Responses(f, rc, in.Rest(), o);
    }
    return 0;
}
