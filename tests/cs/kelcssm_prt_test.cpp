// Server print's own pieces: the option lines and page list a request builds, the queue check,
// and the data function that puts documents read in the stores' order back into the caller's
// order inside their print files (held entries, large-object descriptors, unannounced lengths).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../src/cs/kelcssm_prtp.h"
#include "kel_testutil.h"
#include "kelcsbulk.h"
#include "kelcslo.h"
#include "keliconv.h"
#include "kelparms.h"

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(PrintOptions, FaxAndAddressLinesStayOneLineEachAndGrow) {
    std::vector<char> buf(20000, '\0');
    char* b = buf.data();
    ASSERT_EQ(ParmsSetPrtOptionsSenderSubject(b, buf.size(), "Q3~figures"), PARMS_RC_OKAY);
    ASSERT_EQ(ParmsSetPrtOptionsRecipientCompany(b, buf.size(), "Buyer Ltd"), PARMS_RC_OKAY);
    ASSERT_EQ(ParmsSetPrtOptionsFrom(b, buf.size(), 0, "1 Main St"), PARMS_RC_OKAY);
    ASSERT_EQ(ParmsSetPrtOptionsTo(b, buf.size(), 5, "Zip 99"), PARMS_RC_OKAY);
    std::string text = b;
    for (char& c : text)
        if (c == '~') c = '\r';
    EXPECT_EQ(ZabCSSMP_InitPrintOptions(text.c_str(), 'F'), "Q3 figures\n\n\n\n\n\n\n\nBuyer Ltd\n");
    EXPECT_EQ(ZabCSSMP_InitPrintOptions(text.c_str(), 'I'), "1 Main St\n\n\n\n\n\n\n\n\n\n\nZip 99\n");
    EXPECT_EQ(ZabCSSMP_InitPrintOptions(text.c_str(), 'P'), "");
    EXPECT_EQ(ZabCSSMP_InitPrintOptions(nullptr, 'F'), std::string(9, '\n'));
    // Twelve values of a thousand characters each: nothing is cut at 4,096 bytes.
    std::vector<char> big(40000, '\0');
    const std::string v(1000, 'x');
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(ParmsSetPrtOptionsFrom(big.data(), big.size(), i, v.c_str()), PARMS_RC_OKAY);
        ASSERT_EQ(ParmsSetPrtOptionsTo(big.data(), big.size(), i, v.c_str()), PARMS_RC_OKAY);
    }
    EXPECT_EQ(ZabCSSMP_InitPrintOptions(big.data(), 'I').size(), 12 * (v.size() + 1));
}

TEST(PrintOptions, PageListJoinsRangesUntilTheFirstEmptyOne) {
    std::vector<char> buf(100000, '\0');
    char* b = buf.data();
    EXPECT_EQ(ZabCSSMP_InitPrintPages(b), "");
    ParmsSetPrtOptionsPageRange(b, buf.size(), 1, 3, 1);
    ParmsSetPrtOptionsPageRange(b, buf.size(), 7, 9, 2);
    EXPECT_EQ(ZabCSSMP_InitPrintPages(b), "1-3,7-9");
    ParmsSetPrtOptionsPageRange(b, buf.size(), 20, 0, 3);  // an open range ends the list
    ParmsSetPrtOptionsPageRange(b, buf.size(), 30, 31, 4);
    EXPECT_EQ(ZabCSSMP_InitPrintPages(b), "1-3,7-9");
    // Many ranges: the list grows past 1,024 bytes.
    std::vector<char> many(200000, '\0');
    std::string expect;
    for (int g = 1; g <= 200; ++g) {
        ParmsSetPrtOptionsPageRange(many.data(), many.size(), 1000 + g, 2000 + g, g);
        expect += (g > 1 ? "," : "") + std::to_string(1000 + g) + "-" + std::to_string(2000 + g);
    }
    EXPECT_GT(expect.size(), 1024u);
    EXPECT_EQ(ZabCSSMP_InitPrintPages(many.data()), expect);
}

TEST(PrintOptions, QueuesThePrintCommandMayBeGiven) {
    const struct {
        const char* queue;
        bool ok;
    } cases[] = {{"LASER1", true}, {"fax.room-2", true}, {"", false},      {"-oraw", false},
                 {"a\tb", false},  {"a\nb", false},      {"a\x7f", false}, {nullptr, false}};
    for (const auto& c : cases) EXPECT_EQ(ZabCSSMP_QueueSound(c.queue), c.ok) << (c.queue ? c.queue : "null");
}

// ---- The data function ----

