// Encoding and decoding document lists and arrays of 1,000 to 100,000 documents (the time should
// grow linearly with the count), beside libtirpc's xdrmem writing and reading rows of the same shape:
// once with the texts as counted bytes already in UCS-2 (no conversion, the bare floor), and once
// as a peer with the same fields would do it, converting each text with glibc iconv to and from
// UCS-2 big-endian, writing the same bytes and allocating the same blocks per document as the
// decoder here, both on lists and on arrays.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <rpc/xdr.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "keliconv.h"
#include "kelxdrcs.h"
#include "xdr/xdr_testkit.h"
#include "kelxport_bench_start.h"

namespace {

using kelxdrtest::MemStream;

// One field of each value type, the string of declared length 20.
struct Group {
    ZabApplGroup grp{};
    ZabFieldFixedInfo flds[5]{};
    Group() {
        // The order fixes which member of flds[k] is in use: b, d, i, n and str, just as FillDoc
        // fills them and the peers read them.
        const char types[] = "BDINS";
        for (int k = 0; k < 5; ++k) flds[k].type = static_cast<ZabFieldType>(types[k]);
        // The longest text FillDoc makes here, "customer 99999", has 14 characters and so fits the
        // declared length.
        flds[4].info.str = {'V', 20, 'M'};
        grp.agid = 20;
        grp.flds_num = 5;
        // Points into this same object, so a Group has to stay where it was built; a copy would
        // still refer to the first one's array.
        grp.flds = flds;
    }
};

// Expects a zeroed document, as the members it does not set must read as zero. The contents follow
// from k alone: 1234 gives table "SEG1", handle name "234FAAA", offset 123400 and the text
// "customer 1234". PeerRows repeats these formulas, so a change here has to be made there too.
void FillDoc(ZabDoc* doc, int k) {
    doc->location = 'C';
    std::snprintf(doc->table_name, sizeof doc->table_name, "SEG%d", k % 3);
    doc->handle = static_cast<ZabDocHandle*>(std::calloc(1, sizeof(ZabDocHandle)));
    std::snprintf(doc->handle->name, sizeof doc->handle->name, "%dFAAA", k % 1000);
    doc->handle->off = static_cast<uint32_t>(k) * 100;
    doc->handle->len = 100;
    doc->handle->rid = k;
    doc->flds = static_cast<ZabField*>(std::calloc(5, sizeof(ZabField)));
    // The high bit puts the value beyond 32 bits, so both halves of the 8-byte unit carry data.
    doc->flds[0].b = (int64_t{1} << 40) + k;
    doc->flds[1].d = 1.25 * k;
    doc->flds[2].i = k;
    doc->flds[3].n = static_cast<int16_t>(k);
    char name[32];
    std::snprintf(name, sizeof name, "customer %d", k);
    // A heap copy, since the release of the document frees this text together with the handle and
    // the values.
    doc->flds[4].str = strdup(name);
}

// The process's converter start-up, a stream over a buffer large enough for 100,000 documents, and
// the group.
struct Env {
    ZabIconvStartupHandle startup = nullptr;
    // The longest list row takes 152 bytes on the wire: 112 for the units outside the value text,
    // table and handle name included, 36 for "customer 99999" with its count and padding, and 4
    // for the presence unit. So 160 a document leaves some room.
    MemStream ms{size_t{100000} * 160};
    Group g;
    bool ok = false;
    Env() {
        ok = ZabICONV_Startup(&startup, nullptr) == ZABICONV_OKAY &&
             ZabXDR_Create(ms.xdrs(), startup, 819, 13488) == 1;
        // The list and array calls take just the stream and the documents, so the group and the
        // version bits are attached to the stream here, once for the process.
        ms.xdrs()->resv2 = &g.grp;
        ms.xdrs()->resv3 =
            ZABXDR_VERSION_2114 | ZABXDR_VERSION_2208 | ZABXDR_VERSION_2209 | ZABXDR_VERSION_2210;
    }
};

// One stream and buffer serve all benchmarks, so each encode overwrites what an earlier one left.
// Whoever wants to decode or compare bytes must have encoded them itself just before.
Env& E() {
    static Env env;
    return env;
}

// Expects n of at least 1, as the head node is made in any case and would stay an empty document
// for 0.
ZabDocList* MakeList(int n) {
    auto* head = static_cast<ZabDocList*>(std::calloc(1, sizeof(ZabDocList)));
    ZabDocList* node = head;
    for (int k = 0; k < n; ++k) {
        FillDoc(&node->doc, k);
        // A node is added only if another document follows, so the last one keeps the null next
        // that calloc gave it and ends the list.
        if (k + 1 < n) node = node->next = static_cast<ZabDocList*>(std::calloc(1, sizeof(ZabDocList)));
    }
    return head;
}

ZabDocArray MakeArray(int n) {
    ZabDocArray a{};
    a.docs_num = static_cast<uint32_t>(n);
    a.docs_per = 1000;
    // Rounds up: 1000 documents need one chunk, 1001 need two.
    const int chunks = (n + 999) / 1000;
    a.docs = static_cast<ZabDoc**>(std::calloc(static_cast<size_t>(chunks), sizeof(ZabDoc*)));
    // Each chunk has room for 1000 documents, the last one too; slots past docs_num stay zeroed
    // and are not visited.
    for (int c = 0; c < chunks; ++c) a.docs[c] = static_cast<ZabDoc*>(std::calloc(1000, sizeof(ZabDoc)));
    // Document 2345 lands in chunk 2, slot 345.
    for (int i = 0; i < n; ++i) FillDoc(&a.docs[i / 1000][i % 1000], i);
    return a;
}

// Called first by the benchmarks that time our own encoder or decoder; on false they return before
// they build any documents.
bool Ready(benchmark::State& state) {
    if (E().ok) return true;
    state.SkipWithError("converter start-up failed (conversion tables not staged?)");
    return false;
}

void BM_DocListEncode(benchmark::State& state) {
    if (!Ready(state)) return;
    const int n = static_cast<int>(state.range(0));
    ZabDocList* list = MakeList(n);
    for (auto _ : state) {
        E().ms.StartEncode();
        if (!ZabXDR_ZabDocList(E().ms.xdrs(), list)) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(E().ms.Size());
    }
    state.SetComplexityN(n);
    // The same list is written in each iteration, so the size left by the last one holds for all.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(E().ms.Size()));
    // Released after the loop, so neither building nor freeing the documents counts in the encode
    // time.
    ZabXDR_FreeDocList(&E().g.grp, list);
}

void BM_DocListDecodeAndFree(benchmark::State& state) {
    if (!Ready(state)) return;
    const int n = static_cast<int>(state.range(0));
    ZabDocList* list = MakeList(n);
    // The bytes are made once, outside the timing; each iteration then decodes the same ones.
    E().ms.StartEncode();
    ZabXDR_ZabDocList(E().ms.xdrs(), list);
    for (auto _ : state) {
        E().ms.StartDecode();
        // The head comes from calloc like the one MakeList makes, since the same release call
        // takes both. The release is part of the timed work, as it is in the converting peer.
        auto* dec = static_cast<ZabDocList*>(std::calloc(1, sizeof(ZabDocList)));
        if (!ZabXDR_ZabDocList(E().ms.xdrs(), dec)) state.SkipWithError("decode failed");
        ZabXDR_FreeDocList(&E().g.grp, dec);
    }
    state.SetComplexityN(n);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(E().ms.Size()));
    ZabXDR_FreeDocList(&E().g.grp, list);
}

