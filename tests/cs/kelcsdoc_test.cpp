// One-block documents: where the extra bytes, the handle, the values and the strings lie; create
// with its reuse rules, duplicate and minimize; decoding rows into a create block in place (its
// strings bounded by their slots); releases; and the comparisons of documents and handles.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cs/kelxdrcs_wire.h"
#include "kelcsdoc.h"
#include "kelxdrcs.h"

namespace {

using kelxdrcstest::Bytes;
using kelxdrcstest::Dup;
using kelxdrcstest::Wire;

// A group of the given field types; every 'S' field has the next length of lens.
struct Group {
    // grp holds a raw pointer into flds, so a Group must outlive every call that gets &grp, and a
    // copied Group would still point at the field array of the one it was copied from.
    ZabApplGroup grp{};
    std::vector<ZabFieldFixedInfo> flds;
    // flds gets its full size before its address is stored in grp, and nothing grows it later, so
    // grp.flds stays valid. The default agid of 20 is shared by most groups here; tests that need
    // a foreign group pass another one.
    Group(const std::string& types, std::vector<uint16_t> lens, ZabAgid agid = 20) : flds(types.size()) {
        size_t s = 0;
        for (size_t k = 0; k < types.size(); ++k) {
            flds[k].type = static_cast<ZabFieldType>(types[k]);
            // lens.at throws when the type string has more 'S' letters than lengths. For "SISS"
            // with {10, 1, 300} the lengths go to fields 0, 2 and 3, because 'I' takes none.
            if (types[k] == 'S') flds[k].info.str = {'V', lens.at(s++), 'M'};
        }
        grp.agid = agid;
        grp.flds_num = static_cast<ZabIndex>(flds.size());
        grp.flds = flds.data();
    }
};

const char* Base(const void* p) {
    return static_cast<const char*>(p);
}

// reuse travels in through the same pointer that brings the result out. After the call the caller
// may use only the returned block, since the old one may have been released. The check is an
// EXPECT because ASSERT cannot be used in a function that returns a value.
ZabDoc* Create(Group& g, uint32_t extra, ZabDoc* reuse = nullptr) {
    ZabDoc* doc = reuse;
    EXPECT_EQ(ZabCS_DocAllocate(&g.grp, &doc, extra, ZAB_DOC_ALLOC_METHOD_CREATE), ZABCS_OKAY);
    return doc;
}

TEST(DocBlock, LayoutOfExtraBytesHandleAndValues) {
    // The single string of length 10 reserves 11 bytes, which is the last term of the block size
    // checked below.
    Group g("BSDN", {10});
    struct Case {
        uint32_t extra;
        size_t rounded;
    } cases[] = {{0, 0}, {5, 8}, {8, 8}, {16, 16}, {17, 24}};
    // The extra size is rounded up to the next multiple of 8, so 5 becomes 8 and 17 becomes 24,
    // while 0, 8 and 16 stay as they are. That rounding keeps the handle and the values behind the
    // extra bytes aligned.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        ZabDoc* doc = Create(g, c.extra);
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(doc->alloc_type, ZAB_DOC_ALLOC_TYPE_CREATE);
        EXPECT_EQ(Base(doc->handle) - Base(doc), static_cast<ptrdiff_t>(sizeof(ZabDoc) + c.rounded));
        EXPECT_EQ(Base(doc->flds) - Base(doc->handle), static_cast<ptrdiff_t>(sizeof(ZabDocHandle)));
        // 64-bit values and doubles are aligned in the block.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(doc->flds) % alignof(int64_t), 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(doc->handle) % alignof(ZabDocHandle), 0u);
        // The string area begins right behind the fourth and last value, and the first 'S' field
        // owns its start.
        EXPECT_EQ(doc->flds[1].str, Base(doc->flds + 4));
        EXPECT_EQ(doc->blk_size,
                  sizeof(ZabDoc) + c.rounded + sizeof(ZabDocHandle) + 4 * sizeof(ZabField) + 11);
        EXPECT_EQ(doc->handle->extra_info, nullptr);
        EXPECT_STREQ(doc->flds[1].str, "");
        // The caller's bytes start right after the record.
        std::memset(reinterpret_cast<char*>(doc) + sizeof(ZabDoc), 0x5A, c.rounded);
        // The writes touch the values and the full declared string length, so a block that is too
        // small shows up under the sanitizers. Ten bytes of 'x' leave the eleventh for the
        // terminator.
        doc->flds[0].b = -1;
        doc->flds[2].d = 2.5;
        std::memset(doc->flds[1].str, 'x', 10);
        EXPECT_EQ(ZabCS_DocFree(&g.grp, doc), ZABCS_OKAY);
    }
}