class DataFunc : public ::testing::Test {
  protected:
    // Print files a (entries 0..2) and b (entry 3).
    void SetUp() override {
        for (int i = 0; i < 4; ++i) {
            handles[i] = ZabDocHandle{};
            docs[i] = ZabDoc{};
            docs[i].handle = &handles[i];
        }
        for (PrintFile* pf : {&a, &b}) {
            const std::string name = dir / (pf == &a ? "a" : "b");
            std::snprintf(pf->filename, sizeof pf->filename, "%s", name.c_str());
            std::ofstream(name, std::ios::binary) << "RES:";
        }
        p.srvr = nullptr;
        const PrintFile* owners[4] = {&a, &a, &a, &b};
        for (int i = 0; i < 4; ++i) {
            File f;
            f.doc = &docs[i];
            f.prt_file = const_cast<PrintFile*>(owners[i]);
            f.expected = i == 0 || i == 3 ? 1 : 0;
            ++f.prt_file->num_of_docs;
            p.files_array.push_back(f);
        }
    }
    void Announce(uint32_t id, uint32_t len) { ZabCSSMP_PrintHandleFunc(&p, 0, len, 'N', id); }
    void Data(const std::string& s) {
        std::string copy = s;
        EXPECT_EQ(ZabCSSMP_PrintDocDataFunc(&p, copy.data(), static_cast<uint32_t>(copy.size())), 1);
    }
    kel_test::TempDir dir{"kelprtdata"};
    ZabDocHandle handles[4];
    ZabDoc docs[4];
    PrintFile a, b;
    ZabPrintParms p;
};

TEST_F(DataFunc, DocumentsReadInReverseLandInTheCallersOrder) {
    // A run of entries 2, 3 and 1 (the stores' order), in pieces that cross the documents.
    Announce(2, 5);
    Announce(3, 4);
    Announce(1, 3);
    Data("CCC");
    Data("CCdd");
    Data("dd11");
    Data("1");
    EXPECT_EQ(p.err, 0);
    // Entry 0 still missing: a holds only its resources; b is complete.
    EXPECT_EQ(Slurp(a.filename), "RES:");
    EXPECT_EQ(Slurp(b.filename), "RES:dddd");
    EXPECT_EQ(a.docs_retr, 2u);
    EXPECT_TRUE(p.ids.empty());
    // Entry 0 arrives last: the held entries follow it in order.
    Announce(0, 2);
    Data("00");
    EXPECT_EQ(Slurp(a.filename), "RES:00111CCCCC");
    EXPECT_EQ(a.docs_retr, 3u);
    EXPECT_TRUE(p.files_array[1].buf.empty() && p.files_array[2].buf.empty());
}

TEST_F(DataFunc, UnannouncedLengthEndsWithTheEmptyCall) {
    Announce(3, 0);
    Data("part1-");
    Data("part2");
    EXPECT_FALSE(p.files_array[3].done);
    EXPECT_EQ(ZabCSSMP_PrintDocDataFunc(&p, nullptr, 0), 1);
    EXPECT_TRUE(p.files_array[3].done);
    EXPECT_EQ(b.docs_retr, 1u);
    EXPECT_EQ(Slurp(b.filename), "RES:part1-part2");
    // An empty call with nothing announced changes nothing.
    EXPECT_EQ(ZabCSSMP_PrintDocDataFunc(&p, nullptr, 0), 1);
    EXPECT_EQ(p.err, 0);
}

TEST_F(DataFunc, ALargeObjectsDescriptorIsReadNotPrinted) {
    // Entry 3 is a large object whose descriptor comes first in its data.
    ZabLargeObject lo{};
    lo.version = 1;
    lo.pages = 10;
    lo.pages_seg = 10;
    lo.segs_num = 1;
    std::string desc;
    ZabIconvStartupHandle iconv = nullptr;
    ASSERT_EQ(ZabICONV_Startup(&iconv, nullptr), ZABICONV_OKAY);
    ASSERT_EQ(ZabCS_DocPutLargeObject(iconv, &lo, &desc,
                                      [](void* pri, char* buf, uint32_t len) {
                                          static_cast<std::string*>(pri)->append(buf, len);
                                          return 0;
                                      }),
              ZABCS_OKAY)
        << "descriptor";
    handles[3].len = static_cast<uint32_t>(desc.size());
    b.is_lo = 1;
    ZabServer srvr{};
    srvr.iconv_startup_hndl = iconv;
    p.srvr = &srvr;
    Announce(3, 0);
    // The descriptor split over two pieces, the second carrying the first data.
    Data(desc.substr(0, 5));
    Data(desc.substr(5) + "SEG0");
    EXPECT_EQ(ZabCSSMP_PrintDocDataFunc(&p, nullptr, 0), 1);
    EXPECT_EQ(p.err, 0);
    ASSERT_NE(p.files_array[3].lo, nullptr);
    EXPECT_EQ(p.files_array[3].lo->pages, 10u);
    EXPECT_EQ(Slurp(b.filename), "RES:SEG0");
    ZabCS_LargeObjectFree(p.files_array[3].lo, 1);
    ZabICONV_Shutdown(iconv);
}

}  // namespace