void BM_DocArrayEncode(benchmark::State& state) {
    if (!Ready(state)) return;
    const int n = static_cast<int>(state.range(0));
    ZabDocArray a = MakeArray(n);
    for (auto _ : state) {
        E().ms.StartEncode();
        if (!ZabXDR_ZabDocArray(E().ms.xdrs(), &a)) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(E().ms.Size());
    }
    state.SetComplexityN(n);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(E().ms.Size()));
    // The release call gets a heap structure here, as it does for decoded arrays, while a is a
    // local. The copy takes over the chunks, so a must not be used afterwards.
    auto* heap = static_cast<ZabDocArray*>(std::malloc(sizeof a));
    *heap = a;
    ZabXDR_FreeDocArray(&E().g.grp, heap);
}

void BM_DocArrayDecodeAndFree(benchmark::State& state) {
    if (!Ready(state)) return;
    const int n = static_cast<int>(state.range(0));
    ZabDocArray a = MakeArray(n);
    E().ms.StartEncode();
    ZabXDR_ZabDocArray(E().ms.xdrs(), &a);
    for (auto _ : state) {
        E().ms.StartDecode();
        auto* dec = static_cast<ZabDocArray*>(std::calloc(1, sizeof(ZabDocArray)));
        if (!ZabXDR_ZabDocArray(E().ms.xdrs(), dec)) state.SkipWithError("decode failed");
        ZabXDR_FreeDocArray(&E().g.grp, dec);
    }
    state.SetComplexityN(n);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(E().ms.Size()));
    auto* heap = static_cast<ZabDocArray*>(std::malloc(sizeof a));
    *heap = a;
    ZabXDR_FreeDocArray(&E().g.grp, heap);
}

