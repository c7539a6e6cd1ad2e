// Group field names of the sample archive's folder, local and through the archive server program
// on 127.0.0.1, a document delete and a search after it, and the handle text of built handles.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "../../src/com/kelcsvp.h"
#include "../sample/kelsample_testutil.h"
#include "../srv/kelsrvd_testutil.h"

namespace {

using kelsample_test::Sample;

kelsrvd_test::Daemon& Daemon() {
    static kelsrvd_test::Daemon d({"--dir", Sample::Get().Info().root, "--name", KELSAMPLE_SERVER,
                                   "--address", "127.0.0.1", "--port", "0", "--foreground"});
    return d;
}

void InitClient() {
    CsvInitInfo i{};
    i.GuiType = 'C';
    i.SupportFolders = 1;
    i.Codepage = 819;
    std::strcpy(i.TimezoneInfo, "GMT0");
    std::strcpy(i.CharForToday, "T");
    ASSERT_TRUE(CsvInit(&i));
}

class StoreSample : public ::testing::TestWithParam<char> {
  protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(Sample::Get().BuildRc(), 0) << KelSample_LastError();
        ASSERT_GT(Daemon().port(), 0);
    }
    void SetUp() override { InitClient(); }
    void TearDown() override { CsvTerm(); }

    CsvServer* On() {
        CsvServer* h = nullptr;
        std::string root = Sample::Get().Info().root;
        CsvRtn r =
            GetParam() == CSV_CONNECT_LOCAL
                ? CsvLogon(const_cast<char*>(KELSAMPLE_SERVER), const_cast<char*>("localhost"),
                           const_cast<char*>(KELSAMPLE_ADMIN_USERID),
                           const_cast<char*>(KELSAMPLE_ADMIN_PASSWD), CSV_CONNECT_LOCAL, 0, root.data(), &h)
                : CsvLogon(const_cast<char*>(KELSAMPLE_SERVER), const_cast<char*>("127.0.0.1"),
                           const_cast<char*>(KELSAMPLE_ADMIN_USERID),
                           const_cast<char*>(KELSAMPLE_ADMIN_PASSWD), CSV_CONNECT_TCPIP, Daemon().port(),
                           nullptr, &h);
        EXPECT_EQ(r.RC, CSV_RC_OKAY) << r.Msg.ID;
        return h;
    }
    static CsvNum Search(CsvServer* h, CsvFolder* f, const char* sql) {
        CsvRtn r =
            CsvSearchFolderWithSQL(h, f, const_cast<char*>(sql), const_cast<char*>(""), const_cast<char*>(""),
                                   const_cast<char*>(KELSAMPLE_AG_LINE), FALSE, nullptr, nullptr);
        EXPECT_TRUE(r.RC == CSV_RC_OKAY || r.RC == CSV_RC_OKAY_WITH_MESSAGE) << r.Msg.ID;
        CsvNum n = 0;
        for (CsvHit* x = CsvGetFirstHit(h, f); x != nullptr; x = CsvGetNextHit(x)) ++n;
        return n;
    }
};

TEST_P(StoreSample, FieldNamesFollowTheFolderMapping) {
    CsvServer* h = On();
    ASSERT_NE(h, nullptr);
    CsvFolder* f = nullptr;
    ASSERT_EQ(CsvOpenFolder(h, const_cast<char*>(KELSAMPLE_FOLDER_DOCS), &f).RC, CSV_RC_OKAY);
    const ZabFolder* zf = static_cast<_CommonServerInternalFolder*>(f->Reserved)->pZabFolder;
    ASSERT_NE(zf, nullptr);
    ASSERT_GT(zf->appl_grp_num, 0);
    int checked = 0;
    for (ZabIndex g = 0; g < zf->appl_grp_num; ++g) {
        const ZabApplGroup& ag = zf->appl_grps[g];
        SCOPED_TRACE(ag.name);
        for (ZabIndex k = 0; k < zf->flds_num; ++k) {
            const ZabIndex want = zf->appl_flds[g][k].ag_fld;
            long idx = -1;
            char* name = nullptr;
            const CsvBool got = CsvGetApplGroupFieldNameAndIndex(h, f, ag.agid, k, &idx, &name);
            if (want == 0xFFFF || (ag.flds[want].mask & 0x4) != 0) {
                EXPECT_FALSE(got);
                EXPECT_EQ(idx, -1);
            } else {
                ASSERT_TRUE(got);
                EXPECT_EQ(idx, want);
                EXPECT_STREQ(name, ag.flds[want].db_name);
                ++checked;
            }
            EXPECT_EQ(CsvGetApplGroupFieldNameAndIndex(h, f, ag.agid, k, nullptr, nullptr), got);
        }
        // Out of range and unknown groups.
        EXPECT_FALSE(CsvGetApplGroupFieldNameAndIndex(h, f, ag.agid, zf->flds_num, nullptr, nullptr));
        EXPECT_FALSE(CsvGetApplGroupFieldNameAndIndex(h, f, ag.agid, -1, nullptr, nullptr));
        char* name = const_cast<char*>("x");
        std::string gname = ag.name;
        ASSERT_EQ(CsvGetApplGroupFieldName(h, f, gname.data(), 0, &name).RC, CSV_RC_OKAY);
        EXPECT_STREQ(name, ag.flds[0].db_name);
        ASSERT_EQ(CsvGetApplGroupFieldName(h, f, gname.data(), ag.flds_num, &name).RC, CSV_RC_OKAY);
        EXPECT_EQ(name, nullptr);
        ASSERT_EQ(CsvGetApplGroupFieldName(h, f, gname.data(), -1, &name).RC, CSV_RC_OKAY);
        EXPECT_EQ(name, nullptr);
    }
    EXPECT_GT(checked, 0);
    EXPECT_FALSE(CsvGetApplGroupFieldNameAndIndex(h, f, -77, 0, nullptr, nullptr));
    char* name = nullptr;
    CsvRtn r = CsvGetApplGroupFieldName(h, f, const_cast<char*>("no such group"), 0, &name);
    EXPECT_EQ(r.RC, CSV_RC_MISC_ERROR);
    EXPECT_EQ(r.Msg.ID, CSV_MSG_NO_APPL_GROUPS);
    CsvCloseFolder(h, f, TRUE);
    CsvLogoff(h, FALSE);
}