TEST(DocBlock, CreateReservesDeclaredLengths) {
    Group g("SISS", {10, 1, 300});
    ZabDoc* doc = Create(g, 0);
    EXPECT_EQ(doc->flds[2].str - doc->flds[0].str, 11) << "length 10 reserves 11 bytes";
    EXPECT_EQ(doc->flds[3].str - doc->flds[2].str, 2);
    // The last slot has no successor to measure against, so its size is taken up to the end of the
    // block: 300 characters and a terminator.
    EXPECT_EQ(Base(doc) + doc->blk_size - doc->flds[3].str, 301);
    EXPECT_EQ(ZabCS_DocFree(&g.grp, doc), ZABCS_OKAY);
}

TEST(DocBlock, CreateReusesOnlyABlockOfTheSameGroupAndExtra) {
    Group g("IS", {10});
    ZabDoc* doc = Create(g, 8);
    // extra_info is an allocation of its own and not part of the block. Reuse therefore has to
    // release it and set the pointer to null, or the text would leak with each reuse.
    doc->handle->extra_info = Dup("released on reuse");
    doc->flds[0].i = 77;
    ZabDoc* again = Create(g, 8, doc);
    EXPECT_EQ(again, doc) << "same group and extra size: the block is reused";
    EXPECT_EQ(again->handle->extra_info, nullptr);
    // Values survive a reuse, so whoever fills a reused block must set every field and cannot
    // count on zeros.
    EXPECT_EQ(again->flds[0].i, 77) << "nothing else is cleared";

    // Another extra size, another group, a packed block: released and replaced (the sanitizers see
    // that nothing leaks and nothing is written past the old block).
    again->handle->extra_info = Dup("released with the block");
    // From here on again may point to released memory; only other is used.
    ZabDoc* other = Create(g, 64, again);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->blk_extra, 64u);
    std::memset(reinterpret_cast<char*>(other) + sizeof(ZabDoc), 1, 64);
    // This group has the same agid 20 and is asked for the same 64 extra bytes, but it has one
    // more field. A reuse decided by agid and extra size alone would hand back a block without a
    // third value or its 201-byte slot, and the writes below would run past its end.
    Group wider("ISS", {10, 200}, 20);
    ZabDoc* wide = Create(wider, 64, other);
    EXPECT_EQ(wide->blk_flds, 3);
    std::memset(wide->flds[2].str, 'w', 200);
    // The 200 bytes of 'w' carry no terminator, and the duplicate below measures the string, so
    // one is set inside the slot. The text is then 199 characters long.
    wide->flds[2].str[199] = '\0';
    // packed goes in as the source and comes back as the copy, while wide keeps the source; both
    // have to be released.
    ZabDoc* packed = wide;
    ASSERT_EQ(ZabCS_DocAllocate(&wider.grp, &packed, 64, ZAB_DOC_ALLOC_METHOD_DUPLICATE), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_DocFree(&wider.grp, wide), ZABCS_OKAY);
    // Group and extra size match this time, yet the block cannot be reused: its strings are packed
    // to their current lengths and have no room for longer ones.
    ZabDoc* fresh = Create(wider, 64, packed);
    EXPECT_EQ(fresh->alloc_type, ZAB_DOC_ALLOC_TYPE_CREATE);
    EXPECT_EQ(ZabCS_DocFree(&wider.grp, fresh), ZABCS_OKAY);
}