// ---- The peer: the same units through libtirpc's xdrmem ----

// A text as it would travel, already in UCS-2 big-endian with its terminator.
std::vector<char> Ucs2(const std::string& s) {
    // A zero high byte before each character is right for the plain ASCII texts used here. "SEG1"
    // becomes 10 bytes, the last two being the terminator.
    std::vector<char> out;
    for (char c : s) {
        out.push_back(0);
        out.push_back(c);
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

struct PeerRow {
    // The character sits in the top byte of the unit, so it is the first of the four bytes on the
    // wire, followed by three zeros.
    u_int location = 'C' << 24;
    std::vector<char> table, name, value;
    u_int off, len = 100, comp_off = 0, comp_len = 0, annot = 0, comp_type = 0, present = 0, absent = 1;
    int rid;
    short pri_nid = 0, sec_nid = 0;
    int64_t b;
    double d;
    int i;
    short n;
};

bool_t PeerText(XDR* x, std::vector<char>* t) {
    char buf[64];
    // Encoding sends the vector's bytes. Decoding hands xdr_bytes a buffer that is not null, which
    // keeps it from allocating, so the floor contains no heap work. The limit of 64 covers the
    // longest text, 30 bytes with its terminator.
    char* p = x->x_op == XDR_ENCODE ? t->data() : buf;
    u_int len = static_cast<u_int>(t->size());
    return xdr_bytes(x, &p, &len, sizeof buf);
}

bool_t PeerRowProc(XDR* x, PeerRow* r, bool last) {
    // The unit that closes a row: 0 says another row follows, 1 says this was the last. When
    // decoding, the value read replaces it.
    u_int next = last ? r->absent : r->present;
    // The xdr routines take their direction from x_op, so this one chain both writes and reads a
    // row. Its order is the wire order, and the first failure ends it.
    return xdr_u_int(x, &r->location) && PeerText(x, &r->table) && xdr_u_int(x, &r->present) &&
           PeerText(x, &r->name) && xdr_u_int(x, &r->off) && xdr_u_int(x, &r->len) &&
           xdr_u_int(x, &r->comp_off) && xdr_u_int(x, &r->comp_len) && xdr_u_int(x, &r->annot) &&
           xdr_u_int(x, &r->comp_type) && xdr_int(x, &r->rid) && xdr_short(x, &r->pri_nid) &&
           xdr_short(x, &r->sec_nid) && xdr_u_int(x, &r->absent) && xdr_u_int(x, &r->present) &&
           xdr_hyper(x, &r->b) && xdr_double(x, &r->d) && xdr_int(x, &r->i) && xdr_short(x, &r->n) &&
           PeerText(x, &r->value) && xdr_u_int(x, &next);
}

// The texts are turned into UCS-2 here, before any timing, which is what keeps conversion out of
// the floor.
std::vector<PeerRow> PeerRows(int n) {
    std::vector<PeerRow> rows(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        PeerRow& r = rows[static_cast<size_t>(k)];
        r.table = Ucs2("SEG" + std::to_string(k % 3));
        r.name = Ucs2(std::to_string(k % 1000) + "FAAA");
        r.value = Ucs2("customer " + std::to_string(k));
        r.off = static_cast<u_int>(k) * 100;
        r.rid = k;
        r.b = (int64_t{1} << 40) + k;
        r.d = 1.25 * k;
        r.i = k;
        r.n = static_cast<short>(k);
    }
    return rows;
}

void BM_PeerRowsEncode(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<PeerRow> rows = PeerRows(n);
    std::vector<char> buf(size_t{100000} * 160);
    u_int used = 0;
    for (auto _ : state) {
        XDR x;
        // Made anew in each iteration, so writing starts again at the beginning of the buffer.
        xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
        for (int k = 0; k < n; ++k) {
            if (!PeerRowProc(&x, &rows[static_cast<size_t>(k)], k + 1 == n))
                state.SkipWithError("peer encode failed");
        }
        used = xdr_getpos(&x);
        xdr_destroy(&x);
    }
    state.SetComplexityN(n);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * used);
}

void BM_PeerRowsDecode(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<PeerRow> rows = PeerRows(n);
    std::vector<char> buf(size_t{100000} * 160);
    XDR enc;
    xdrmem_create(&enc, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    for (int k = 0; k < n; ++k) PeerRowProc(&enc, &rows[static_cast<size_t>(k)], k + 1 == n);
    // The decoding stream is given exactly this length, so reading past the last row fails instead
    // of running into the unused rest of the buffer.
    const u_int used = xdr_getpos(&enc);
    xdr_destroy(&enc);
    for (auto _ : state) {
        XDR x;
        xdrmem_create(&x, buf.data(), used, XDR_DECODE);
        // One row is reused for the whole pass: the floor reads the units but builds no documents.
        PeerRow r;
        r.table.resize(64);
        r.name.resize(64);
        r.value.resize(64);
        for (int k = 0; k < n; ++k) {
            if (!PeerRowProc(&x, &r, k + 1 == n)) state.SkipWithError("peer decode failed");
        }
        benchmark::DoNotOptimize(r.i);
        xdr_destroy(&x);
    }
    state.SetComplexityN(n);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * used);
}

// ---- The converting peer: the same documents, texts through glibc iconv, rows through xdrmem ----
//
// It writes the bytes ours writes (checked after each encode run) and allocates per document what
// our decoder allocates: on lists the node, the handle, the values and the string value; on arrays
// the chunks of 1000 documents and the same three blocks per document.

struct Iconv {
    iconv_t cd;
    // iconv_open reports failure with the value -1, not null. The descriptor is opened once per
    // benchmark, outside the loop, so its cost is not measured.
    Iconv(const char* to, const char* from) : cd(iconv_open(to, from)) {
        if (cd == reinterpret_cast<iconv_t>(-1)) std::abort();
    }
    ~Iconv() { iconv_close(cd); }
};

// A host text (with its terminator) to UCS-2 big-endian as counted bytes, and back into a new heap
// text, as a peer with the same fields would carry them.
bool_t PutText(XDR* x, iconv_t cd, const char* text) {
    char wire[256];
    char* ip = const_cast<char*>(text);
    // Adding 1 takes the terminator through the conversion, so it travels with the text and
    // GetText need not add one.
    size_t in = std::strlen(text) + 1, room = sizeof wire;
    char* op = wire;
    // iconv moves op forward, so the distance from wire is the byte count: 10 for "SEG1". A text
    // that needs more than the 256 bytes makes it return -1, and the encode fails.
    if (iconv(cd, &ip, &in, &op, &room) == static_cast<size_t>(-1)) return FALSE;
    char* p = wire;
    u_int len = static_cast<u_int>(op - wire);
    // Writes the count, the bytes and zeros up to a multiple of four: 4 + 10 + 2 = 16 bytes for
    // "SEG1".
    return xdr_bytes(x, &p, &len, sizeof wire);
}

bool_t GetText(XDR* x, iconv_t cd, char* into, size_t room) {
    char wire[256];
    // Not null, so xdr_bytes fills the local buffer instead of allocating one, and it refuses a
    // count above 256.
    char* p = wire;
    u_int len = 0;
    if (!xdr_bytes(x, &p, &len, sizeof wire)) return FALSE;
    char* ip = wire;
    size_t in = len;
    char* op = into;
    // A text that does not fit in room fails here rather than being cut short.
    return iconv(cd, &ip, &in, &op, &room) != static_cast<size_t>(-1);
}

// One document as ours sends it: location, table, the handle (its extra_info a null text, length
// 0), the values.
bool_t PutDocBody(XDR* x, iconv_t cd, const ZabDoc& d) {
    // The xdr routines want pointers they could write through, but the document is const, so its
    // values go through locals.
    u_int location = static_cast<u_int>(d.location) << 24, present = 0, zero = 0;
    u_int off = d.handle->off, len = d.handle->len;
    int rid = d.handle->rid;
    short nid = 0, n = d.flds[3].n;
    int64_t b = d.flds[0].b;
    double dv = d.flds[1].d;
    int i = d.flds[2].i;
    return xdr_u_int(x, &location) && PutText(x, cd, d.table_name) && xdr_u_int(x, &present) &&
           PutText(x, cd, d.handle->name) && xdr_u_int(x, &off) && xdr_u_int(x, &len) &&
           xdr_u_int(x, &zero) && xdr_u_int(x, &zero) && xdr_u_int(x, &zero) && xdr_u_int(x, &zero) &&
           xdr_int(x, &rid) && xdr_short(x, &nid) && xdr_short(x, &nid) && xdr_u_int(x, &zero) &&
           xdr_u_int(x, &present) && xdr_hyper(x, &b) && xdr_double(x, &dv) && xdr_int(x, &i) &&
           xdr_short(x, &n) && PutText(x, cd, d.flds[4].str);
}

// A list node: the document and the presence unit of the next node.
bool_t PutDoc(XDR* x, iconv_t cd, const ZabDoc& d, bool last) {
    // The same closing unit as in PeerRowProc: 0 when another node follows, 1 after the last.
    u_int next = last ? 1 : 0;
    return PutDocBody(x, cd, d) && xdr_u_int(x, &next);
}

// Decodes one document with the same blocks ours allocates: the handle, the field values and the
// string value.
bool_t GetDocBody(XDR* x, iconv_t cd, ZabDoc& d) {
    // Both blocks are attached before anything is read, so a document whose decoding fails halfway
    // can still go through the normal release.
    d.handle = static_cast<ZabDocHandle*>(std::calloc(1, sizeof(ZabDocHandle)));
    d.flds = static_cast<ZabField*>(std::calloc(5, sizeof(ZabField)));
    // The presence units and other values with no place in the document are read into locals just
    // to move the stream on; they are not tested.
    u_int location, present, absent, comp;
    short nid;
    char value[256];
    const bool_t ok = xdr_u_int(x, &location) && GetText(x, cd, d.table_name, sizeof d.table_name) &&
                      xdr_u_int(x, &present) && GetText(x, cd, d.handle->name, sizeof d.handle->name) &&
                      xdr_u_int(x, &d.handle->off) && xdr_u_int(x, &d.handle->len) && xdr_u_int(x, &comp) &&
                      xdr_u_int(x, &comp) && xdr_u_int(x, &comp) && xdr_u_int(x, &comp) &&
                      xdr_int(x, &d.handle->rid) && xdr_short(x, &nid) && xdr_short(x, &nid) &&
                      xdr_u_int(x, &absent) && xdr_u_int(x, &present) && xdr_hyper(x, &d.flds[0].b) &&
                      xdr_double(x, &d.flds[1].d) && xdr_int(x, &d.flds[2].i) && xdr_short(x, &d.flds[3].n) &&
                      GetText(x, cd, value, sizeof value);
    d.location = static_cast<char>(location >> 24);
    // Copied only after the whole document was read, as value may hold nothing before that. On
    // failure the null is harmless to free.
    d.flds[4].str = ok ? strdup(value) : nullptr;
    return ok;
}

// Decodes one row into a list node (which ours allocates too, as the presence unit before it
// arrives). *more: another row follows.
bool_t GetDoc(XDR* x, iconv_t cd, ZabDocList* node, bool* more) {
    // Starts as 1 because a failed body skips the read of this unit; *more then comes out false.
    u_int next = 1;
    const bool_t ok = GetDocBody(x, cd, node->doc) && xdr_u_int(x, &next);
    *more = next == 0;
    return ok;
}

void FreePeerList(ZabDocList* head) {
    while (head != nullptr) {
        // Read before the node is freed, since next lives inside it.
        ZabDocList* next = head->next;
        std::free(head->doc.handle);
        // The text goes before the block that holds its pointer. A node whose document was not
        // decoded has null here.
        if (head->doc.flds != nullptr) std::free(head->doc.flds[4].str);
        std::free(head->doc.flds);
        std::free(head);
        head = next;
    }
}

// After the timing: the peer must have written the very bytes ours writes for the same documents,
// or the two did not do the same work.
void CheckSameWire(benchmark::State& state, const std::vector<char>& peer, u_int used, bool ok) {
    // The sizes are compared first, so memcmp runs over bytes that both sides have written.
    // Callers must encode the same documents into the shared stream right before.
    if (!ok || E().ms.Size() != used || std::memcmp(E().ms.Data(), peer.data(), used) != 0)
        state.SkipWithError("the peer's rows differ from our wire bytes");
}

void BM_PeerConvRowsEncode(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    ZabDocList* list = MakeList(n);
    Iconv to("UCS-2BE", "ISO-8859-1");
    std::vector<char> buf(size_t{100000} * 160);
    u_int used = 0;
    for (auto _ : state) {
        XDR x;
        xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
        // The last node is known by its null next, which makes PutDoc write the unit that ends the
        // list.
        for (ZabDocList* node = list; node != nullptr; node = node->next) {
            if (!PutDoc(&x, to.cd, node->doc, node->next == nullptr))
                state.SkipWithError("peer encode failed");
        }
        used = xdr_getpos(&x);
        xdr_destroy(&x);
    }
    state.SetComplexityN(n);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * used);
    E().ms.StartEncode();
    // The call is an argument, so our encoder has filled the shared stream before CheckSameWire
    // looks at it.
    CheckSameWire(state, buf, used, ZabXDR_ZabDocList(E().ms.xdrs(), list) == 1);
    ZabXDR_FreeDocList(&E().g.grp, list);
}

