// The table cache and the table check: shared entries with use counts, table paths, and tables
// that are damaged in their header, their size or any offset they hold.
#include <cstring>
#include <functional>

#include "icvtest.h"
#include "ybiconvp.h"
#include "ybucfmt.h"

using namespace icvtest;
using namespace ybuc;

namespace {

using Image = std::vector<uint8_t>;

uctab::UcMap Small(uint16_t cls) {
    uctab::UcMap m;
    m.cls = cls;
    m.subchar = cls == 1 ? "?" : "\xA1\xA1";
    m.code_len.fill(cls == 3 ? 0xFFFF : 1);
    auto add = [&m](std::string bytes, char16_t u) {
        m.from_ucs[u] = bytes;
        m.to_ucs[bytes] = u;
        if (m.cls != 4) m.code_len[static_cast<uint8_t>(bytes[0])] = static_cast<uint16_t>(bytes.size());
    };
    add("a", u'a');
    add("?", u'?');
    if (cls >= 2) add(Bytes({0xA4, 0xA2}), u'\u3042');
    if (cls == 3) add(Bytes({0x8F, 0xB0, 0xA1}), u'\u4E02');
    return m;
}

size_t CacheEntries(ZabIconvStartupHandle h) {
    size_t n = 0;
    for (_uc_table_rec* e = h->_uc_table_anchor; e; e = e->next) ++n;
    return n;
}

TEST(YbTableCache, ConvertersShareOneEntry) {
    TempDir d;
    d.Write("kelcpcs.cfg", "");
    d.WriteTable("T1", Build(Small(1)));
    d.WriteTable("T2", Build(Small(2)));
    Startup s(d.path());
    ybiconv_t a = ybiconv_open(s.h, "T1", "UCS-2");
    ybiconv_t b = ybiconv_open(s.h, "UCS-2", "T1");
    ASSERT_NE(a, YBICONV_FAILED);
    ASSERT_NE(b, YBICONV_FAILED);
    ASSERT_EQ(CacheEntries(s.h), 1u);
    EXPECT_EQ(s.h->_uc_table_anchor->used_count, 2);
    ybiconv_t c = ybiconv_open(s.h, "T2", "T1");  // a pair: one more use of T1, a new entry for T2
    ASSERT_NE(c, YBICONV_FAILED);
    EXPECT_EQ(CacheEntries(s.h), 2u);
    EXPECT_EQ(ybiconv_close(s.h, a), 0);
    EXPECT_EQ(ybiconv_close(s.h, c), 0);
    ASSERT_EQ(CacheEntries(s.h), 1u);
    EXPECT_EQ(s.h->_uc_table_anchor->used_count, 1);
    EXPECT_EQ(ybiconv_close(s.h, b), 0);
    EXPECT_EQ(CacheEntries(s.h), 0u) << "closing the last user frees the table";

    _uc_table_rec stray{};
    errno = 0;
    EXPECT_EQ(freeUcTable(s.h, &stray), UC_BAD_HANDLE);
    EXPECT_EQ(errno, EBADF);
}

TEST(YbTableCache, TablePaths) {
    TempDir d;
    d.Write("kelcpcs.cfg", "");
    d.WriteTable("GOOD", Build(Small(1)));
    Startup s(d.path());
    char path[ZABICONV_PATH_SIZE];
    struct Case {
        std::string name;
        int rc;
        int err;
    } cases[] = {
        {"GOOD", UC_OK, 0},
        {"MISSING", UC_NO_FILE, EINVAL},
        {"../uconvtab/GOOD", UC_NO_FILE, EINVAL},
        {"sub/GOOD", UC_NO_FILE, EINVAL},
        {"..", UC_NO_FILE, EINVAL},
        {std::string(4085, 'x'), UC_NO_MEMORY, E2BIG},
        {std::string(4084, 'x'), UC_FAILED, ENAMETOOLONG},
        {"", UC_FAILED, EINVAL},
    };
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(getTableName(s.h, c.name.c_str(), path, sizeof path), c.rc) << c.name.substr(0, 20);
        if (c.rc != UC_OK) {
            EXPECT_EQ(errno, c.err) << c.name.substr(0, 20);
        }
    }
    ASSERT_EQ(getTableName(s.h, "GOOD", path, sizeof path), UC_OK);
    EXPECT_EQ(std::string(path), d.path() + "/uconvtab/GOOD");

