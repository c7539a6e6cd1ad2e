// The document index table, read back by an independent decoder written with Python's struct
// module (tests/com/kelcsvndx_decode.py), over documents whose page index the test builds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../src/com/kelcsvp.h"
#include "kel_testutil.h"
#include "kelbytes.h"
#include "kelcslo.h"

namespace {

// A page of the index: its number, its identifier (null: none) and its values (attribute, level,
// text).
struct Value {
    uint8_t id;
    uint32_t level;
    const char* text;
};
struct Page {
    uint32_t num;
    const char* id;
    std::vector<Value> vals;
};

// An open document with a large object made of the given pages and attribute names.
class Doc {
  public:
    Doc(CsvNum segs, CsvNum per_seg, CsvNum last, const std::vector<const char*>& names,
        const std::vector<Page>& pages, bool with_lo = true) {
        s_ = CsNewServerRecord();
        d_.UserDoc.Reserved = &d_;
        d_.UserDoc.NumSegments = segs;
        d_.UserDoc.NumPagesInSegment = per_seg;
        d_.UserDoc.NumPagesInLastSegment = last;
        d_.UserDoc.PageIdentifiersAreValid = TRUE;
        d_.pServer = s_;
        if (!with_lo) return;
        auto* lo = static_cast<ZabLargeObject*>(calloc(1, sizeof(ZabLargeObject)));
        lo->page_info_cpgid = GuiCodepage;
        lo->pages = static_cast<uint32_t>(std::max<int64_t>(0, (int64_t(segs) - 1) * per_seg + last));
        lo->idx_names_num = static_cast<uint8_t>(names.size());
        lo->idx_names =
            static_cast<ZabLargeObjectIdxNames*>(calloc(names.size() + 1, sizeof(ZabLargeObjectIdxNames)));
        for (size_t k = 0; k < names.size(); ++k) lo->idx_names[k].name = strdup(names[k]);
        lo->page_info_per_array = 7;  // several arrays, as a long descriptor has
        lo->page_info_num = static_cast<uint32_t>(pages.size());
        const size_t arrays = pages.size() / 7 + 1;
        lo->page_info =
            static_cast<ZabLargeObjectPageInfo**>(calloc(arrays, sizeof(ZabLargeObjectPageInfo*)));
        for (size_t a = 0; a < arrays; ++a)
            lo->page_info[a] =
                static_cast<ZabLargeObjectPageInfo*>(calloc(7, sizeof(ZabLargeObjectPageInfo)));
        for (size_t i = 0; i < pages.size(); ++i) {
            ZabLargeObjectPageInfo& pi = lo->page_info[i / 7][i % 7];
            pi.page_num = pages[i].num;
            pi.page_id = pages[i].id != nullptr ? strdup(pages[i].id) : nullptr;
            pi.val_num = static_cast<uint8_t>(pages[i].vals.size());
            pi.val = static_cast<ZabLargeObjectPageValue*>(
                calloc(pi.val_num + 1, sizeof(ZabLargeObjectPageValue)));
            for (size_t v = 0; v < pages[i].vals.size(); ++v)
                pi.val[v] = {pages[i].vals[v].id, pages[i].vals[v].level, strdup(pages[i].vals[v].text)};
        }
        d_.pZabLargeObject = lo;
    }
    ~Doc() {
        ZabCS_LargeObjectFree(d_.pZabLargeObject, 1);
        CsFreeServerRecord(s_);
    }
    CsvDoc* doc() { return &d_.UserDoc; }

  private:
    _CommonServerInternalServer* s_ = nullptr;
    _CommonServerInternalDoc d_{};
};

class CsvIndexTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CsvInitInfo i{};
        i.GuiType = 'C';
        i.Codepage = 819;
        std::strcpy(i.TimezoneInfo, "GMT0");
        ASSERT_TRUE(CsvInit(&i));
    }
    void TearDown() override { CsvTerm(); }

    // The decoder's reading of a table.
    std::string Decode(const char* table, unsigned long size) {
        const std::string path = tmp_ / "table.bin";
        kel_test::WriteFile(path, std::string(table, size));
        const std::string cmd =
            "python3 '" + std::string(KEL_TEST_DATA_DIR) + "/../com/kelcsvndx_decode.py' '" + path + "' 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        char buf[4096];
        size_t n;
        while (p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        if (p != nullptr) pclose(p);
        return out;
    }

    kel_test::TempDir tmp_{"kelcsvndx"};
};

TEST_F(CsvIndexTableTest, OneCharacterUrlNoIndexGivesThirtyOneBytes) {
    Doc d(1, 5, 5, {}, {}, false);
    unsigned long size = 77;
    char* t = CsvBuildIndexTable(d.doc(), const_cast<char*>("x"), nullptr, &size);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(size, 31u);
    EXPECT_EQ(Decode(t, size),
              "numpages=5 pageid=0 attrs=0 numseg=1 perseg=5 last=5 url_len=2 parms_len=0\nurl=x\nsize=31\n");
    free(t);
}

