// Large-object descriptor: the reader and the writer against an independent encoder and decoder
// (tests/cs/peer/lo_peer.py, Python struct), pieces of any size, the table layouts, and the
// descriptors the reader refuses.
#include "kelcslo.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Checks that descriptor bytes and records agree in both directions. Encode turns a scenario name
// into bytes, Read feeds them to the reader piece by piece, and Dump prints the resulting record
// as text that must equal what PeerDecode says about the same bytes. Write goes the other way,
// collecting what the writer emits, from records that were read or built by hand in Built. The
// LargeObject tests share one ICONV startup handle, and a record that was read successfully has to
// be given back with ZabCS_LargeObjectFree.
const std::string kPeer = std::string(KEL_TEST_DATA_DIR) + "/../cs/peer/lo_peer.py";

// Collects the standard output of one peer run. A failing exit status marks the test failed but
// still returns the output, because the fatal ASSERT macros cannot be used in a function that
// returns a value.
std::string RunPeer(const std::string& args, const std::string& input_file = "") {
    std::string cmd = "python3 '" + kPeer + "' " + args;
    if (!input_file.empty()) cmd += " < '" + input_file + "'";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << cmd;
    return out;
}

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    // The unsigned type matters: a plain char above 127 could be negative and index before the
    // digits. Byte 200 gives "c8".
    for (unsigned char c : bytes) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

std::string Unhex(const std::string& hex) {
    std::string s;
    // Stopping at i + 1 drops an odd last character, so "c8" followed by a line end still gives
    // one byte.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        s += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return s;
}

std::string Encode(const std::string& scenario) {
    return Unhex(RunPeer("encode " + scenario));
}

// popen opened for reading gives only the output side, so the input travels through a temporary
// file, as one line of hex. The file can be removed right after RunPeer because pclose has waited
// for the peer to finish.
std::string PeerDecode(const std::string& bytes) {
    char path[] = "/tmp/kelcslo_testXXXXXX";
    int fd = mkstemp(path);
    std::string hex = Hex(bytes) + "\n";
    EXPECT_EQ(write(fd, hex.data(), hex.size()), static_cast<ssize_t>(hex.size()));
    close(fd);
    std::string out = RunPeer("decode", path);
    unlink(path);
    return out;
}

// The same canonical dump as the peer's, from a record.
std::string Dump(const ZabLargeObject* lo, size_t trailing = 0) {
    std::string s;
    // The head line is the longest: five numbers of ten digits with the word, spaces, line end and
    // terminator need 61 bytes. Names and values are appended outside this buffer, so their length
    // does not matter.
    char line[64];
    snprintf(line, sizeof line, "head %u %u %u %u %u\n", lo->version, lo->page_info_cpgid, lo->pages,
             lo->pages_seg, lo->segs_num);
    s += line;
    // The last segment has no table entry, so there are segs_num - 1 of them. The test for 2 keeps
    // a null table from being followed and 0 - 1 from wrapping around.
    for (uint32_t i = 0; lo->segs_num >= 2 && i < lo->segs_num - 1; ++i) {
        // Entries are numbered through all arrays: with 2000 per array, entry 4002 is at [2][2].
        const ZabLargeObjectSegment& e = lo->seg[i / lo->segs_per_array][i % lo->segs_per_array];
        snprintf(line, sizeof line, "seg %u %u ", e.comp_off, e.comp_len);
        s += line + Hex(e.name) + "\n";
    }
    for (uint32_t i = 0; i < lo->idx_names_num; ++i) s += "idx " + Hex(lo->idx_names[i].name) + "\n";
    for (uint32_t i = 0; i < lo->page_info_num; ++i) {
        const ZabLargeObjectPageInfo& p =
            lo->page_info[i / lo->page_info_per_array][i % lo->page_info_per_array];
        snprintf(line, sizeof line, "page %u ", p.page_num);
        // A missing page id prints as "-", which keeps it apart from an empty one.
        s += line + (p.page_id != nullptr ? Hex(p.page_id) : std::string("-")) + " " +
             std::to_string(p.val_num) + "\n";
        for (uint32_t v = 0; v < p.val_num; ++v) {
            snprintf(line, sizeof line, "val %u %u ", p.val[v].id, p.val[v].level);
            s += line + Hex(p.val[v].value) + "\n";
        }
    }
    // The record does not hold the number of bytes after the end mark, so the caller passes it in
    // to match the peer's last line.
    s += "end " + std::to_string(trailing) + "\n";
    return s;
}