TEST(DocBlock, MinimizePacksAndShrinks) {
    Group g("SNSS", {10, 5, 8});
    ZabDoc* doc = Create(g, 16);
    std::memset(reinterpret_cast<char*>(doc) + sizeof(ZabDoc), 0x33, 16);
    std::strcpy(doc->flds[0].str, "abc");
    doc->flds[1].n = -4;
    std::strcpy(doc->flds[2].str, "");
    // This text uses its declared length of 8 completely, so its packed size of 9 bytes equals its
    // slot.
    std::strcpy(doc->flds[3].str, "12345678");
    std::strcpy(doc->handle->name, "7FAAA");
    doc->handle->off = 99;
    doc->handle->extra_info = Dup("kept");
    // Taken before the call, because minimizing may move the block and replace doc. It is the size
    // of the part that is never packed: record, extra bytes, handle and values.
    const size_t strings_off = static_cast<size_t>(doc->flds[0].str - Base(doc));

    ASSERT_EQ(ZabCS_DocAllocate(&g.grp, &doc, 16, ZAB_DOC_ALLOC_METHOD_MINIMIZE), ZABCS_OKAY);
    EXPECT_EQ(doc->alloc_type, ZAB_DOC_ALLOC_TYPE_PACKED);
    // The slots took 11 + 6 + 9 = 26 bytes; packed, the strings take 4 + 0 + 9 = 13.
    EXPECT_EQ(doc->blk_size, strings_off + 4 + 9) << "\"abc\" keeps 4 bytes, \"\" none";
    // The string pointers are absolute, so they must be set again for the packed positions and for
    // a block that has moved.
    EXPECT_EQ(doc->flds[0].str, Base(doc) + strings_off);
    EXPECT_STREQ(doc->flds[0].str, "abc");
    EXPECT_EQ(doc->flds[2].str, nullptr) << "an empty string becomes null";
    EXPECT_STREQ(doc->flds[3].str, "12345678");
    EXPECT_EQ(doc->flds[1].n, -4);
    EXPECT_STREQ(doc->handle->name, "7FAAA");
    EXPECT_EQ(doc->handle->off, 99u);
    EXPECT_STREQ(doc->handle->extra_info, "kept");
    for (size_t k = 0; k < 16; ++k) EXPECT_EQ(Base(doc)[sizeof(ZabDoc) + k], 0x33);

    // Minimizing again changes nothing.
    ZabDoc* same = doc;
    // The null string left by the first pass counts as 0 bytes, so the sum is 13 again and the
    // block keeps its size.
    ASSERT_EQ(ZabCS_DocAllocate(&g.grp, &same, 16, ZAB_DOC_ALLOC_METHOD_MINIMIZE), ZABCS_OKAY);
    EXPECT_EQ(same->blk_size, strings_off + 13);
    EXPECT_STREQ(same->flds[3].str, "12345678");
    EXPECT_EQ(ZabCS_DocFree(&g.grp, same), ZABCS_OKAY);
}