    // An empty locale directory stands for the current one.
    ZabIconvStartupHandlePri bare{};
    EXPECT_EQ(getTableName(&bare, "X", path, sizeof path), UC_NO_FILE);
    EXPECT_EQ(std::string(path), "./uconvtab/X");
}

// A valid table of each class, then one field at a time made wrong.
TEST(YbTableCheck, DamagedTablesAreRefused) {
    auto row_of = [](const Image& t, size_t array, int i) {
        return static_cast<size_t>(GetLE16(t.data() + array + 2 * i));
    };
    struct Case {
        const char* what;
        uint16_t cls;
        std::function<void(Image&)> damage;
    } cases[] = {
        {"intact single-byte", 1, nullptr},
        {"intact double-byte", 2, nullptr},
        {"intact multi-byte", 3, nullptr},
        {"intact stateful", 4, nullptr},
        {"bom written the other way round", 1, [](Image& t) { PutLE16(t.data() + kOffBom, 0xFEFF); }},
        {"version 2", 1, [](Image& t) { t[kOffVersion] = 2; }},
        {"release 1", 2, [](Image& t) { t[kOffRelease] = 1; }},
        {"unknown class", 1, [](Image& t) { PutLE16(t.data() + kOffClass, 5); }},
        {"size above the length", 1,
         [](Image& t) { PutLE32(t.data() + kOffSize, static_cast<uint32_t>(t.size() + 4)); }},
        {"size below the length", 2,
         [](Image& t) { PutLE32(t.data() + kOffSize, static_cast<uint32_t>(t.size() - 4)); }},
        {"cut file", 1, [](Image& t) { t.resize(t.size() - 8); }},
        {"shorter than the header", 1, [](Image& t) { t.resize(100); }},
        {"substitution bytes without their NUL", 1,
         [](Image& t) { memset(t.data() + kOffSubchar, 'x', kSubcharField); }},
        {"class 1: too short for its arrays", 1,
         [](Image& t) {
             t.resize(kMinSizeSbcs - 4);
             PutLE32(t.data(), static_cast<uint32_t>(t.size()));
         }},
        {"class 1: UCS-2 row past the end", 1,
         [](Image& t) { PutLE16(t.data() + kOffU2M + 2 * 0x30, 0xFF00); }},
        {"class 2: UCS-2 row past the end", 2,
         [](Image& t) { PutLE16(t.data() + kOffU2M, static_cast<uint16_t>(t.size() / 4)); }},
        {"class 2: lead-byte row past the end", 2,
         [](Image& t) { PutLE16(t.data() + kOffM2U + 2 * 0xA4, 0xFFF0); }},
        {"class 2: single-byte row past the end", 2, [](Image& t) { PutLE16(t.data() + kOffM2U, 0xFFF0); }},
        {"class 2: length 3", 2, [](Image& t) { PutLE16(t.data() + kOffCodeLen + 2 * 0xA4, 3); }},
        {"class 3: stem index past the end", 3,
         [&row_of](Image& t) {
             const size_t row = row_of(t, kOffU2M, 0x4E) * 4;
             PutLE16(t.data() + row + 4 * 0x02, 0x0FFF);
         }},
        {"class 3: stem longer than 30", 3, [](Image& t) { PutLE16(t.data() + kOffStems + kStemBytes, 31); }},
        {"class 3: node past the end", 3, [](Image& t) { PutLE16(t.data() + kOffM2U + 2 * 0x8F, 0xFFF0); }},
        {"class 3: node slots past the end", 3,
         [&row_of](Image& t) { PutLE16(t.data() + row_of(t, kOffM2U, 0x8F) * 4, 0x7FFF); }},
        {"class 3: inner node past the end", 3,
         [&row_of](Image& t) {
             const size_t node = row_of(t, kOffM2U, 0x8F) * 4;  // one slot, for 0xB0
             PutLE16(t.data() + node + kNodeHeader, 0xFFF0);
         }},
        {"class 3: length 0", 3, [](Image& t) { PutLE16(t.data() + kOffCodeLen + 2 * 0x20, 0); }},
        {"class 3: length beyond a stem and two bytes", 3,
         [](Image& t) { PutLE16(t.data() + kOffCodeLen + 2 * 0x8F, 33); }},
        {"class 3: UCS-2 row past the end", 3, [](Image& t) { PutLE16(t.data() + kOffU2M + 2 * 7, 0xFFF0); }},
        {"class 4: lead-byte row past the end", 4,
         [](Image& t) { PutLE16(t.data() + kOffM2U + 2 * 0x99, 0xFFF0); }},
        {"class 4: UCS-2 row past the end", 4,
         [](Image& t) { PutLE16(t.data() + kOffU2M + 2 * 0xFF, 0xFFF0); }},
    };
    for (const Case& c : cases) {
        Image t = Build(Small(c.cls));
        if (c.damage) c.damage(t);
        const bool intact = !c.damage;
        EXPECT_EQ(ybucCheckTable(t.data(), t.size()), intact ? UC_OK : UC_BAD_TABLE) << c.what;

        // And through the file: a damaged table fails to open with EINVAL.
        TempDir d;
        d.Write("kelcpcs.cfg", "");
        d.WriteTable("T", t);
        Startup s(d.path());
        errno = 0;
        ybiconv_t cd = ybiconv_open(s.h, "T", "UCS-2");
        EXPECT_EQ(cd != YBICONV_FAILED, intact) << c.what;
        if (cd != YBICONV_FAILED) {
            ybiconv_close(s.h, cd);
        } else {
            EXPECT_EQ(errno, EINVAL) << c.what;
        }
        EXPECT_EQ(CacheEntries(s.h), 0u) << c.what;
    }
}