// The handle is static because it is opened once for the whole suite and because Read and Write,
// being static, have no fixture object to take it from.
class LargeObject : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_EQ(ZabICONV_Startup(&startup_, nullptr), ZABICONV_OKAY); }
    static void TearDownTestSuite() {
        ZabICONV_Shutdown(startup_);
        startup_ = nullptr;
    }

    // Feeds bytes in pieces of the given sizes (cycled; 0 a call without bytes), then an empty call.
    static ZabCS Read(const std::string& bytes, const std::vector<size_t>& pieces, ZabLargeObject** lo) {
        size_t pos = 0;
        size_t k = 0;
        ZabCS rc = ZABCS_OKAY;
        bool first = true;
        // The test of first makes at least one call even for empty input. A list of pieces must
        // contain a size above 0, or pos would never advance.
        while (pos < bytes.size() || first) {
            size_t n = pieces.empty() ? bytes.size() : pieces[k++ % pieces.size()];
            if (n > bytes.size() - pos) n = bytes.size() - pos;
            // The flag is 1 only on the call that starts a descriptor; later calls continue the
            // record lo already points to. The first failure ends the feeding, so the caller sees
            // lo exactly as the reader left it.
            rc = ZabCS_DocGetLargeObject(startup_, bytes.data() + pos, n, first ? 1 : 0, lo);
            first = false;
            pos += n;
            if (rc != ZABCS_OKAY) return rc;
        }
        return rc;
    }

    // The callback is a lambda without captures, as a plain function pointer requires, so the sink
    // reaches it through the private pointer. The sizes of the single calls are kept as well, for
    // tests that limit them.
    static std::string Write(ZabLargeObject* lo, ZabCS* rc, std::vector<size_t>* pieces = nullptr) {
        struct Sink {
            std::string bytes;
            std::vector<size_t> pieces;
        } sink;
        *rc = ZabCS_DocPutLargeObject(startup_, lo, &sink, [](void* pri, char* buf, uint32_t len) {
            auto* s = static_cast<Sink*>(pri);
            s->bytes.append(buf, len);
            s->pieces.push_back(len);
            return 0;
        });
        if (pieces != nullptr) *pieces = sink.pieces;
        return sink.bytes;
    }

    static ZabIconvStartupHandle startup_;
};

ZabIconvStartupHandle LargeObject::startup_ = nullptr;

struct Fixture {
    const char* scenario;
    size_t trailing;  // bytes after the end mark
};
// The trailing count has to match what the peer encodes for the scenario: it goes into the
// expected dump and marks where the round trip cuts the bytes.
const Fixture kFixtures[] = {{"ten_three", 0}, {"run", 0}, {"single", 5}, {"big", 0}, {"three_pages", 0}};

TEST_F(LargeObject, ReadsPeerDescriptorsInPiecesOfAnySize) {
    // The fixed seed gives the same piece sizes on every run.
    std::mt19937 rng(30);
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.scenario);
        const std::string bytes = Encode(f.scenario);
        ASSERT_FALSE(bytes.empty());
        const std::string want = PeerDecode(bytes);
        std::vector<size_t> random_pieces;
        for (int i = 0; i < 64; ++i) random_pieces.push_back(rng() % 700);
        // In order: all at once, byte by byte, a first call that brings no bytes, and 64 sizes
        // from 0 to 699. Every field boundary is therefore also a call boundary at least once.
        const std::vector<std::vector<size_t>> ways = {{}, {1}, {0, 3, 1, 2}, random_pieces};
        for (const auto& pieces : ways) {
            ZabLargeObject* lo = nullptr;
            ASSERT_EQ(Read(bytes, pieces, &lo), ZABCS_OKAY);
            ASSERT_NE(lo, nullptr);
            // misc is set while a descriptor is incomplete and null once the end mark has been
            // read, which is what lets the end call succeed.
            EXPECT_EQ(lo->misc, nullptr);
            EXPECT_EQ(ZabCS_DocEndLargeObject(&lo), ZABCS_OKAY);
            EXPECT_EQ(Dump(lo, f.trailing), want);
            ZabCS_LargeObjectFree(lo, 1);
        }
    }
}

