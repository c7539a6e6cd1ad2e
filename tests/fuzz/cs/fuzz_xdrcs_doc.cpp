// XDR decoding of every document record at every protocol level, typed by an application group the
// input describes (or, in one mode, decodes from the wire before the documents, as the request
// bodies send it): the round trip of what decoded and free mode, twice, at level 0; one-block
// documents decoded in place, reused for a second row, duplicated and minimized; the release
// functions of documents, lists and arrays; data blocks into new and into the caller's buffers.
//
// Input: 4 header bytes, the group, then the wire bytes.
//   [0] the record (index into kRecords, modulo its size); [1] the level bits (low 5 bits, any
//   combination); [2] the host code page (xdrfuzz::kHostPages); [3] the extra bytes of one-block
//   documents, or the size of the caller's buffer of a data block; then the group as
//   xdrfuzz::SpecGroup reads it (at most 16 fields).
#include <cstdint>
#include <cstdlib>

#include "cs/xdrfuzz.h"
#include "kelcsdoc.h"
#include "kelfuzz.h"
#include "kelxdrcs.h"

namespace {

using xdrfuzz::Bytes;
using xdrfuzz::MemXDR;

struct Ctx {
    MemXDR& s;
    const Bytes& wire;
    ZabApplGroup* grp;
    unsigned extra;
};

template <class R>
R* Fresh() {
    return static_cast<R*>(std::calloc(1, sizeof(R)));
}

template <class R, auto Proc>
void Plain(Ctx& c) {
    xdrfuzz::RoundTrip<R>(c.s, c.wire, Proc, c.grp, Fresh<R>, [](R* r) { std::free(r); });
}

// A heap document, list or array released by its release function instead of free mode.
template <class R, auto Proc, auto Release>
void Released(Ctx& c) {
    R* rec = Fresh<R>();
    c.s.StartDecode(c.wire.data(), c.wire.size());
    Proc(c.s.x(), rec);
    KELFUZZ_CHECK(Release(c.grp, rec) == 1, "the release failed");
}

// One-block documents: the decoder fills the caller's create block in place; the next row reuses it.
void Block(Ctx& c) {
    ZabDoc* block = nullptr;
    if (ZabCS_DocAllocate(c.grp, &block, c.extra, ZAB_DOC_ALLOC_METHOD_CREATE) != ZABCS_OKAY) {
        KELFUZZ_CHECK(block == nullptr, "a failed create left a block");
        return;
    }
    c.s.StartDecode(c.wire.data(), c.wire.size());
    if (ZabXDR_ZabDoc(c.s.x(), block) == 1 && xdrfuzz::CarriesText(c.s.x())) {
        c.s.StartEncode();
        const int sent = ZabXDR_ZabDoc(c.s.x(), block);
        KELFUZZ_CHECK(sent == 1 || xdrfuzz::Unsendable(c.s.x()), "a decoded block does not encode");
        if (sent != 1) {
            KELFUZZ_CHECK(ZabCS_DocFree(c.grp, block) == ZABCS_OKAY, "the block is not released");
            return;
        }
        const Bytes e1 = c.s.out();
        c.s.StartDecode(e1.data(), e1.size());
        KELFUZZ_CHECK(ZabXDR_ZabDoc(c.s.x(), block) == 1, "its encoding does not decode into the same block");
        KELFUZZ_CHECK(c.s.consumed() == e1.size(), "its encoding decodes from %zu of %zu bytes",
                      c.s.consumed(), e1.size());
        c.s.StartEncode();
        KELFUZZ_CHECK(ZabXDR_ZabDoc(c.s.x(), block) == 1, "the reused block does not encode");
        KELFUZZ_CHECK(c.s.out() == e1, "the reused block encodes differently");

        ZabDoc* dup = block;
        KELFUZZ_CHECK(ZabCS_DocAllocate(c.grp, &dup, 0, ZAB_DOC_ALLOC_METHOD_DUPLICATE) == ZABCS_OKAY,
                      "no duplicate");
        KELFUZZ_CHECK(dup != block && dup != nullptr, "the duplicate is no new block");
        c.s.StartEncode();
        KELFUZZ_CHECK(ZabXDR_ZabDoc(c.s.x(), dup) == 1, "the duplicate does not encode");
        KELFUZZ_CHECK(ZabCS_DocFree(c.grp, dup) == ZABCS_OKAY, "the duplicate is not released");

        KELFUZZ_CHECK(ZabCS_DocAllocate(c.grp, &block, 0, ZAB_DOC_ALLOC_METHOD_MINIMIZE) == ZABCS_OKAY,
                      "no minimize");
        c.s.StartEncode();
        KELFUZZ_CHECK(ZabXDR_ZabDoc(c.s.x(), block) == 1, "the minimized block does not encode");
    }
    KELFUZZ_CHECK(xdrfuzz::FreeAtLevel0(ZabXDR_ZabDoc, block, c.grp) == 1, "free mode of a block failed");
    KELFUZZ_CHECK(ZabCS_DocFree(c.grp, block) == ZABCS_OKAY, "the block is not released");
}

// A data block: into a new heap block, or into the caller's buffer of c.extra bytes (which free
// mode must not see).
struct Data {
    char* buf;
    uint32_t len;
};

void DataAlloc(Ctx& c) {
    xdrfuzz::RoundTrip<Data>(
        c.s, c.wire, [](ZabXDR* x, Data* d) { return ZabXDR_DATA(x, &d->buf, &d->len, 0); }, nullptr,
        Fresh<Data>, [](Data* d) { std::free(d); });
}

void DataInto(Ctx& c) {
    std::vector<char> mine(c.extra);
    auto into = [&](const uint8_t* p, size_t n, Data* d) {
        d->buf = mine.empty() ? nullptr : mine.data();
        d->len = 0;
        c.s.StartDecode(p, n);
        const int ok = ZabXDR_DATA(c.s.x(), &d->buf, &d->len, c.extra);
        if (ok) {
            KELFUZZ_CHECK(d->len <= c.extra || mine.empty(), "%u bytes into a buffer of %u", d->len, c.extra);
        }
        return ok;
    };
    Data d{};
    if (!into(c.wire.data(), c.wire.size(), &d)) return;
    if (mine.empty()) std::free(d.buf);  // no buffer given: a new block
    if (mine.empty() || d.len == 0) return;
    c.s.StartEncode();
    KELFUZZ_CHECK(ZabXDR_DATA(c.s.x(), &d.buf, &d.len, 0) == 1,
                  "a block in the caller's buffer does not encode");
    const Bytes e1 = c.s.out();
    Data again{};
    KELFUZZ_CHECK(into(e1.data(), e1.size(), &again) == 1, "its encoding does not decode");
    KELFUZZ_CHECK(again.len == d.len, "the length changed");
}

// The group decoded from the wire, then a list of documents typed by it, as a request body sends
// them; free mode releases the documents first, while their group's fields exist.
struct GroupAndDocs {
    ZabApplGroup* grp;
    ZabDocList* list;
};

int GroupAndDocsProc(ZabXDR* x, GroupAndDocs* g) {
    void* const before = x->resv2;
    if (x->x_op == ZABXDR_OP_FREE) {
        ZabXDR_SetZabApplicationGroup(x, g->grp);
        // Without a group the list's node is still released (its documents could not decode).
        ZabXDR_pointer(x, &g->list, sizeof(ZabDocList), ZabXDR_Adapt<ZabXDR_ZabDocList>);
        x->resv2 = before;
        return ZabXDR_pointer(x, &g->grp, sizeof(ZabApplGroup), ZabXDR_Adapt<ZabXDR_ZabApplGroup>);
    }
    if (!ZabXDR_pointer(x, &g->grp, sizeof(ZabApplGroup), ZabXDR_Adapt<ZabXDR_ZabApplGroup>)) return 0;
    ZabXDR_SetZabApplicationGroup(x, g->grp);
    const int ok = ZabXDR_pointer(x, &g->list, sizeof(ZabDocList), ZabXDR_Adapt<ZabXDR_ZabDocList>);
    x->resv2 = before;
    return ok;
}

void WireGroup(Ctx& c) {
    xdrfuzz::RoundTrip<GroupAndDocs>(c.s, c.wire, GroupAndDocsProc, nullptr, Fresh<GroupAndDocs>,
                                     [](GroupAndDocs* g) { std::free(g); });
}

using Runner = void (*)(Ctx&);

constexpr Runner kRecords[] = {
    Plain<ZabDoc, ZabXDR_ZabDoc>,                                    // 0
    Block,                                                           // 1
    Plain<ZabDocHandle, ZabXDR_ZabDocHandle>,                        // 2
    Plain<ZabDocList, ZabXDR_ZabDocList>,                            // 3
    Plain<ZabDocArray, ZabXDR_ZabDocArray>,                          // 4
    Plain<ZabResHandle, ZabXDR_ZabResHandle>,                        // 5
    Plain<ZabSegment, ZabXDR_ZabSegment>,                            // 6
    Plain<ZabDBSeg, ZabXDR_ZabDBSeg>,                                // 7
    Plain<ZabTextSearch, ZabXDR_ZabTextSearch>,                      // 8
    Plain<ZabAnnSearch, ZabXDR_ZabAnnSearch>,                        // 9
    Plain<ZabAnn, ZabXDR_ZabAnn>,                                    // 10
    Plain<ZabNamedQuery, ZabXDR_ZabNamedQuery>,                      // 11
    Plain<ZabLoad, ZabXDR_ZabLoad>,                                  // 12
    Plain<ZabMsgField, ZabXDR_ZabMsgField>,                          // 13
    DataAlloc,                                                       // 14
    DataInto,                                                        // 15
    WireGroup,                                                       // 16
    Released<ZabDoc, ZabXDR_ZabDoc, ZabXDR_FreeDoc>,                 // 17
    Released<ZabDocList, ZabXDR_ZabDocList, ZabXDR_FreeDocList>,     // 18
    Released<ZabDocArray, ZabXDR_ZabDocArray, ZabXDR_FreeDocArray>,  // 19
};
constexpr size_t kRecordCount = sizeof kRecords / sizeof kRecords[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    xdrfuzz::Input in(data, size);
    const unsigned record = in.Byte();
    const unsigned levels = in.Byte() & 0x1F;
    const unsigned page = in.Byte();
    const unsigned extra = in.Byte();
    xdrfuzz::SpecGroup group(in, 16);
    const Bytes wire = in.Rest();
    MemXDR s(xdrfuzz::Converters(page), levels, group.get());
    Ctx c{s, wire, group.get(), extra};
    kRecords[record % kRecordCount](c);
    return 0;
}