void BM_PeerConvRowsDecodeAndFree(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    ZabDocList* list = MakeList(n);
    // Two descriptors, one per direction: to prepares the bytes before the timing, back does the
    // timed conversion.
    Iconv to("UCS-2BE", "ISO-8859-1"), back("ISO-8859-1", "UCS-2BE");
    std::vector<char> buf(size_t{100000} * 160);
    XDR enc;
    xdrmem_create(&enc, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    for (ZabDocList* node = list; node != nullptr; node = node->next)
        PutDoc(&enc, to.cd, node->doc, node->next == nullptr);
    const u_int used = xdr_getpos(&enc);
    xdr_destroy(&enc);
    for (auto _ : state) {
        XDR x;
        xdrmem_create(&x, buf.data(), used, XDR_DECODE);
        auto* head = static_cast<ZabDocList*>(std::calloc(1, sizeof(ZabDocList)));
        ZabDocList* node = head;
        // The head exists before the first row; each later node is allocated when the unit just
        // read announces it, so no spare node is left at the end.
        for (bool more = true; more;) {
            if (!GetDoc(&x, back.cd, node, &more)) {
                state.SkipWithError("peer decode failed");
                // Leaves a shorter list whose nodes all came zeroed from calloc, which
                // FreePeerList can release as it stands.
                break;
            }
            if (more) node = node->next = static_cast<ZabDocList*>(std::calloc(1, sizeof(ZabDocList)));
        }
        FreePeerList(head);
        xdr_destroy(&x);
    }
    state.SetComplexityN(n);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * used);
    ZabXDR_FreeDocList(&E().g.grp, list);
}