TEST(DocBlock, DuplicateIsAnIndependentPackedCopy) {
    Group g("SBS", {10, 4});
    ZabDoc* src = Create(g, 8);
    // Seven characters and the terminator fill the 8 extra bytes exactly.
    std::memcpy(reinterpret_cast<char*>(src) + sizeof(ZabDoc), "EXTRA!!", 8);
    std::strcpy(src->table_name, "SEG9");
    std::strcpy(src->flds[0].str, "hello");
    // The value needs more than 32 bits; a copy through a narrower type would arrive as 0.
    src->flds[1].b = int64_t{1} << 50;
    src->flds[2].str[0] = '\0';
    src->handle->rid = 5;
    src->handle->extra_info = Dup("own copy");

    ZabDoc* dup = src;
    ASSERT_EQ(ZabCS_DocAllocate(&g.grp, &dup, 8, ZAB_DOC_ALLOC_METHOD_DUPLICATE), ZABCS_OKAY);
    ASSERT_NE(dup, src);
    EXPECT_EQ(dup->alloc_type, ZAB_DOC_ALLOC_TYPE_PACKED);
    EXPECT_EQ(std::memcmp(Base(dup) + sizeof(ZabDoc), "EXTRA!!", 8), 0);
    EXPECT_STREQ(dup->table_name, "SEG9");
    EXPECT_STREQ(dup->flds[0].str, "hello");
    // The copied string must lie inside the new block. A pointer taken over from the source would
    // pass the text comparison above but fail here.
    EXPECT_GE(dup->flds[0].str, Base(dup));
    EXPECT_LT(dup->flds[0].str, Base(dup) + dup->blk_size);
    EXPECT_EQ(dup->flds[1].b, int64_t{1} << 50);
    EXPECT_EQ(dup->flds[2].str, nullptr);
    EXPECT_EQ(dup->handle->rid, 5);
    EXPECT_NE(dup->handle->extra_info, src->handle->extra_info);
    EXPECT_EQ(src->alloc_type, ZAB_DOC_ALLOC_TYPE_CREATE) << "the source is not changed";
    EXPECT_EQ(src->flds[2].str[0], '\0');
    // Packing turns "" into null and the comparison tells the two apart, so a duplicate of a
    // document with an empty string does not compare equal to its source. Once that field holds
    // "x", the next duplicate does.
    EXPECT_EQ(ZabCS_DocCmp(&g.grp, src, &g.grp, dup), 1) << "\"\" against null";
    std::strcpy(src->flds[2].str, "x");
    ZabDoc* dup2 = src;
    ASSERT_EQ(ZabCS_DocAllocate(&g.grp, &dup2, 8, ZAB_DOC_ALLOC_METHOD_DUPLICATE), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_DocCmp(&g.grp, src, &g.grp, dup2), 0);

    // Releasing one leaves the other intact.
    EXPECT_EQ(ZabCS_DocFree(&g.grp, src), ZABCS_OKAY);
    EXPECT_STREQ(dup->handle->extra_info, "own copy");
    EXPECT_STREQ(dup->flds[0].str, "hello");
    EXPECT_EQ(ZabCS_DocFree(&g.grp, dup), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_DocFree(&g.grp, dup2), ZABCS_OKAY);
}

TEST(DocBlock, DuplicateOfADecodedDocument) {
    Group g("IS", {4});
    // A decoded document is no block: record, value array and string are separate allocations.
    // calloc leaves alloc_type at 0 and handle at null.
    auto* src = static_cast<ZabDoc*>(std::calloc(1, sizeof(ZabDoc)));
    src->flds = static_cast<ZabField*>(std::calloc(2, sizeof(ZabField)));
    src->flds[0].i = 3;
    // The text has 38 characters against a declared length of 4. The duplicate must size its
    // string area by the actual text, not by the field's declaration.
    src->flds[1].str = Dup("a text longer than the declared length");
    ZabDoc* dup = src;
    ASSERT_EQ(ZabCS_DocAllocate(&g.grp, &dup, 24, ZAB_DOC_ALLOC_METHOD_DUPLICATE), ZABCS_OKAY);
    EXPECT_EQ(dup->handle, nullptr) << "no handle stays no handle";
    EXPECT_STREQ(dup->flds[1].str, "a text longer than the declared length");
    for (size_t k = 0; k < 24; ++k)
        EXPECT_EQ(Base(dup)[sizeof(ZabDoc) + k], 0) << "a decoded document has no extra bytes";
    EXPECT_EQ(ZabCS_DocCmp(&g.grp, src, &g.grp, dup), 0);
    EXPECT_EQ(ZabCS_DocFree(&g.grp, src), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_DocFree(&g.grp, dup), ZABCS_OKAY);
}