TEST_F(LargeObject, TablesAreSplitIntoArrays) {
    struct Case {
        const char* scenario;
        uint32_t segs_num;
        uint16_t segs_per_array;
        uint32_t page_info_num;
        uint16_t page_info_per_array;
    };
    // In these cases an array is as large as its table needs, up to 2000 segment entries or 1000
    // pages, and never below 1. The 2500 pages of "big" thus fill arrays of 1000, 1000 and 500.
    const Case cases[] = {
        {"ten_three", 4, 3, 3, 3},        // 10 pages of 3; three pages, one array of three
        {"single", 1, 1, 1, 1},           // no segment table
        {"big", 4004, 2000, 2500, 1000},  // 2000 + 2000 + 3 entries; three page arrays
        {"three_pages", 2, 1, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        ZabLargeObject* lo = nullptr;
        ASSERT_EQ(Read(Encode(c.scenario), {}, &lo), ZABCS_OKAY);
        EXPECT_EQ(lo->segs_num, c.segs_num);
        EXPECT_EQ(lo->segs_per_array, c.segs_per_array);
        EXPECT_EQ(lo->page_info_num, c.page_info_num);
        EXPECT_EQ(lo->page_info_per_array, c.page_info_per_array);
        if (c.segs_num < 2) {
            EXPECT_EQ(lo->seg, nullptr);
        }
        ZabCS_LargeObjectFree(lo, 1);
    }
}

TEST_F(LargeObject, RunningOffsetsRestartWhereTheNameChanges) {
    ZabLargeObject* lo = nullptr;
    ASSERT_EQ(Read(Encode("run"), {}, &lo), ZABCS_OKAY);
    // Four segments mean three entries, so this must hold before indexes 0 to 2 are used below.
    ASSERT_EQ(lo->segs_num, 4u);
    EXPECT_EQ(lo->page_info_cpgid, 850u);  // no code page named
    EXPECT_EQ(lo->seg[0][0].comp_off, 500u);
    EXPECT_EQ(lo->seg[0][1].comp_off, 510u);
    EXPECT_STREQ(lo->seg[0][1].name, "S1");
    // The second entry ran on from 500 to 510; under the new name S2 the count begins again at 0
    // and does not carry on from there.
    EXPECT_EQ(lo->seg[0][2].comp_off, 0u);
    EXPECT_STREQ(lo->seg[0][2].name, "S2");
    ZabCS_LargeObjectFree(lo, 1);
}

TEST_F(LargeObject, BytesAfterTheEndMarkAreIgnored) {
    ZabLargeObject* lo = nullptr;
    const std::string bytes = Encode("single");
    ASSERT_EQ(Read(bytes, {}, &lo), ZABCS_OKAY);  // five bytes after the end mark in the same call
    const std::string before = Dump(lo);
    // Twelve bytes with the literal's own terminator. A reader that was still parsing would find a
    // plausible number 7 here, not obvious rubbish.
    const char more[] = "\0\0\0\7garbage";
    EXPECT_EQ(ZabCS_DocGetLargeObject(startup_, more, sizeof more, 0, &lo), ZABCS_OKAY);
    EXPECT_EQ(Dump(lo), before);
    ZabCS_LargeObjectFree(lo, 1);
}

// Builds descriptor bytes by hand: flag word, pages, pages per segment, then the rest.
std::string Head(uint32_t version, uint32_t pages, uint32_t pages_seg) {
    // Three XDR numbers, four bytes each with the high byte first, at offsets 0, 4 and 8.
    std::string s(12, '\0');
    ZabXDR_PutUnsignedInt(version, &s[0]);
    ZabXDR_PutUnsignedInt(pages, &s[4]);
    ZabXDR_PutUnsignedInt(pages_seg, &s[8]);
    return s;
}

TEST_F(LargeObject, UnsoundDescriptorsAreRefusedAndReleased) {
    // The explicit length is needed because the literal starts with a zero byte and would
    // otherwise give an empty string.
    const std::string seg_entry = std::string("\0\0\0\1\0\0\0\2", 8);
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Two pages at one per segment make two segments and so one table entry, which brings the
    // reader to the bad name. The two cases without an entry have to be refused on the 12 head
    // bytes alone.
    const Case cases[] = {
        {"segment name of three characters", Head(0, 2, 1) + seg_entry + std::string("\3ABC", 4)},
        {"no pages per segment", Head(0, 2, 0)},
        {"more segments than a descriptor can hold", Head(0, 0xFFFFFFFFu, 1)},
        // It would be written as a repeated name and read back as the one before.
        {"segment name that is empty as a text", Head(0, 2, 1) + seg_entry + std::string("\1\0", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::vector<size_t>& pieces : {std::vector<size_t>{}, std::vector<size_t>{1}}) {
            ZabLargeObject* lo = nullptr;
            EXPECT_EQ(Read(c.bytes, pieces, &lo), ZABCS_FAILED);
            // On refusal the reader releases the partial record and clears the pointer, so the
            // caller has nothing to free.
            EXPECT_EQ(lo, nullptr);
        }
    }
}

TEST_F(LargeObject, LengthBytesAreUnsigned) {
    // An attribute name of 200 bytes: its length byte is above 127.
    std::string bytes =
        Head(0, 1, 1) + "\1" + static_cast<char>(200) + std::string(200, 'n') + std::string(4, '\0');
    ZabLargeObject* lo = nullptr;
    // Taken as signed, 200 would be -56. With pieces of 7 the length byte, at offset 13, ends the
    // second piece, so the name starts in a later call and is gathered over many.
    ASSERT_EQ(Read(bytes, {7}, &lo), ZABCS_OKAY);
    ASSERT_EQ(lo->idx_names_num, 1);
    EXPECT_EQ(std::string(lo->idx_names[0].name), std::string(200, 'n'));
    EXPECT_EQ(ZabCS_DocEndLargeObject(&lo), ZABCS_OKAY);
    ZabCS_LargeObjectFree(lo, 1);
}

TEST_F(LargeObject, ADescriptorCutBeforeItsEndMarkFails) {
    const std::string bytes = Encode("ten_three");
    // One cut inside the first number, one beyond the 12 head bytes, and one a single byte short
    // of the end.
    for (size_t cut : {size_t{3}, size_t{20}, bytes.size() - 1}) {
        SCOPED_TRACE(cut);
        ZabLargeObject* lo = nullptr;
        // Reading succeeds because a cut looks the same as more bytes to come. Only the end call
        // can tell, and it then frees the record and clears the pointer.
        ASSERT_EQ(Read(bytes.substr(0, cut), {5}, &lo), ZABCS_OKAY);
        ASSERT_NE(lo, nullptr);
        EXPECT_NE(lo->misc, nullptr);
        EXPECT_EQ(ZabCS_DocEndLargeObject(&lo), ZABCS_FAILED);
        EXPECT_EQ(lo, nullptr);
    }
    ZabLargeObject* none = nullptr;
    EXPECT_EQ(ZabCS_DocEndLargeObject(&none), ZABCS_FAILED);
}

TEST_F(LargeObject, ReadAndWrittenAgainGivesTheSameBytes) {
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.scenario);
        const std::string bytes = Encode(f.scenario);
        ZabLargeObject* lo = nullptr;
        ASSERT_EQ(Read(bytes, {}, &lo), ZABCS_OKAY);
        ZabCS rc;
        std::vector<size_t> pieces;
        const std::string out = Write(lo, &rc, &pieces);
        EXPECT_EQ(rc, ZABCS_OKAY);
        // Compared as hex so that a difference is readable. Bytes after the end mark are not kept
        // in the record, so they are cut from the expected side.
        EXPECT_EQ(Hex(out), Hex(bytes.substr(0, bytes.size() - f.trailing)));
        for (size_t n : pieces) EXPECT_LE(n, 32767u);
        ZabCS_LargeObjectFree(lo, 1);
    }
}