// ---- The converting peer on arrays: the same documents in the same chunks as our decoder makes ----

void FreePeerArray(ZabDocArray* a) {
    // After a failed decode docs_num covers the whole chunk under way. Its unread documents are
    // still zero, so the frees get null and the check on flds skips their text.
    for (uint32_t i = 0; i < a->docs_num; ++i) {
        ZabDoc& d = a->docs[i / 1000][i % 1000];
        std::free(d.handle);
        if (d.flds != nullptr) std::free(d.flds[4].str);
        std::free(d.flds);
    }
    // The chunks go after the documents stored in them; 2500 documents mean three chunks. The
    // structure itself stays with the caller, who has it on the stack.
    for (uint32_t c = 0; c < (a->docs_num + 999) / 1000; ++c) std::free(a->docs[c]);
    std::free(a->docs);
    a->docs = nullptr;
}

bool_t PutArray(XDR* x, iconv_t cd, const ZabDocArray& a) {
    u_int count = a.docs_num;
    if (!xdr_u_int(x, &count)) return FALSE;
    // Unlike the list, no unit stands between the documents: the count in front already says how
    // many follow.
    for (uint32_t i = 0; i < a.docs_num; ++i) {
        if (!PutDocBody(x, cd, a.docs[i / a.docs_per][i % a.docs_per])) return FALSE;
    }
    return TRUE;
}