TEST(DocBlock, RefusedRequests) {
    Group g("IS", {4});
    // Duplicate and minimize need a document to start from, so a null one is refused, whereas
    // create takes null to mean a new block.
    ZabDoc* none = nullptr;
    EXPECT_EQ(ZabCS_DocAllocate(&g.grp, &none, 0, ZAB_DOC_ALLOC_METHOD_DUPLICATE), ZABCS_LOGIC_ERROR);
    EXPECT_EQ(ZabCS_DocAllocate(&g.grp, &none, 0, ZAB_DOC_ALLOC_METHOD_MINIMIZE), ZABCS_LOGIC_ERROR);
    EXPECT_EQ(ZabCS_DocAllocate(&g.grp, nullptr, 0, ZAB_DOC_ALLOC_METHOD_CREATE), ZABCS_LOGIC_ERROR);
    EXPECT_EQ(ZabCS_DocAllocate(&g.grp, &none, 0, static_cast<ZabDocAllocMethod>(3)), ZABCS_LOGIC_ERROR);

    auto* decoded = static_cast<ZabDoc*>(std::calloc(1, sizeof(ZabDoc)));
    ZabDoc* p = decoded;
    EXPECT_EQ(ZabCS_DocAllocate(&g.grp, &p, 0, ZAB_DOC_ALLOC_METHOD_MINIMIZE), ZABCS_LOGIC_ERROR)
        << "only a block can be minimized";
    // A refused request leaves the caller's pointer alone, so the caller still owns the document
    // and can release it.
    EXPECT_EQ(p, decoded);
    Group other("IS", {4}, 21);
    ZabDoc* block = Create(g, 0);
    p = block;
    EXPECT_EQ(ZabCS_DocAllocate(&other.grp, &p, 0, ZAB_DOC_ALLOC_METHOD_MINIMIZE), ZABCS_LOGIC_ERROR)
        << "a block of another group";

    // The refusal comes before anything is released; the next line frees the same block with its
    // group.
    EXPECT_EQ(ZabCS_DocFree(nullptr, block), ZABCS_LOGIC_ERROR);
    EXPECT_EQ(ZabCS_DocFree(&g.grp, block), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_DocFree(&g.grp, decoded), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_DocFree(&g.grp, nullptr), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_DocListFree(&g.grp, nullptr), ZABCS_OKAY);
    // With nothing to release even a null group is accepted, unlike the call above that had a
    // document but no group.
    EXPECT_EQ(ZabCS_DocArrayFree(nullptr, nullptr), ZABCS_OKAY);
    ZabCS_DocHandleFree(nullptr);
    ZabCS_ResHandleFree(nullptr);

    auto* h = static_cast<ZabDocHandle*>(std::calloc(1, sizeof(ZabDocHandle)));
    h->extra_info = Dup("freed with the handle");
    ZabCS_DocHandleFree(h);
    ZabCS_ResHandleFree(static_cast<ZabResHandle*>(std::calloc(1, sizeof(ZabResHandle))));
}

// ======== Decoding rows into a create block ========

class BlockDecodeTest : public kelxdrcstest::StreamTest {
  protected:
    void SetUp() override {
        // The base class is set up first, because X() is used right after it. ZabXDR_ZabDoc takes
        // only the stream and the document, so resv2 is where the decoder finds the group that
        // gives the field types and lengths.
        StreamTest::SetUp();
        X()->resv2 = &g_.grp;
        Levels(ZABXDR_VERSION_2114);
    }
    // One row of the group: an integer and a string of declared length 5.
    static Bytes Row(int32_t i, const std::string& s, bool handle, const char* extra_info) {
        // Builds the expected bytes by hand, so decoding is checked against something other than
        // the library's own encoder. extra_info counts only with a handle, where null is written
        // as a null text and not as an empty one.
        Wire w;
        w.B('C').T("SEG1");
        if (handle) {
            w.Present().T("1FAAA").U(0).U(10).U(0).U(0).B('N').B('O').I(1).U(1).U(0);
            if (extra_info != nullptr) {
                w.T(extra_info);
            } else {
                w.NullText();
            }
        } else {
            w.Absent();
        }
        // The values follow in field order, matching the "IS" of g_; they come after the handle,
        // so a string that does not fit is met only when the handle has already been read.
        w.Present().I(i).T(s);
        return w;
    }
    Group g_{"IS", {5}};
};