TEST_P(StoreSample, DeleteRemovesTheHitOnlyWhenTheServerTookIt) {
    CsvServer* h = On();
    ASSERT_NE(h, nullptr);
    CsvFolder* f = nullptr;
    ASSERT_EQ(CsvOpenFolder(h, const_cast<char*>(KELSAMPLE_FOLDER_DOCS), &f).RC, CSV_RC_OKAY);
    // Each road deletes a document of its own.
    const char* sql = GetParam() == CSV_CONNECT_LOCAL ? "account = 'ACC10004'" : "account = 'ACC10006'";
    const CsvNum before = Search(h, f, sql);
    ASSERT_GE(before, 1);
    CsvHit* hit = CsvGetFirstHit(h, f);
    // The hit goes with a delete the server took, and stays with one it refused.
    CsvRtn r = CsvDeleteDoc(h, f, hit);
    const CsvNum gone = r.RC == CSV_RC_OKAY ? 1 : 0;
    CsvNum left = 0;
    for (CsvHit* x = CsvGetFirstHit(h, f); x != nullptr; x = CsvGetNextHit(x)) ++left;
    EXPECT_EQ(left, before - gone);
    if (gone == 0) {
        EXPECT_EQ(CsvGetFirstHit(h, f), hit);
    }
    EXPECT_EQ(Search(h, f, sql), before - gone);
    CsvCloseFolder(h, f, TRUE);
    CsvLogoff(h, FALSE);
}

INSTANTIATE_TEST_SUITE_P(Roads, StoreSample, ::testing::Values(CSV_CONNECT_LOCAL, CSV_CONNECT_TCPIP));

TEST(DocHandleString, FixedWidthFieldsAndAQuoteInTheName) {
    struct Case {
        const char* name;
        uint32_t off, len, coff, clen;
        unsigned char annot, comp;
        int32_t rid;
        int16_t pri, sec;
        char delim;
        const char* want;
    };
    const Case cases[] = {
        {"1FAAA", 0, 4096, 12, 300, 'Y', 'O', 7, 1, -1, ',', "1FAAA,0,4096,12,300,0x59,0x4F,7,1,-1"},
        {"O'Brien\"x", 1, 2, 3, 4, 'N', 'N', 0, 0, 0, '|', "O'Brien\"x|1|2|3|4|0x4E|0x4E|0|0|0"},
        // The longest text: a full 12-byte name (no NUL) and every field at its widest.
        {"ABCDEFGHIJKL", 4294967295u, 4294967295u, 4294967295u, 4294967295u, 0xFF, 0x80, INT32_MIN, INT16_MIN,
         INT16_MIN, ';',
         "ABCDEFGHIJKL;4294967295;4294967295;4294967295;4294967295;0xFF;0x80;-2147483648;-32768;-32768"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        ZabDocHandle hd{};
        std::memcpy(hd.name, c.name, std::min(std::strlen(c.name), sizeof hd.name));
        hd.off = c.off;
        hd.len = c.len;
        hd.comp_off = c.coff;
        hd.comp_len = c.clen;
        hd.annot = c.annot;
        hd.comp_type = c.comp;
        hd.rid = c.rid;
        hd.pri_nid = c.pri;
        hd.sec_nid = c.sec;
        ZabDoc doc{};
        doc.handle = &hd;
        _CommonServerInternalHit hit{};
        hit.UserHit.Reserved = &hit;
        hit.pADoc = &doc;
        char buf[CSV_DOC_HANDLE_STRING_SIZE + 8];
        std::memset(buf, '#', sizeof buf);
        CsvGetDocHandleString(&hit.UserHit, buf, c.delim);
        EXPECT_STREQ(buf, c.want);
        EXPECT_LT(std::strlen(buf), static_cast<size_t>(CSV_DOC_HANDLE_STRING_SIZE));
        EXPECT_EQ(buf[CSV_DOC_HANDLE_STRING_SIZE], '#');
    }
    EXPECT_EQ(std::strlen(cases[2].want) + 1, static_cast<size_t>(CSV_DOC_HANDLE_STRING_SIZE));
    char buf[8] = "keep";
    CsvGetDocHandleString(nullptr, buf, ',');
    EXPECT_STREQ(buf, "keep");
}

}  // namespace