// A record made by hand: n segments in arrays of per entries, names alternating in runs.
struct Built {
    ZabLargeObject lo{};
    std::vector<ZabLargeObjectSegment*> table;
    std::vector<std::vector<ZabLargeObjectSegment>> arrays;
    // Here n counts table entries: the record gets n + 1 pages at one per segment, and so n + 1
    // segments. With n = 0 the loop is skipped and per may be 0.
    Built(uint32_t version, uint32_t n, uint16_t per, uint32_t run) {
        lo.version = version;
        // 850 is what the reader reports when no code page is named, so the dumps of both sides
        // agree without the flag.
        lo.page_info_cpgid = (version & ZAB_LO_VERSION_CPGID) != 0 ? 37 : 850;
        lo.pages = n + 1;
        lo.pages_seg = 1;
        lo.segs_num = n + 1;
        lo.segs_per_array = per;
        for (uint32_t i = 0; i < n; ++i) {
            if (i % per == 0) arrays.emplace_back();
            ZabLargeObjectSegment e{};
            e.comp_off = i * 10;
            e.comp_len = 10;
            // The first letter changes with every run and the second after 26 runs, so
            // neighbouring runs always differ. With run = 1, entry 27 is "Bb".
            snprintf(e.name, sizeof e.name, "%c%c", 'A' + static_cast<int>((i / run) % 26),
                     'a' + static_cast<int>(i / run / 26 % 26));
            arrays.back().push_back(e);
        }
        // The pointers are taken only after all entries are in place, since a growing vector moves
        // its contents. lo points into this object's own vectors, so use it in place and do not
        // copy it.
        for (auto& a : arrays) table.push_back(a.data());
        lo.seg = table.data();
    }
};

