// The document records on the wire: documents typed by their group at each level, lists and chunked
// arrays (1000 and 1001 documents, and lists and arrays of 100,000 documents under the sanitizers),
// handles, segments and the narrowing of a 64-bit segment condition for older peers, conditions,
// notes with and without their image, named queries, loads, message fields and data blocks; every
// truncation fails and releases cleanly, and free mode releases level-dependent members at any level.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cs/kelxdrcs_wire.h"
#include "kelxdrcs.h"

namespace {

using kelxdrcstest::Bytes;
using kelxdrcstest::Dup;
using kelxdrcstest::Wire;

// The masks build on each other: k2209 contains the 2114 bit and k2210 contains all of k2209. A
// test such as levels & k2114 therefore holds at the three named levels and fails at level 0.
constexpr uint32_t k2114 = ZABXDR_VERSION_2114;
constexpr uint32_t k2209 = k2114 | ZABXDR_VERSION_2208 | ZABXDR_VERSION_2209;
constexpr uint32_t k2210 = k2209 | ZABXDR_VERSION_2210;

// N comes from the array's type, so a field longer than its array is cut and still terminated, and
// a plain pointer does not compile.
template <size_t N>
void Put(char (&a)[N], const char* s) {
    std::snprintf(a, N, "%s", s);
}

// An application group with one field of each value type: B, D, I, N, S (length 20).
struct Group {
    ZabApplGroup grp{};
    std::vector<ZabFieldFixedInfo> flds;
    // The letters of types give both the number and the order of the fields; an empty string gives
    // a group with flds_num 0. The vector starts zeroed, so info stays zero for fields other than
    // S.
    explicit Group(const std::string& types = "BDINS") : flds(types.size()) {
        for (size_t k = 0; k < types.size(); ++k) {
            flds[k].type = static_cast<ZabFieldType>(types[k]);
            if (types[k] == 'S') flds[k].info.str = {'V', 20, 'M'};
        }
        grp.agid = 20;
        grp.flds_num = static_cast<ZabIndex>(flds.size());
        // grp.flds points into this object's own vector. The Group must outlive any stream that
        // refers to it, and a copy would still point at the fields of the original.
        grp.flds = flds.data();
    }
};

// Document k of the BDINS group, allocated piece by piece as the decoder does.
void FillDoc(ZabDoc* doc, int k, bool extra_info = true) {
    doc->location = 'C';
    std::snprintf(doc->table_name, sizeof doc->table_name, "SEG%d", k % 3);
    // calloc, because free mode releases the handle later, and because comp_off and comp_len must
    // stay 0 as DocWire expects.
    doc->handle = static_cast<ZabDocHandle*>(std::calloc(1, sizeof(ZabDocHandle)));
    std::snprintf(doc->handle->name, sizeof doc->handle->name, "%dFAAA", k);
    doc->handle->off = static_cast<uint32_t>(k) * 100;
    doc->handle->len = 100;
    doc->handle->annot = 'N';
    doc->handle->comp_type = 'O';
    doc->handle->rid = k;
    doc->handle->pri_nid = 1;
    // Goes out as the unit 0xFFFFFFFF, which DocWire writes as an unsigned literal.
    doc->handle->sec_nid = -1;
    // When it is left out the pointer stays null from calloc. That is a null text on the wire at
    // 2114 and above, not a missing member.
    if (extra_info) doc->handle->extra_info = Dup("x=1");
    // Five values in the order of the default group's letters B, D, I, N, S. A document filled
    // here must be paired with that group, which tells the routines which member of each value to
    // use.
    doc->flds = static_cast<ZabField*>(std::calloc(5, sizeof(ZabField)));
    // Bit 40 is set so that a value cut to 32 bits would not match the expected bytes.
    doc->flds[0].b = (int64_t{1} << 40) + k;
    doc->flds[1].d = 1.25;
    doc->flds[2].i = k;
    doc->flds[3].n = static_cast<int16_t>(-k);
    // For large k this wraps: k = 99999 gives -99999 + 131072 = 31073. DocWire applies the same
    // cast, so both sides agree in the tests with 100,000 documents.
    char name[32];
    std::snprintf(name, sizeof name, "name %d", k);
    doc->flds[4].str = Dup(name);
}

// The bytes of FillDoc(k) at the given levels, written out field by field.
Wire& DocWire(Wire& w, int k, uint32_t levels, bool extra_info = true) {
    // The location is sent only when the 2114 bit is set. It fills the top byte of its unit, so
    // 'C' becomes 43 00 00 00.
    if (levels & k2114) w.B('C');
    w.T("SEG" + std::to_string(k % 3));
    w.Present()
        .T(std::to_string(k) + "FAAA")
        .U(static_cast<uint32_t>(k) * 100)
        .U(100)
        .U(0)
        .U(0)
        .B('N')
        .B('O')
        .I(k)
        .U(1)
        .U(0xFFFFFFFF);
    // Below 2114 nothing at all is written for extra_info; from 2114 on a null one still takes a
    // unit, the length 0.
    if (levels & k2114) {
        if (extra_info) {
            w.T("x=1");
        } else {
            w.NullText();
        }
    }
    // The values follow one presence unit with neither a count nor type tags, so a decoder can
    // split them only with the group. The 16-bit value is sign-extended to a full unit: k = 3
    // gives FF FF FF FD.
    w.Present()
        .H((int64_t{1} << 40) + k)
        .D(1.25)
        .I(k)
        .I(static_cast<int16_t>(-k))
        .T("name " + std::to_string(k));
    // Returned so that a list can append the link unit after the document with Present() or
    // Absent().
    return w;
}

// Adds to the stream the group that types the documents. The group hangs on resv2, from where Grow
// and FreeAtLevel0 carry it over to the other streams they set up.
class DocTest : public kelxdrcstest::StreamTest {
  protected:
    // The base creates the stream first and asserts that it worked; the group is attached to the
    // finished stream.
    void SetUp() override {
        StreamTest::SetUp();
        X()->resv2 = &g_.grp;
    }