TEST_F(BlockDecodeTest, RowsDecodeInPlace) {
    // One block takes all rows, so the order of the cases matters: each starts from the state the
    // one before it left behind, including the missing handle and the failed string.
    ZabDoc* doc = Create(g_, 8);
    char* const slot = doc->flds[1].str;
    struct Case {
        const char* what;
        Bytes row;
        bool ok;
    } cases[] = {
        {"a row with its handle and extra_info", Row(1, "abcde", true, "e=1"), true},
        {"the next row releases the previous extra_info", Row(2, "ab", true, "e=2"), true},
        {"a row without handle", Row(3, "", false, nullptr), true},
        {"the handle comes back to its place", Row(4, "xyz", true, nullptr), true},
        {"a string longer than its slot fails", Row(5, "abcdef", true, "e=5"), false},
        {"and the block takes the next row", Row(6, "fghij", true, "e=6"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ms_->Load(c.row);
        EXPECT_EQ(ZabXDR_ZabDoc(X(), doc), c.ok ? 1 : 0);
        // After a failure the content of the block is not checked, only that the following row
        // decodes into it completely.
        if (!c.ok) continue;
        EXPECT_EQ(doc->flds[1].str, slot) << "strings stay in their slots";
        // Encoding the block again must give the same bytes. For the row with "" this shows that
        // the field stays an empty string in its slot and does not become null as in a packed
        // block.
        EXPECT_EQ(Encode([&](ZabXDR* x) { return ZabXDR_ZabDoc(x, doc); }), c.row);
        if (doc->handle != nullptr) {
            EXPECT_EQ(Base(doc->handle) - Base(doc), static_cast<ptrdiff_t>(sizeof(ZabDoc) + 8));
        }
    }
    EXPECT_STREQ(doc->flds[1].str, "fghij");
    EXPECT_EQ(ZabCS_DocFree(&g_.grp, doc), ZABCS_OKAY);
}

TEST_F(BlockDecodeTest, OnlyCreateBlocksOfTheStreamsGroupAreDecodedInto) {
    ZabDoc* doc = Create(g_, 0);
    std::strcpy(doc->flds[1].str, "abc");
    ZabDoc* packed = doc;
    ASSERT_EQ(ZabCS_DocAllocate(&g_.grp, &packed, 0, ZAB_DOC_ALLOC_METHOD_MINIMIZE), ZABCS_OKAY);
    ms_->Load(Row(1, "ab", true, nullptr));
    // The new string "ab" would even fit into the 4 bytes kept for "abc"; the kind of block
    // decides, not the length.
    EXPECT_EQ(ZabXDR_ZabDoc(X(), packed), 0) << "a packed block has no room for new strings";
    EXPECT_EQ(ms_->Consumed(), 0u);

    // Fields and lengths equal those of g_, so the agid alone makes this block foreign.
    Group other("IS", {5}, 99);
    ZabDoc* foreign = Create(other, 0);
    ms_->Load(Row(1, "ab", true, nullptr));
    EXPECT_EQ(ZabXDR_ZabDoc(X(), foreign), 0) << "a block of another group";
    EXPECT_EQ(ZabCS_DocFree(&g_.grp, packed), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_DocFree(&other.grp, foreign), ZABCS_OKAY);
}

// ======== Comparisons ========

TEST(DocCompare, DocumentsAndHandles) {
    Group g("IDSN", {8});
    ZabDoc* a = Create(g, 0);
    std::strcpy(a->handle->name, "1FAAA");
    a->handle->off = 10;
    a->flds[0].i = 1;
    a->flds[1].d = 0.5;
    std::strcpy(a->flds[2].str, "a");
    a->flds[3].n = 2;
    struct Case {
        const char* what;
        void (*change)(ZabDoc*);
        int sign;  // of the expected result: 0 equal, 1 exactly 1, -1 negative
    } cases[] = {
        {"identical", [](ZabDoc*) {}, 0},
        {"only a D field differs", [](ZabDoc* d) { d->flds[1].d = 0.25; }, 1},
        {"an S field \"a\" against \"b\"", [](ZabDoc* d) { std::strcpy(d->flds[2].str, "b"); }, -1},
        {"an S field null against \"a\"", [](ZabDoc* d) { d->flds[2].str = nullptr; }, 1},
        {"an I field", [](ZabDoc* d) { d->flds[0].i = 2; }, 1},
        {"an N field", [](ZabDoc* d) { d->flds[3].n = 0; }, 1},
        {"the handle's offset", [](ZabDoc* d) { d->handle->off = 11; }, 1},
        {"the handle's compressed length", [](ZabDoc* d) { d->handle->comp_len = 1; }, 1},
        {"the handle's name decides its sign", [](ZabDoc* d) { std::strcpy(d->handle->name, "2FAAA"); }, -1},
        {"other handle members do not count", [](ZabDoc* d) { d->handle->rid = 9; }, 0},
        {"one document without handle", [](ZabDoc* d) { d->handle = nullptr; }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // b starts as a, and the call replaces it with a fresh packed copy, so every case changes
        // its own document and a stays as it was.
        ZabDoc* b = a;
        ASSERT_EQ(ZabCS_DocAllocate(&g.grp, &b, 0, ZAB_DOC_ALLOC_METHOD_DUPLICATE), ZABCS_OKAY);
        // Some changes set the handle or a string pointer to null. Nothing leaks, because both lie
        // inside the block and extra_info is null here.
        c.change(b);
        const int r = ZabCS_DocCmp(&g.grp, a, &g.grp, b);
        // Only strings and handle names give an order, and only the sign of a negative result is
        // relied on.
        if (c.sign < 0) {
            EXPECT_LT(r, 0);
        } else {
            EXPECT_EQ(r, c.sign);
        }
        EXPECT_EQ(ZabCS_DocFree(&g.grp, b), ZABCS_OKAY);
    }
    Group other("IDSN", {8}, 21);
    // The same document stands on both sides, so nothing but the agid can make the results differ.
    EXPECT_EQ(ZabCS_DocCmp(&g.grp, a, &other.grp, a), 1) << "groups with another agid";
    EXPECT_EQ(ZabCS_DocHandleCmp(&g.grp, a->handle, &other.grp, a->handle), 1);
    EXPECT_EQ(ZabCS_DocHandleCmp(&g.grp, a->handle, &g.grp, a->handle), 0);
    EXPECT_EQ(ZabCS_DocCmp(&g.grp, nullptr, &g.grp, nullptr), 0);
    EXPECT_EQ(ZabCS_DocCmp(&g.grp, a, &g.grp, nullptr), 1);
    a->flds[2].str = nullptr;
    ZabDoc* b = a;
    ASSERT_EQ(ZabCS_DocAllocate(&g.grp, &b, 0, ZAB_DOC_ALLOC_METHOD_DUPLICATE), ZABCS_OKAY);
    EXPECT_EQ(ZabCS_DocCmp(&g.grp, a, &g.grp, b), 0) << "two null strings are equal";
    EXPECT_EQ(ZabCS_DocFree(&g.grp, b), ZABCS_OKAY);
    Group odd("IX", {});
    // The 'I' field compares equal first, so the comparison reaches 'X'. A type it does not know
    // counts as a difference, even for a document against itself.
    EXPECT_EQ(ZabCS_DocCmp(&odd.grp, a, &odd.grp, a), 1) << "a field of another type";
    EXPECT_EQ(ZabCS_DocFree(&g.grp, a), ZABCS_OKAY);
}

TEST(DocCompare, ResourceHandles) {
    const ZabResHandle base{9, 20, 1, -1, 'L'};
    EXPECT_EQ(ZabCS_ResHandleCmp(&base, &base), 0);
    ZabResHandle same = base;
    // A copy at another address shows that equality rests on the members and not on the pointer.
    EXPECT_EQ(ZabCS_ResHandleCmp(&base, &same), 0);
    void (*const changes[])(ZabResHandle*) = {
        [](ZabResHandle* r) { r->rid = 8; },         [](ZabResHandle* r) { r->agid = 21; },
        [](ZabResHandle* r) { r->pri_nid = 2; },     [](ZabResHandle* r) { r->sec_nid = 0; },
        [](ZabResHandle* r) { r->comp_type = 'O'; },
    };
    // Each change alters one member of a fresh copy, so a member left out of the comparison fails
    // its own round. The result is exactly 1, with no order implied.
    for (auto change : changes) {
        ZabResHandle r = base;
        change(&r);
        EXPECT_EQ(ZabCS_ResHandleCmp(&base, &r), 1);
    }
    EXPECT_EQ(ZabCS_ResHandleCmp(&base, nullptr), 1);
    EXPECT_EQ(ZabCS_ResHandleCmp(nullptr, nullptr), 0);
}

}  // namespace