// The count, then each document into chunks of 1000 made as the first document of each arrives,
// the chunk table growing by doubling, as our decoder does.
bool_t GetArray(XDR* x, iconv_t cd, ZabDocArray* a) {
    // Expects a zeroed structure: the first realloc then gets null and acts as malloc.
    u_int total = 0;
    if (!xdr_u_int(x, &total)) return FALSE;
    a->docs_per = 1000;
    uint32_t table_size = 0;
    for (uint32_t i = 0; i < total; ++i) {
        const uint32_t c = i / 1000;
        if (i % 1000 == 0) {
            // The table is full when the next chunk's index equals its size. It grows 8, 16, 32,
            // 64, 128, so the 100 chunks of 100,000 documents take five allocations.
            if (c == table_size) {
                table_size = table_size == 0 ? 8 : table_size * 2;
                a->docs = static_cast<ZabDoc**>(std::realloc(a->docs, sizeof(ZabDoc*) * table_size));
            }
            // The last chunk is made just large enough: with 2500 documents, the one begun at 2000
            // holds 500.
            const uint32_t in_chunk = std::min<uint32_t>(1000, total - i);
            a->docs[c] = static_cast<ZabDoc*>(std::calloc(in_chunk, sizeof(ZabDoc)));
            // Set as soon as the chunk exists, so a failure further on still lets FreePeerArray
            // find it. Table slots beyond that count are uninitialized after realloc and must not
            // be read.
            a->docs_num = i + in_chunk;
        }
        if (!GetDocBody(x, cd, a->docs[c][i % 1000])) return FALSE;
    }
    return TRUE;
}