    Group g_;
};

// ======== Documents ========

TEST_F(DocTest, DocumentByLevel) {
    for (uint32_t levels : {k2114, k2210, 0u}) {
        ZabDoc doc{};
        // Filled anew in each round, because Check ends by releasing the record it was given.
        FillDoc(&doc, 3);
        Wire w;
        DocWire(w, 3, levels);
        Check<ZabXDR_ZabDoc>(levels & k2114 ? "with location and extra_info" : "level 0", levels, doc, w);
        // Check released the document through a level 0 stream; the owned pointers must come back
        // null, so that a second release finds nothing to free.
        EXPECT_EQ(doc.handle, nullptr);
        EXPECT_EQ(doc.flds, nullptr);
    }
}

TEST_F(DocTest, DocumentWithoutValuesOrHandle) {
    ZabDoc doc{};
    Put(doc.table_name, "SEG1");
    // The zero location still takes its unit, and handle and values are one absent unit each. The
    // record owns nothing, so it can be checked again below after Check has released it.
    Check<ZabXDR_ZabDoc>("the presence unit 1 and nothing after it", k2114, doc,
                         Wire().B(0).T("SEG1").Absent().Absent());
    // Whatever the group: one without fields encodes the same, and present values stay present.
    Group empty("");
    X()->resv2 = &empty.grp;
    Check<ZabXDR_ZabDoc>("group without fields", k2114, doc, Wire().B(0).T("SEG1").Absent().Absent());
    // Values marked present in a group without fields occupy no bytes. Decoding must still leave a
    // non-null flds, or the record would encode back as absent and the round trip would change the
    // wire.
    ZabDoc dec{};
    ASSERT_TRUE(
        Decode(Wire().B(0).T("").Absent().Present(), [&](ZabXDR* x) { return ZabXDR_ZabDoc(x, &dec); }));
    EXPECT_NE(dec.flds, nullptr);
    EXPECT_EQ(Encode([&](ZabXDR* x) { return ZabXDR_ZabDoc(x, &dec); }),
              Bytes(Wire().B(0).T("").Absent().Present()));
    EXPECT_EQ(Free([&](ZabXDR* x) { return ZabXDR_ZabDoc(x, &dec); }), 1);
    EXPECT_EQ(dec.flds, nullptr);
}

TEST_F(DocTest, DocumentNeedsItsGroup) {
    // On the heap because ZabXDR_FreeDoc receives the record at the end and the test does not free
    // it itself.
    auto* doc = static_cast<ZabDoc*>(std::calloc(1, sizeof(ZabDoc)));
    FillDoc(doc, 1);
    // Without a group the value types are unknown, so encoding, decoding and free mode are all
    // expected to fail.
    X()->resv2 = nullptr;
    Levels(k2114);
    EXPECT_EQ(Encode([&](ZabXDR* x) { return ZabXDR_ZabDoc(x, doc); }), Bytes());
    Wire w;
    DocWire(w, 1, k2114);
    ZabDoc dec{};
    EXPECT_FALSE(Decode(w, [&](ZabXDR* x) { return ZabXDR_ZabDoc(x, &dec); }));
    // The refusal comes before the first unit is read, even though the location and table name
    // would not need the group.
    EXPECT_EQ(ms_->Consumed(), 0u);
    // Free mode reports 0 and leaves the record whole. Freeing just the parts that need no group
    // would lose the texts among the values.
    EXPECT_EQ(Free([&](ZabXDR* x) { return ZabXDR_ZabDoc(x, doc); }), 0);
    EXPECT_EQ(ZabXDR_FreeDoc(nullptr, doc), 0);
    ASSERT_NE(doc->handle, nullptr) << "nothing was released without the group";
    EXPECT_EQ(ZabXDR_FreeDoc(&g_.grp, doc), 1);
    // A null record counts as released, with or without a group.
    EXPECT_EQ(ZabXDR_FreeDoc(&g_.grp, nullptr), 1);
    EXPECT_EQ(ZabXDR_FreeDoc(nullptr, nullptr), 1);
}

// ======== Lists ========

// A list of n documents built as the decoder would.
ZabDocList* MakeList(int n) {
    // Zeroed memory gives a null next, which ends the list; the same holds for the nodes added
    // below.
    auto* head = static_cast<ZabDocList*>(std::calloc(1, sizeof(ZabDocList)));
    ZabDocList* node = head;
    for (int k = 0; k < n; ++k) {
        // Even documents carry extra_info and odd ones do not, so both forms occur in one list.
        FillDoc(&node->doc, k, k % 2 == 0);
        // Links the new node behind the current one and then steps onto it. No node is added after
        // the last document, since an empty one would be encoded as a further document.
        if (k + 1 < n) node = node->next = static_cast<ZabDocList*>(std::calloc(1, sizeof(ZabDocList)));
    }
    return head;
}

TEST_F(DocTest, ListOfTwo) {
    ZabDocList* list = MakeList(2);
    Wire w;
    // The link unit follows the whole document: 0 says that another document comes next, 1 ends
    // the list.
    DocWire(w, 0, k2114, true).Present();
    DocWire(w, 1, k2114, false).Absent();
    Check<ZabXDR_ZabDocList>("document 1, presence 0, document 2, presence 1", k2114, *list, w);
    // Free mode releases the nodes behind the head but not the head itself, which belongs to the
    // caller and is freed here.
    EXPECT_EQ(list->next, nullptr);
    std::free(list);
}

TEST_F(DocTest, ListOf100000DocumentsWithoutRecursion) {
    constexpr int kDocs = 100000;
    ZabDocList* list = MakeList(kDocs);
    Levels(k2210);
    // The largest document here takes 152 bytes (five-digit k, with extra_info) and its link 4, so
    // 160 per document is enough. The fixture's first buffer of 65536 bytes would hold only a few
    // hundred.
    Grow(size_t{kDocs} * 160);
    const Bytes wire = Encode([&](ZabXDR* x) { return ZabXDR_ZabDocList(x, list); });
    ASSERT_FALSE(wire.empty());
    // Only the tail is compared with hand-written bytes. The last index, 99999, is odd, hence no
    // extra_info, and its link unit is 1.
    Wire last;
    DocWire(last, kDocs - 1, k2210, false).Absent();
    ASSERT_GE(wire.size(), last.bytes().size());
    EXPECT_TRUE(std::equal(last.bytes().begin(), last.bytes().end(),
                           wire.end() - static_cast<long>(last.bytes().size())));

    ZabDocList* dec = static_cast<ZabDocList*>(std::calloc(1, sizeof(ZabDocList)));
    // Reads back what the encoding left in the stream's buffer, so the large wire is not loaded
    // again.
    ms_->StartDecode();
    ASSERT_EQ(ZabXDR_ZabDocList(X(), dec), 1);
    EXPECT_EQ(ms_->Consumed(), wire.size());
    int n = 0;
    for (ZabDocList* p = dec; p != nullptr; p = p->next) ++n;
    EXPECT_EQ(n, kDocs);
    // This overwrites the buffer just decoded from, while wire is a separate copy and still holds
    // the first encoding.
    EXPECT_EQ(Encode([&](ZabXDR* x) { return ZabXDR_ZabDocList(x, dec); }), wire);
    // Unlike the free mode used by Check, this call also takes the head, so no std::free follows
    // for either list.
    EXPECT_EQ(ZabXDR_FreeDocList(&g_.grp, dec), 1);
    EXPECT_EQ(ZabXDR_FreeDocList(&g_.grp, list), 1);
}

// ======== Arrays ========

// An array of n documents in chunks of per, built by a caller.
ZabDocArray MakeArray(uint32_t n, uint16_t per) {
    ZabDocArray a{};
    a.docs_num = n;
    a.docs_per = per;
    // Rounds up: 1001 documents in chunks of 1000 give 2000 / 1000 = 2 chunks.
    const uint32_t chunks = (n + per - 1) / per;
    a.docs = static_cast<ZabDoc**>(std::calloc(chunks, sizeof(ZabDoc*)));
    // The last chunk is also allocated in full; its slots past n stay zeroed and are not part of
    // the array.
    for (uint32_t c = 0; c < chunks; ++c) a.docs[c] = static_cast<ZabDoc*>(std::calloc(per, sizeof(ZabDoc)));
    // Document i sits in chunk i / per at slot i % per: with per = 300, document 1000 is slot 100
    // of chunk 3.
    for (uint32_t i = 0; i < n; ++i) FillDoc(&a.docs[i / per][i % per], static_cast<int>(i));
    return a;
}

// One count and then the documents back to back, without link units. The chunk size has no place
// on the wire, which is why arrays chunked differently must encode to the same bytes.
Bytes ArrayWire(uint32_t n, uint32_t levels) {
    Wire w;
    w.U(n);
    for (uint32_t i = 0; i < n; ++i) DocWire(w, static_cast<int>(i), levels);
    return w;
}

TEST_F(DocTest, EmptyArrayIsOneUnit) {
    ZabDocArray a{};
    Check<ZabXDR_ZabDocArray>("no documents", k2114, a, Wire().U(0));
    ZabDocArray dec{};
    ASSERT_TRUE(Decode(Wire().U(0), [&](ZabXDR* x) { return ZabXDR_ZabDocArray(x, &dec); }));
    // No chunk is allocated for a count of 0.
    EXPECT_EQ(dec.docs, nullptr);
}

TEST_F(DocTest, ArraysDecodeIntoChunksOf1000) {
    // The 2500 documents of the last case need more than the fixture's first 65536 bytes.
    Grow(1 << 20);
    struct Case {
        uint32_t n;
        uint16_t per;  // the encoder's own chunks
        // Documents expected in each decoded chunk, whatever the value of per: 2500 documents sent
        // from chunks of 300 arrive as 1000, 1000 and 500.
        std::vector<uint32_t> decoded_chunks;
    } cases[] = {
        {3, 1, {3}},
        {1000, 7, {1000}},
        {1001, 1000, {1000, 1}},
        {2500, 300, {1000, 1000, 500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        Levels(k2209);
        ZabDocArray a = MakeArray(c.n, c.per);
        const Bytes wire = ArrayWire(c.n, k2209);
        EXPECT_EQ(Encode([&](ZabXDR* x) { return ZabXDR_ZabDocArray(x, &a); }), wire);
        ZabDocArray dec{};
        ASSERT_TRUE(Decode(wire, [&](ZabXDR* x) { return ZabXDR_ZabDocArray(x, &dec); }));
        EXPECT_EQ(dec.docs_num, c.n);
        EXPECT_EQ(dec.docs_per, 1000);
        for (size_t k = 0; k < c.decoded_chunks.size(); ++k) {
            ASSERT_NE(dec.docs[k], nullptr);
            // The last document of each chunk is in place (and the sanitizers see the chunk's end).
            const ZabDoc& last = dec.docs[k][c.decoded_chunks[k] - 1];
            // FillDoc stores the document's index in this value. For chunk 2 of the 2500 case that
            // is 2000 + 500 - 1 = 2499.
            EXPECT_EQ(last.flds[2].i, static_cast<int32_t>(k * 1000 + c.decoded_chunks[k] - 1));
        }
        EXPECT_EQ(Encode([&](ZabXDR* x) { return ZabXDR_ZabDocArray(x, &dec); }), wire);
        EXPECT_EQ(FreeAtLevel0<ZabXDR_ZabDocArray>(&dec), 1);
        EXPECT_EQ(dec.docs, nullptr);
        // The same routine releases an array with the encoder's own chunk size, so it has to go by
        // docs_per and not by a fixed 1000.
        EXPECT_EQ(FreeAtLevel0<ZabXDR_ZabDocArray>(&a), 1);
    }
}

TEST_F(DocTest, ArrayTruncationsRelease) {
    // Three documents in chunks of two make the encoder cross a chunk boundary, and the prefixes
    // cut by Check end inside each of the documents.
    ZabDocArray a = MakeArray(3, 2);
    Check<ZabXDR_ZabDocArray>("three documents", k2114, a, ArrayWire(3, k2114));
}

TEST_F(DocTest, ArrayCountFromThePeerIsNotTrusted) {
    // Four billion documents announced, two sent: the decoder fails after them, having allocated one
    // chunk, and free mode walks exactly what is there.
    Wire w;
    w.U(4000000000u);
    DocWire(w, 0, 0);
    DocWire(w, 1, 0);
    Levels(0);
    ZabDocArray dec{};
    // Fails when the third document finds no bytes left.
    EXPECT_FALSE(Decode(w, [&](ZabXDR* x) { return ZabXDR_ZabDocArray(x, &dec); }));
    // The count stands at the size of the one chunk allocated, neither the 2 documents received
    // nor the announced number. Free mode walks by docs_num, so it must not exceed the slots that
    // exist.
    EXPECT_EQ(dec.docs_num, 1000u);
    EXPECT_EQ(FreeAtLevel0<ZabXDR_ZabDocArray>(&dec), 1);
    EXPECT_EQ(dec.docs, nullptr);
}

TEST_F(DocTest, ArrayMisuse) {
    Levels(0);
    ZabDocArray a = MakeArray(2, 2);
    // A chunk size of 0 cannot locate any document. Encoding and free mode both refuse it and
    // leave the documents in place, so setting it back to 2 makes the array usable again.
    a.docs_per = 0;
    EXPECT_EQ(Encode([&](ZabXDR* x) { return ZabXDR_ZabDocArray(x, &a); }), Bytes()) << "chunk size 0";
    EXPECT_EQ(FreeAtLevel0<ZabXDR_ZabDocArray>(&a), 0);
    a.docs_per = 2;
    const Bytes wire = ArrayWire(2, 0);
    // Decoding over a filled array would lose its documents, so it fails and the old count stays.
    EXPECT_FALSE(Decode(wire, [&](ZabXDR* x) { return ZabXDR_ZabDocArray(x, &a); }))
        << "only into an empty array";
    EXPECT_EQ(a.docs_num, 2u);
    EXPECT_EQ(ZabXDR_FreeDocArray(nullptr, nullptr), 1);
    // A shallow copy: from here on heap owns the chunks and a must not be released as well.
    auto* heap = static_cast<ZabDocArray*>(std::malloc(sizeof a));
    *heap = a;
    // With documents present the group is needed. The failed call keeps both the documents and the
    // record, so the next call can still release them.
    EXPECT_EQ(ZabXDR_FreeDocArray(nullptr, heap), 0);
    EXPECT_EQ(ZabXDR_FreeDocArray(&g_.grp, heap), 1);
}

TEST_F(DocTest, ArrayOf100000Documents) {
    constexpr uint32_t kDocs = 100000;
    ZabDocArray a = MakeArray(kDocs, 512);
    Levels(k2210);
    Grow(size_t{kDocs} * 160);
    const Bytes wire = Encode([&](ZabXDR* x) { return ZabXDR_ZabDocArray(x, &a); });
    ASSERT_FALSE(wire.empty());
    ZabDocArray dec{};
    ms_->StartDecode();
    ASSERT_EQ(ZabXDR_ZabDocArray(X(), &dec), 1);
    EXPECT_EQ(dec.docs_num, kDocs);
    // The encoder's chunks of 512 become 100 chunks of 1000, and the last document is 99 * 1000 +
    // 999 = 99999.
    EXPECT_EQ(dec.docs[99][999].flds[2].i, 99999);
    EXPECT_EQ(Encode([&](ZabXDR* x) { return ZabXDR_ZabDocArray(x, &dec); }), wire);
    EXPECT_EQ(FreeAtLevel0<ZabXDR_ZabDocArray>(&dec), 1);
    EXPECT_EQ(FreeAtLevel0<ZabXDR_ZabDocArray>(&a), 1);
}

// ======== Handles and segments ========

TEST_F(DocTest, HandlesAndSegments) {
    ZabResHandle r{9, 20, 1, -1, 'L'};
    Check<ZabXDR_ZabResHandle>("resource handle", 0, r, Wire().I(9).I(20).U(1).U(0xFFFFFFFF).B('L'));

    // The numeric members all differ, so two members swapped on the wire would show.
    ZabDocHandle h{};
    Put(h.name, "12FAAA");
    h.off = 1;
    h.len = 2;
    h.comp_off = 3;
    h.comp_len = 4;
    h.annot = 'Y';
    h.comp_type = 'Z';
    h.rid = 5;
    h.pri_nid = 6;
    h.sec_nid = 7;
    h.extra_info = Dup("ext");
    // The part that is the same at both levels; extra_info comes after it from 2114 on.
    const Bytes head = Wire().T("12FAAA").U(1).U(2).U(3).U(4).B('Y').B('Z').I(5).U(6).U(7);
    Check<ZabXDR_ZabDocHandle>("handle at 2114", k2114, h, Wire().Raw(head).T("ext"));
    EXPECT_EQ(h.extra_info, nullptr);
    // Check has released the first copy, so the level 0 part needs a new one. It must be freed
    // although this level does not send it.
    h.extra_info = Dup("ext");
    Levels(0);
    EXPECT_EQ(Encode([&](ZabXDR* x) { return ZabXDR_ZabDocHandle(x, &h); }), head)
        << "no extra_info before 2114";
    EXPECT_EQ(ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabDocHandle>, &h), 1);
    EXPECT_EQ(h.extra_info, nullptr) << "released at every level";

    ZabSegment s{};
    s.agid = 20;
    Put(s.table_name, "SEG1");
    s.start_date = 19000;
    // Needs more than 32 bits, so the two levels below must give different results for it.
    s.stop_date = int64_t{1} << 33;
    s.post_date = -1;
    s.mask = 0x3;
    s.ins_rows = 10;
    s.max_rows = 10000000;
    Check<ZabXDR_ZabSegment>("segment at 2210", k2210, s,
                             Wire()
                                 .I(20)
                                 .T("SEG1")
                                 .H(19000)
                                 .H(int64_t{1} << 33)
                                 .H(-1)
                                 .H(0)
                                 .H(0)
                                 .H(0)
                                 .H(0)
                                 .H(0)
                                 .U(3)
                                 .U(10)
                                 .U(0)
                                 .U(0)
                                 .U(0)
                                 .U(10000000));
    // Before 2210 the 64-bit members travel as one unit each. A value that is too large is held at
    // the maximum, so 2^33 becomes 0x7FFFFFFF, while -1 fits and stays 0xFFFFFFFF.
    Levels(k2209);
    EXPECT_EQ(Encode([&](ZabXDR* x) { return ZabXDR_ZabSegment(x, &s); }), Bytes(Wire()
                                                                                     .I(20)
                                                                                     .T("SEG1")
                                                                                     .U(19000)
                                                                                     .U(0x7FFFFFFF)
                                                                                     .U(0xFFFFFFFF)
                                                                                     .U(0)
                                                                                     .U(0)
                                                                                     .U(0)
                                                                                     .U(0)
                                                                                     .U(0)
                                                                                     .U(3)
                                                                                     .U(10)
                                                                                     .U(0)
                                                                                     .U(0)
                                                                                     .U(0)
                                                                                     .U(10000000)));
}

TEST_F(DocTest, SegmentConditionNarrowedForOlderPeers) {
    ZabDBSeg seg{};
    Put(seg.table_name, "SEG1");
    seg.type = 'B';
    seg.op = 0x400;
    seg.val[0].b = 5;
    // For an older peer type B is sent as I, and this value keeps just its low 32 bits: 2^32 + 7
    // arrives as 7. That differs from ZabSegment, where a value too large is held at the maximum.
    seg.val[1].b = (int64_t{1} << 32) + 7;
    Levels(k2209);
    EXPECT_EQ(Encode([&](ZabXDR* x) { return ZabXDR_ZabDBSeg(x, &seg); }),
              Bytes(Wire().T("SEG1").B('I').U(0x400).I(5).I(7)));
    // The caller's record is not changed.
    EXPECT_EQ(seg.type, 'B');
    EXPECT_EQ(seg.val[0].b, 5);
    EXPECT_EQ(seg.val[1].b, (int64_t{1} << 32) + 7);
    Check<ZabXDR_ZabDBSeg>("2210 keeps B", k2210, seg,
                           Wire().T("SEG1").B('B').U(0x400).H(5).H((int64_t{1} << 32) + 7));

    // The second value stays null and is still sent, as a null text.
    ZabDBSeg str{};
    Put(str.table_name, "SEG2");
    str.type = 'S';
    str.op = 0x1;
    str.val[0].str = Dup("a%");
    Check<ZabXDR_ZabDBSeg>("string condition", k2209, str, Wire().T("SEG2").B('S').U(1).T("a%").NullText());
    EXPECT_EQ(str.val[0].str, nullptr);
}

// ======== Conditions ========

TEST_F(DocTest, TextSearchChains) {
    // The head is a local variable, so free mode may release its text and the nodes behind it, but
    // not the head.
    ZabTextSearch ts{2, Dup("invoice"), nullptr};
    ts.next = static_cast<ZabTextSearch*>(std::calloc(1, sizeof(ZabTextSearch)));
    *ts.next = {4, Dup("paid"), nullptr};
    Check<ZabXDR_ZabTextSearch>("two conditions", 0, ts,
                                Wire().U(2).T("invoice").Present().U(4).T("paid").Absent());
    EXPECT_EQ(ts.next, nullptr);
    EXPECT_EQ(ts.str, nullptr);

    constexpr int kNodes = 100000;
    Wire w;
    // Three units per node: a number, a null text and the link, which is 0 up to the last node and
    // 1 there.
    for (int k = 0; k < kNodes; ++k) w.U(static_cast<uint32_t>(k % 7)).NullText().U(k + 1 < kNodes ? 0 : 1);
    ZabTextSearch dec{};
    ASSERT_TRUE(Decode(w, [&](ZabXDR* x) { return ZabXDR_ZabTextSearch(x, &dec); }));
    // The chain takes 100000 * 12 = 1200000 bytes, more than the fixture's first buffer can take
    // when encoding.
    Grow(w.bytes().size());
    EXPECT_EQ(Encode([&](ZabXDR* x) { return ZabXDR_ZabTextSearch(x, &dec); }), w.bytes());
    EXPECT_EQ(ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabTextSearch>, &dec), 1);
}

TEST_F(DocTest, NoteCondition) {
    ZabAnnSearch as{1, 'R', Dup("urgent")};
    Check<ZabXDR_ZabAnnSearch>("colour and text", 0, as, Wire().I(1).B('R').T("urgent"));
}

// ======== Notes, named queries, loads, message fields ========

ZabAnn SampleNote() {
    ZabAnn a{};
    a.id = 3;
    Put(a.userid, "ALICE");
    a.type = 0x5;
    a.time_stamp = 1700000000;
    a.page = 2;
    a.text_buf = Dup("Checked");
    a.x_off = -10;
    a.y_off = 20;
    // Distinct byte values, so that a shifted or reordered block would not match.
    for (int k = 0; k < 32; ++k) a.reserved[k] = static_cast<uint8_t>(k);
    return a;
}

// The bytes of SampleNote up to the image, which the callers append themselves. The time stamp
// takes two units at 2210 and one before. The 32 reserved bytes go out without a length and need
// no padding.
Bytes NoteHead(uint32_t levels) {
    uint8_t reserved[32];
    for (int k = 0; k < 32; ++k) reserved[k] = static_cast<uint8_t>(k);
    Wire w;
    w.I(3).T("ALICE").U(5);
    if (levels & ZABXDR_VERSION_2210) {
        w.H(1700000000);
    } else {
        w.U(1700000000);
    }
    w.U(2).T("Checked").I(-10).I(20).Opaque(reserved, 32);
    return w;
}

TEST_F(DocTest, NotesByLevel) {
    ZabAnn a = SampleNote();
    Check<ZabXDR_ZabAnn>("2209: no image part", k2209, a, NoteHead(k2209));
    // A new note each time, since Check has released the text of the previous one.
    a = SampleNote();
    Check<ZabXDR_ZabAnn>("2210: an empty image is the single unit 0", k2210, a,
                         Wire().Raw(NoteHead(k2210)).U(0));
    a = SampleNote();
    a.image_buf_size = 5;
    // Allocated with malloc because free mode releases it. On the wire the 5 bytes are padded to 8
    // after their length.
    a.image_buf = static_cast<char*>(std::malloc(5));
    std::memcpy(a.image_buf, "GIF89", 5);
    Check<ZabXDR_ZabAnn>("2210 with an image", k2210, a, Wire().Raw(NoteHead(k2210)).U(5).Opaque("GIF89", 5));
    EXPECT_EQ(a.image_buf, nullptr) << "released (at level 0) and nulled";
    EXPECT_EQ(a.text_buf, nullptr);
}

TEST_F(DocTest, NamedQueriesLoadsAndMessageFields) {
    ZabNamedQuery nq{5, 42, "", Dup("[CRIT]\nName=Smith\n")};
    Put(nq.name, "mine");
    Check<ZabXDR_ZabNamedQuery>("named query", 0, nq, Wire().I(5).I(42).T("mine").T("[CRIT]\nName=Smith\n"));

    ZabLoad load{20, 1, 2, "", 19000, int64_t{1} << 35, -1};
    Put(load.name, "ABCDEFGHIJK");
    Check<ZabXDR_ZabLoad>("load at 2210", k2210, load,
                          Wire().I(20).U(1).U(2).T("ABCDEFGHIJK").H(19000).H(int64_t{1} << 35).H(-1));

    // For a type other than S the text sits in the record's own not_str array and str stays null.
    // With S it is the other way round, and str is released by free mode.
    ZabMsgField num{'I', nullptr, ""};
    Put(num.not_str, "1234");
    Check<ZabXDR_ZabMsgField>("a number travels as its text form", 0, num, Wire().B('I').T("1234"));
    ZabMsgField text{'S', Dup("owned text"), ""};
    Check<ZabXDR_ZabMsgField>("a string as an owned text", 0, text, Wire().B('S').T("owned text"));
    EXPECT_EQ(text.str, nullptr);
    ZabMsgField longer{};
    // 33 digits and a terminator are more than not_str takes; decoding must fail and not cut the
    // number short.
    Levels(0);
    EXPECT_FALSE(Decode(Wire().B('D').T(std::string(33, '9')),
                        [&](ZabXDR* x) { return ZabXDR_ZabMsgField(x, &longer); }));
}

// ======== Data blocks ========

TEST_F(DocTest, DataBlocks) {
    Levels(0);
    // 12 bytes in all: the length, five characters and three bytes of padding.
    const Bytes five = Wire().U(5).Opaque("abcde", 5);
    struct Case {
        const char* what;
        bool caller_buffer;
        // Limits a buffer supplied by the caller: 5 is just enough for the block and 4 is one
        // short, although the padded data takes 8 on the wire. With a null pointer the decoder
        // allocates and 0 is passed.
        uint32_t buf_size;
        Bytes wire;
        bool ok;
    } cases[] = {
        {"into a new block", false, 0, five, true},
        {"into a caller buffer that fits", true, 5, five, true},
        {"past the caller buffer", true, 4, five, false},
        {"length 0 into a new block", false, 0, Wire().U(0), true},
        {"length 0 with a caller buffer", true, 8, Wire().U(0), true},
        {"announced longer than sent", false, 0, Wire().U(0x7FFFFFFF).Opaque("abcd", 4), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char mine[8] = {};
        char* buf = c.caller_buffer ? mine : nullptr;
        // A start value that no case sends, so the check for length 0 shows that the decoder wrote
        // it.
        uint32_t len = 99;
        EXPECT_EQ(Decode(c.wire, [&](ZabXDR* x) { return ZabXDR_DATA(x, &buf, &len, c.buf_size); }), c.ok);
        if (!c.ok) {
            // After a failure the pointer is as it was before the call: no partly filled block is
            // left for the caller to free.
            EXPECT_EQ(buf, c.caller_buffer ? mine : nullptr);
            continue;
        }
        // Four bytes are just the length unit, which marks the cases of length 0. The pointer
        // becomes null there even if the caller supplied a buffer.
        if (c.wire.size() == 4) {
            EXPECT_EQ(buf, nullptr) << "length 0 sets the pointer to null";
            EXPECT_EQ(len, 0u);
            continue;
        }
        ASSERT_NE(buf, nullptr);
        EXPECT_EQ(len, 5u);
        EXPECT_EQ(std::memcmp(buf, "abcde", 5), 0);
        EXPECT_EQ(Encode([&](ZabXDR* x) { return ZabXDR_DATA(x, &buf, &len, 0); }), c.wire);
        // Free mode may run only on a block that the decoder allocated; mine is a local array.
        if (!c.caller_buffer) {
            EXPECT_EQ(Free([&](ZabXDR* x) { return ZabXDR_DATA(x, &buf, &len, 0); }), 1);
            EXPECT_EQ(buf, nullptr) << "free mode leaves no dangling pointer";
        }
    }

    // A block larger than one read piece arrives whole, its padding after the last piece.
    std::string big(200003, 'q');
    // Letters placed every 997 bytes, so that pieces put together in the wrong place would be
    // noticed. The size 200003 is not a multiple of 4 and needs one byte of padding.
    for (size_t k = 0; k < big.size(); k += 997) big[k] = static_cast<char>('a' + k % 26);
    const Bytes wire = Wire().U(static_cast<uint32_t>(big.size())).Opaque(big.data(), big.size());
    char* buf = nullptr;
    uint32_t len = 0;
    ASSERT_TRUE(Decode(wire, [&](ZabXDR* x) { return ZabXDR_DATA(x, &buf, &len, 0); }));
    EXPECT_EQ(std::string(buf, len), big);
    Grow(wire.size());
    EXPECT_EQ(Encode([&](ZabXDR* x) { return ZabXDR_DATA(x, &buf, &len, 0); }), wire);
    std::free(buf);

    // A length without data is refused, since sending the 3 alone would make the peer wait for
    // bytes that do not come.
    char* none = nullptr;
    uint32_t some = 3;
    EXPECT_EQ(Encode([&](ZabXDR* x) { return ZabXDR_DATA(x, &none, &some, 0); }), Bytes())
        << "no bytes to send";
}

}  // namespace