// Shared nodes are checked once per depth, so a table of deeply shared nodes loads quickly.
TEST(YbTableCheck, SharedNodesStayCheap) {
    Image t = Build(Small(3));
    // A 32-byte character for first byte 0x20 whose node points at itself at every depth.
    const size_t node_off = t.size();
    t.resize(node_off + kNodeHeader + 2 * 256);
    PutLE16(t.data() + node_off, 256);
    PutLE16(t.data() + node_off + 2, 0);
    for (int i = 0; i < 256; ++i)
        PutLE16(t.data() + node_off + kNodeHeader + 2 * i, static_cast<uint16_t>(node_off / 4));
    PutLE16(t.data() + kOffCodeLen + 2 * 0x20, 32);
    PutLE16(t.data() + kOffM2U + 2 * 0x20, static_cast<uint16_t>(node_off / 4));
    PutLE32(t.data() + kOffSize, static_cast<uint32_t>(t.size()));
    EXPECT_EQ(ybucCheckTable(t.data(), t.size()), UC_OK);
}

// Nodes that overlap (one node's slots are the headers of others) are checked per depth, and a
// node out of bounds anywhere below a first byte's node is found, only where it is walked.
TEST(YbTableCheck, OverlappingNodesAreCheckedAtEveryDepth) {
    auto build = [](uint16_t len, bool poke) {
        Image t = Build(Small(3));
        t.resize((t.size() + 3) / 4 * 4);
        // 256 node numbers from u0, every word of a region naming one of them: each such node's
        // slot count is a word of the region, its slots are further words of it.
        const size_t u0 = t.size() / 4;
        const size_t end = 6 * (u0 + 256) + 8;
        for (size_t k = 0; t.size() < end; ++k) {
            t.resize(t.size() + 2);
            PutLE16(t.data() + t.size() - 2, static_cast<uint16_t>(u0 + k % 256));
        }
        // The slot count of node u0 + 5, also a slot of the nodes around it, names a node far
        // outside the file.
        if (poke) PutLE16(t.data() + 4 * (u0 + 5), 0xFFF0);
        PutLE16(t.data() + kOffCodeLen + 2 * 0x20, len);
        PutLE16(t.data() + kOffM2U + 2 * 0x20, static_cast<uint16_t>(u0));
        PutLE32(t.data() + kOffSize, static_cast<uint32_t>(t.size()));
        return t;
    };
    const struct {
        uint16_t len;
        bool poke;
        int rc;
        const char* what;
    } cases[] = {
        {4, false, UC_OK, "overlapping nodes, all in the file"},
        {32, false, UC_OK, "overlapping nodes walked 31 bytes deep"},
        {2, true, UC_OK, "slots of the last node are values, not nodes"},
        {3, true, UC_BAD_TABLE, "a node out of the file one byte down"},
        {32, true, UC_BAD_TABLE, "a node out of the file deep down"},
    };
    for (const auto& c : cases) {
        const Image t = build(c.len, c.poke);
        EXPECT_EQ(ybucCheckTable(t.data(), t.size()), c.rc) << c.what;
    }
}

}  // namespace