void BM_PeerConvArrayEncode(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    ZabDocArray a = MakeArray(n);
    Iconv to("UCS-2BE", "ISO-8859-1");
    std::vector<char> buf(size_t{100000} * 160);
    u_int used = 0;
    for (auto _ : state) {
        XDR x;
        xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
        if (!PutArray(&x, to.cd, a)) state.SkipWithError("peer encode failed");
        used = xdr_getpos(&x);
        xdr_destroy(&x);
    }
    state.SetComplexityN(n);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * used);
    E().ms.StartEncode();
    // The array form of the check after the list encode: the count and the document bodies must
    // match ours byte for byte.
    CheckSameWire(state, buf, used, ZabXDR_ZabDocArray(E().ms.xdrs(), &a) == 1);
    auto* heap = static_cast<ZabDocArray*>(std::malloc(sizeof a));
    *heap = a;
    ZabXDR_FreeDocArray(&E().g.grp, heap);
}

void BM_PeerConvArrayDecodeAndFree(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    ZabDocArray a = MakeArray(n);
    Iconv to("UCS-2BE", "ISO-8859-1"), back("ISO-8859-1", "UCS-2BE");
    std::vector<char> buf(size_t{100000} * 160);
    XDR enc;
    xdrmem_create(&enc, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    PutArray(&enc, to.cd, a);
    const u_int used = xdr_getpos(&enc);
    xdr_destroy(&enc);
    for (auto _ : state) {
        XDR x;
        xdrmem_create(&x, buf.data(), used, XDR_DECODE);
        // Zeroed for GetArray, and on the stack because FreePeerArray releases the blocks but not
        // the structure.
        ZabDocArray dec{};
        if (!GetArray(&x, back.cd, &dec)) state.SkipWithError("peer decode failed");
        FreePeerArray(&dec);
        xdr_destroy(&x);
    }
    state.SetComplexityN(n);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * used);
    auto* heap = static_cast<ZabDocArray*>(std::malloc(sizeof a));
    *heap = a;
    ZabXDR_FreeDocArray(&E().g.grp, heap);
}

