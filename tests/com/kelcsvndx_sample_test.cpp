// The document index table of the sample archive's document stored in segments: its descriptor is
// fetched from the local archive, attached to an open document, and the table read back by the
// independent Python decoder (tests/com/kelcsvndx_decode.py).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../../src/com/kelcsvp.h"
#include "../sample/kelsample_testutil.h"
#include "kelbytes.h"

namespace {

using namespace kelsample_test;

std::string Decode(const std::string& dir, const char* table, unsigned long size) {
    const std::string path = dir + "/table.bin";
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

TEST(CsvIndexTableSample, SegmentedReport) {
    ASSERT_EQ(Sample::Get().BuildRc(), 0) << KelSample_LastError();
    CsvInitInfo i{};
    i.GuiType = 'C';
    i.Codepage = 819;
    std::strcpy(i.TimezoneInfo, "GMT0");
    ASSERT_TRUE(CsvInit(&i));
    {
        Session ses;
        LocalSession(&ses);
        ASSERT_EQ(ses.Login(KELSAMPLE_ADMIN_USERID, KELSAMPLE_ADMIN_PASSWD), ZABCS_OKAY);
        Group g;
        ASSERT_EQ(OpenGroup(&ses.s, KELSAMPLE_FOLDER_REPORTS, KELSAMPLE_AG_AFP, &g), ZABCS_OKAY);
        Hits hits;
        ASSERT_EQ(Search(&ses.s, g, "kind = 'BIG'", &hits), ZABCS_OKAY);
        ASSERT_EQ(hits.docs.size(), 1u);
        ZabDoc* doc = hits.docs[0];
        ASSERT_TRUE(ZabCS_DocIsLargeObject(doc->handle));
        std::string data;
        ASSERT_EQ(Retrieve(&ses.s, g, g.Appl(KELSAMPLE_APPL_BIG), doc, &data), ZABCS_OKAY);
        ZabLargeObject* lo = nullptr;
        ASSERT_EQ(ZabCS_DocGetLargeObject(ses.s.iconv_startup_hndl, data.data(), doc->handle->len, 1, &lo),
                  ZABCS_OKAY);
        ASSERT_EQ(ZabCS_DocEndLargeObject(&lo), ZABCS_OKAY);
        ASSERT_NE(lo, nullptr);

        _CommonServerInternalServer* s = CsNewServerRecord();
        _CommonServerInternalDoc d{};
        d.UserDoc.Reserved = &d;
        d.UserDoc.NumSegments = static_cast<CsvNum>(lo->segs_num);
        d.UserDoc.NumPagesInSegment = static_cast<CsvNum>(lo->pages_seg);
        d.UserDoc.NumPagesInLastSegment = static_cast<CsvNum>(lo->pages - (lo->segs_num - 1) * lo->pages_seg);
        d.UserDoc.PageIdentifiersAreValid = (lo->version & ZAB_LO_VERSION_PAGE_ID) != 0;
        d.pZabLargeObject = lo;
        d.pServer = s;
        unsigned long size = 0;
        char* t = CsvBuildIndexTable(&d.UserDoc, const_cast<char*>("/cgi-bin/ferrogate"),
                                     const_cast<char*>("_function=getsegment"), &size);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(kelbytes::LoadBE32(t), static_cast<uint32_t>(KELSAMPLE_BIG_PAGES));
        const std::string out = Decode(Sample::Get().Dir().path(), t, size);
        EXPECT_EQ(out.find("numpages=30 "), 0u) << out;
        EXPECT_NE(out.find(" numseg=3 perseg=10 last=10 "), std::string::npos) << out;
        EXPECT_NE(out.find("url=/cgi-bin/ferrogate\nparms=_function=getsegment\n"), std::string::npos) << out;
        EXPECT_NE(out.find("size=" + std::to_string(size) + "\n"), std::string::npos)
            << "read to its end: " << out;
        // Identifiers and attributes as the descriptor holds them.
        EXPECT_EQ(out.find("pageid=1") != std::string::npos,
                  d.UserDoc.PageIdentifiersAreValid && lo->page_info_num > 0)
            << out;
        EXPECT_NE(out.find("attrs=" + std::to_string(lo->idx_names_num) + " "), std::string::npos) << out;
        for (uint8_t k = 0; k < lo->idx_names_num; ++k)
            EXPECT_NE(out.find(std::string("attr ") + lo->idx_names[k].name + " "), std::string::npos) << out;
        RecordProperty("table", out);
        free(t);
        ZabCS_LargeObjectFree(lo, 1);
        CsFreeServerRecord(s);
    }
    CsvTerm();
}

}  // namespace