TEST_F(LargeObject, WriterSharesRepeatedNamesAndHoldsTheLongestHeader) {
    // Every entry of an array at its longest, behind the longest header.
    Built full(ZAB_LO_VERSION_ALL_OFFSETS | ZAB_LO_VERSION_CPGID, 6000, 3000, 1);
    // Runs of three equal names: all but the first of a run are written with length 0.
    Built runs(ZAB_LO_VERSION_ALL_OFFSETS, 9, 9, 3);
    for (Built* b : {&full, &runs}) {
        ZabCS rc;
        std::vector<size_t> pieces;
        const std::string out = Write(&b->lo, &rc, &pieces);
        ASSERT_EQ(rc, ZABCS_OKAY);
        EXPECT_EQ(PeerDecode(out), Dump(&b->lo));
        ZabLargeObject* back = nullptr;
        ASSERT_EQ(Read(out, {}, &back), ZABCS_OKAY);
        ASSERT_EQ(back->segs_num, b->lo.segs_num);
        // Each side is indexed with its own array size, because the reader chooses its own and
        // need not match the writer's input.
        for (uint32_t i = 0; i + 1 < back->segs_num; ++i) {
            const auto& want = b->lo.seg[i / b->lo.segs_per_array][i % b->lo.segs_per_array];
            ASSERT_STREQ(back->seg[i / back->segs_per_array][i % back->segs_per_array].name, want.name);
        }
        ZabCS_LargeObjectFree(back, 1);
    }
    ZabCS rc;
    const std::string out = Write(&runs.lo, &rc);
    // Header 12, then entries of 4 + 4 + 1 (+ 2 for the first of a run).
    ASSERT_GE(out.size(), 12u + 9 * 9 + 3 * 2);
    // pos stands at the start of an entry, and the length byte follows its two numbers. The first
    // length is at 20 and holds 2, so the next entry starts at 23; its length at 31 is 0, so the
    // third starts at 32.
    size_t pos = 12;
    for (int i = 0; i < 9; ++i) {
        pos += 8;
        EXPECT_EQ(static_cast<unsigned char>(out[pos]), i % 3 == 0 ? 2u : 0u) << i;
        pos += 1 + static_cast<unsigned char>(out[pos]);
    }
    // 3000 entries of 4 + 4 + 1 + 2 bytes behind a 16-byte head make 33016. Shrinking the arrays
    // above would stop the test from reaching this size.
    EXPECT_GT(full.lo.segs_per_array * 11u + 16u, 32767u);  // the buffer is sized by the table
}