TEST_F(CsvIndexTableTest, PagesAttributesAndLevels) {
    // 3 segments of 10 pages, 4 in the last: 24 pages. Page 5 is missing from the index, page 6
    // has no identifier: both are written as empty texts.
    std::vector<Page> pages;
    for (uint32_t p = 1; p <= 24; ++p) {
        if (p == 5) continue;
        static char ids[25][8];
        std::snprintf(ids[p], sizeof ids[p], "P%u", p);
        Page pg{p, p == 6 ? nullptr : ids[p], {}};
        if (p == 1) pg.vals = {{0, 0, "ACME"}, {1, 3, "North"}};
        if (p == 9) pg.vals = {{0, 25, "BETA"}};
        if (p == 20) pg.vals = {{0, 26, "GAMMA"}};
        pages.push_back(pg);
    }
    Doc d(3, 10, 4, {"Customer", "Region", "Unused"}, pages);
    unsigned long size = 0;
    char* t =
        CsvBuildIndexTable(d.doc(), const_cast<char*>("/cgi-bin/gw"), const_cast<char*>("_f=getseg"), &size);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(kelbytes::LoadBE32(t), 24u);
    EXPECT_EQ(Decode(t, size),
              "numpages=24 pageid=1 attrs=3 numseg=3 perseg=10 last=4 url_len=12 parms_len=10\n"
              "url=/cgi-bin/gw\nparms=_f=getseg\n"
              "pages=P1,P2,P3,P4,,,P7,P8,P9,P10,P11,P12,P13,P14,P15,P16,P17,P18,P19,P20,P21,P22,P23,P24\n"
              "attr Customer 3 0/1/ACME,25/9/BETA,1/20/GAMMA\n"
              "attr Region 1 3/1/North\n"
              "attr Unused 0 \n"
              "size=" +
                  std::to_string(size) + "\n")
        << "levels 0 and 25 as they are, 26 as 1; an attribute without values has count 0";
    free(t);
}

TEST_F(CsvIndexTableTest, NoIdentifierOnPageOneMeansNoPageTexts) {
    Doc d(1, 3, 3, {"A"}, {{1, nullptr, {{0, 2, "v"}}}, {2, "P2", {}}});
    unsigned long size = 0;
    char* t = CsvBuildIndexTable(d.doc(), nullptr, nullptr, &size);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Decode(t, size),
              "numpages=3 pageid=0 attrs=1 numseg=1 perseg=3 last=3 url_len=0 parms_len=0\n"
              "attr A 1 2/1/v\nsize=" +
                  std::to_string(size) + "\n");
    free(t);
}

TEST_F(CsvIndexTableTest, GrowsPastOneBlockAndCountsOnlyWrittenBytes) {
    std::vector<Page> pages;
    static std::vector<std::string> texts;
    texts.clear();
    for (uint32_t p = 1; p <= 250; ++p) texts.push_back("value-of-page-" + std::to_string(p) + "-xxxxxxxx");
    for (uint32_t p = 1; p <= 250; ++p) pages.push_back({p, "ID", {{0, p % 30, texts[p - 1].c_str()}}});
    Doc d(5, 50, 50, {"Long"}, pages);
    unsigned long size = 0;
    char* t = CsvBuildIndexTable(d.doc(), nullptr, nullptr, &size);
    ASSERT_NE(t, nullptr);
    EXPECT_GT(size, 2u * 4096u);
    const std::string out = Decode(t, size);
    EXPECT_NE(out.find("attr Long 250 1/1/value-of-page-1-xxxxxxxx...10/250/value-of-page-250-xxxxxxxx\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("size=" + std::to_string(size) + "\n"), std::string::npos)
        << "the decoder consumed it all";
    free(t);
}

TEST_F(CsvIndexTableTest, TextsConvertedOnceToTheCallersCodePage) {
    // Page 850's 0x81 is u-umlaut, 0xFC in the caller's 819.
    Doc d(1, 2, 2, {"K\x81"}, {{1, "I\x81", {{0, 1, "V\x81"}}}});
    static_cast<_CommonServerInternalDoc*>(d.doc()->Reserved)->pZabLargeObject->page_info_cpgid = 850;
    unsigned long size = 0;
    char* t = CsvBuildIndexTable(d.doc(), nullptr, nullptr, &size);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t + 29, size - 29),
              std::string("I\xFC\0\0K\xFC\0\0\0\0\1\0\0\0\1\0\0\0\1V\xFC\0", 22));
    free(t);
    char* again = CsvBuildIndexTable(d.doc(), nullptr, nullptr, &size);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(std::string(again + 29, 2), "I\xFC") << "converted once, not twice";
    free(again);
}

TEST_F(CsvIndexTableTest, CountsThatDescribeNoDocumentGiveNoTable) {
    struct {
        CsvNum segs, per, last;
    } cases[] = {
        {0, 10, 4},                   // no segment
        {-3, 10, 4},                  // a negative count
        {INT32_MAX, INT32_MAX, 100},  // more pages than 32 bits hold
    };
    for (const auto& c : cases) {
        Doc d(c.segs, c.per, c.last, {}, {}, false);
        unsigned long size = 99;
        EXPECT_EQ(CsvBuildIndexTable(d.doc(), nullptr, nullptr, &size), nullptr) << c.segs << " " << c.per;
        EXPECT_EQ(size, 0u);
    }
}

}  // namespace