// Runs 1000, 10,000 and 100,000 documents and fits the times to a linear curve, using the count
// each benchmark sets with SetComplexityN. The shared stream and the peers' buffers are sized for
// 100,000, so a higher upper bound needs larger buffers as well.
#define KEL_DOC_COUNTS \
    RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN)
BENCHMARK(BM_DocListEncode)->KEL_DOC_COUNTS;
BENCHMARK(BM_DocListDecodeAndFree)->KEL_DOC_COUNTS;
BENCHMARK(BM_DocArrayEncode)->KEL_DOC_COUNTS;
BENCHMARK(BM_DocArrayDecodeAndFree)->KEL_DOC_COUNTS;
BENCHMARK(BM_PeerRowsEncode)->KEL_DOC_COUNTS;
BENCHMARK(BM_PeerRowsDecode)->KEL_DOC_COUNTS;
BENCHMARK(BM_PeerConvRowsEncode)->KEL_DOC_COUNTS;
BENCHMARK(BM_PeerConvRowsDecodeAndFree)->KEL_DOC_COUNTS;
BENCHMARK(BM_PeerConvArrayEncode)->KEL_DOC_COUNTS;
BENCHMARK(BM_PeerConvArrayDecodeAndFree)->KEL_DOC_COUNTS;

}  // namespace

int main(int argc, char** argv) {
    return kelxportbench::Main(argc, argv);
}