TEST_F(LargeObject, EveryOffsetFlagCombinationReadsBackAsWritten) {
    // With neither offset flag the reader expects every offset, with both only the first: the
    // writer follows the reader, so the offsets survive a round trip either way.
    for (uint32_t version : {0u, ZAB_LO_VERSION_ALL_OFFSETS, ZAB_LO_VERSION_RUN_OFFSETS,
                             ZAB_LO_VERSION_ALL_OFFSETS | ZAB_LO_VERSION_RUN_OFFSETS}) {
        // Each offset equals the sum of the lengths before it, entry 3 being 10 + 10 + 10, so it
        // can be rebuilt even when only the first is written. A change of name would restart the
        // count and break that.
        Built b(version, 5, 2, 5);  // one name throughout, offsets 0, 10, 20, ...
        ZabCS rc;
        const std::string out = Write(&b.lo, &rc);
        ASSERT_EQ(rc, ZABCS_OKAY) << version;
        EXPECT_EQ(PeerDecode(out), Dump(&b.lo)) << version;
        ZabLargeObject* back = nullptr;
        ASSERT_EQ(Read(out, {}, &back), ZABCS_OKAY) << version;
        ASSERT_EQ(back->segs_num, b.lo.segs_num);
        for (uint32_t i = 0; i + 1 < back->segs_num; ++i)
            EXPECT_EQ(back->seg[i / back->segs_per_array][i % back->segs_per_array].comp_off, i * 10u)
                << version << " entry " << i;
        ZabCS_LargeObjectFree(back, 1);
    }
}

TEST_F(LargeObject, WriterRefusesRecordsItCannotWrite) {
    ZabLargeObjectIdxNames names[1];
    std::string long_name(256, 'x');
    names[0].name = long_name.data();
    Built b(0, 2, 2, 1);
    b.lo.idx_names_num = 1;
    b.lo.idx_names = names;
    ZabCS rc;
    // The output must be empty as well: the record is refused before the callback gets a single
    // byte.
    EXPECT_EQ(Write(&b.lo, &rc), "");
    EXPECT_EQ(rc, ZABCS_FAILED);  // a text above 255 bytes

    // 255 is the most a one-byte length can express. The record points into long_name, so it sees
    // the shortened text.
    long_name.resize(255);
    EXPECT_NE(Write(&b.lo, &rc), "");
    EXPECT_EQ(rc, ZABCS_OKAY);

    b.lo.segs_num = 7;  // not pages / pages_seg
    EXPECT_EQ(Write(&b.lo, &rc), "");
    EXPECT_EQ(rc, ZABCS_FAILED);
    // The right count is put back so that the zero array size is the only thing left to refuse.
    b.lo.segs_num = 3;
    b.lo.segs_per_array = 0;
    EXPECT_EQ(Write(&b.lo, &rc), "");
    EXPECT_EQ(rc, ZABCS_FAILED);
    b.lo.idx_names_num = 0;
    b.lo.idx_names = nullptr;

    Built one(0, 0, 0, 1);  // one segment: no table, no entries per array needed
    EXPECT_EQ(PeerDecode(Write(&one.lo, &rc)), Dump(&one.lo));
    EXPECT_EQ(rc, ZABCS_OKAY);
}

TEST_F(LargeObject, ReleasingOnlyThePageInformationKeepsTheSegments) {
    ZabLargeObject* lo = nullptr;
    ASSERT_EQ(Read(Encode("ten_three"), {}, &lo), ZABCS_OKAY);
    // With 0 the page information and index names go and their pointers are cleared, so the later
    // call with 1 can release the rest without freeing them twice.
    ZabCS_LargeObjectFree(lo, 0);
    EXPECT_EQ(lo->page_info, nullptr);
    EXPECT_EQ(lo->idx_names, nullptr);
    ASSERT_NE(lo->seg, nullptr);
    EXPECT_EQ(lo->seg[0][2].comp_len, 70u);
    ZabCS_LargeObjectFree(lo, 1);
    ZabCS_LargeObjectFree(nullptr, 1);
}

TEST(LargeObjectName, ADollarInTheObjectNameMarksALargeObject) {
    struct Case {
        const char* name;
        int want;
    } const cases[] = {{"12FAAA$", 1}, {"$", 1}, {"12FAAA", 0}, {"", 0}};
    for (const Case& c : cases) {
        ZabDocHandle h{};
        snprintf(h.name, sizeof h.name, "%s", c.name);
        EXPECT_EQ(ZabCS_DocIsLargeObject(&h), c.want) << c.name;
    }
    ZabDocHandle full{};
    std::memset(full.name, 'A', sizeof full.name);  // no terminating zero: read within the field
    EXPECT_EQ(ZabCS_DocIsLargeObject(&full), 0);
    EXPECT_EQ(ZabCS_DocIsLargeObject(nullptr), 0);
}

}  // namespace
