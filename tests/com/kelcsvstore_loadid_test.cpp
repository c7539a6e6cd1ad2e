// The load id of a hit's document, read from the load messages of a system log the test writes into
// its own copy of the sample archive, locally and through the archive server program on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../../src/com/kelcsvp.h"
#include "../sample/kelsample_testutil.h"
#include "kelcsv_sample_testutil.h"
#include "kelcsload.h"
#include "keldate.h"

namespace {

using kelsample_test::Sample;

int AddSystemLog() {
    static const int rc = [] {
        if (Sample::Get().BuildRc() != 0) return Sample::Get().BuildRc();
        return KelSample_AddSystemLog(&Sample::Get().Info(), Sample::Get().Iconv());
    }();
    return rc;
}

constexpr int64_t kDay = 86400;

// Writes a system-log row: its time, message number and text.
void WriteRow(ZabAgid syslog, int64_t when, int16_t num, const std::string& text) {
    kelsample_test::Session ses;
    kelsample_test::LocalSession(&ses);
    ASSERT_EQ(ses.Login(KELSAMPLE_ADMIN_USERID, KELSAMPLE_ADMIN_PASSWD), ZABCS_OKAY);
    ZabApplGroup* ag = nullptr;
    ASSERT_EQ(ZabCS_ApplGroupGetInfo(&ses.s, syslog, ses.Ids(), &ag), ZABCS_OKAY);
    std::string strs[5] = {"KELMSG", "4", text, "N", ""};
    ZabField f[8] = {};
    f[0].i = static_cast<int32_t>(when);
    f[1].str = strs[0].data();
    f[2].str = strs[1].data();
    f[3].n = num;
    f[4].str = strs[2].data();
    f[5].str = strs[3].data();
    f[6].i = 0;
    f[7].str = strs[4].data();
    ZabDocHandle h{};
    std::memcpy(h.name, "MSG1", 4);
    EXPECT_EQ(ZabCS_DocAdd(&ses.s, ag, nullptr, f, &h, 'N', 'N', nullptr), ZABCS_OKAY);
    ZabCS_ApplGroupFree(ag);
}

// The load-id text of a hit: group id, nodes, the first four characters of the object name.
std::string LoadIdOf(CsvHit* hit, const std::string& rest) {
    unsigned long agid = 0, aid = 0;
    CsvGetApplGroupAndApplIds(hit, &agid, &aid);
    const ZabDocHandle* d = CsHitOf(hit)->pADoc->handle;
    return std::to_string(agid) + "-" + std::to_string(d->pri_nid) + "-" + std::to_string(d->sec_nid) + "-" +
           std::string(d->name, strnlen(d->name, 4)) + rest;
}

class LoadId : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(AddSystemLog(), 0) << KelSample_LastError();
        ASSERT_GT(kelcsv_test::SampleDaemon().port(), 0);
    }
    void SetUp() override {
        CsvInitInfo i = kelcsv_test::ClientInfo();
        ASSERT_TRUE(CsvInit(&i));
    }
    void TearDown() override { CsvTerm(); }

    static CsvServer* On(bool local) {
        return kelcsv_test::SampleLogon(local ? CSV_CONNECT_LOCAL : CSV_CONNECT_TCPIP);
    }
    static CsvHit* First(CsvServer* h, CsvFolder* f, const char* sql, const char* group) {
        CsvRtn r =
            CsvSearchFolderWithSQL(h, f, const_cast<char*>(sql), const_cast<char*>(""), const_cast<char*>(""),
                                   const_cast<char*>(group), FALSE, nullptr, nullptr);
        EXPECT_TRUE(r.RC == CSV_RC_OKAY || r.RC == CSV_RC_OKAY_WITH_MESSAGE) << r.Msg.ID;
        return CsvGetFirstHit(h, f);
    }
};

TEST_F(LoadId, FoundInTheWindowOfItsMessageNewestFirst) {
    CsvServer* h = On(true);
    ASSERT_NE(h, nullptr);
    CsvFolder* docs = nullptr;
    CsvFolder* log = nullptr;
    ASSERT_EQ(CsvOpenFolder(h, const_cast<char*>(KELSAMPLE_FOLDER_DOCS), &docs).RC, CSV_RC_OKAY);
    ASSERT_EQ(CsvOpenFolder(h, const_cast<char*>(KELSAMPLE_FOLDER_SYSLOG), &log).RC, CSV_RC_OKAY);
    const ZabAgid syslog =
        static_cast<_CommonServerInternalFolder*>(log->Reserved)->pZabFolder->appl_grps[0].agid;
    const int64_t now = ZabDate_GetCurrent('Z');

    // Line statements: a load message 730 days back (the ninth window of 90 days), an older one of
    // another load text further back, and a newer row that is not a load message.
    CsvHit* line = First(h, docs, "pages > 0", KELSAMPLE_AG_LINE);
    ASSERT_NE(line, nullptr);
    const std::string want = LoadIdOf(line, "ABC-17-2");
    WriteRow(syslog, now - 730 * kDay, 87, "Load done LoadId(" + want + ") Rows(100)");
    WriteRow(syslog, now - 1000 * kDay, 88, "Load done LoadId(" + LoadIdOf(line, "OLD-1-1") + ")");
    WriteRow(syslog, now - 2 * kDay, 99, "Not a load LoadId(" + LoadIdOf(line, "NOT-1-1") + ")");
    // Invoices: only a message from before the first window's floor; reports: none at all.
    CsvHit* pdf = First(h, docs, "pages > 0", KELSAMPLE_AG_PDF);
    ASSERT_NE(pdf, nullptr);
    const std::string old = LoadIdOf(pdf, "-7-7");
    WriteRow(syslog, 700000000, 88, "LoadId(" + old + ")");

    for (bool local : {true, false}) {
        SCOPED_TRACE(local ? "local" : "remote");
        CsvServer* s = local ? h : On(false);
        ASSERT_NE(s, nullptr);
        CsvFolder* d = docs;
        CsvFolder* l = log;
        if (!local) {
            ASSERT_EQ(CsvOpenFolder(s, const_cast<char*>(KELSAMPLE_FOLDER_DOCS), &d).RC, CSV_RC_OKAY);
            ASSERT_EQ(CsvOpenFolder(s, const_cast<char*>(KELSAMPLE_FOLDER_SYSLOG), &l).RC, CSV_RC_OKAY);
        }
        char id[500] = "x";
        CsvHit* hit = First(s, d, "pages > 0", KELSAMPLE_AG_LINE);
        ASSERT_EQ(CsvGetLoadIDString(s, l, hit, id).RC, CSV_RC_OKAY);
        EXPECT_EQ(std::string(id), want);
        hit = First(s, d, "pages > 0", KELSAMPLE_AG_PDF);
        ASSERT_EQ(CsvGetLoadIDString(s, l, hit, id).RC, CSV_RC_OKAY);
        EXPECT_EQ(std::string(id), old);
        CsvFolder* reports = nullptr;
        ASSERT_EQ(CsvOpenFolder(s, const_cast<char*>(KELSAMPLE_FOLDER_REPORTS), &reports).RC, CSV_RC_OKAY);
        hit = First(s, reports, "pages > 0", KELSAMPLE_AG_AFP);
        ASSERT_NE(hit, nullptr);
        std::strcpy(id, "x");
        ASSERT_EQ(CsvGetLoadIDString(s, l, hit, id).RC, CSV_RC_OKAY);
        EXPECT_STREQ(id, "");
        // A quote in the object name stays inside its literal: the query runs and finds nothing.
        ZabDocHandle* hd = CsHitOf(hit)->pADoc->handle;
        char keep[sizeof hd->name];
        std::memcpy(keep, hd->name, sizeof keep);
        std::memcpy(hd->name, "O'B", 4);
        std::strcpy(id, "x");
        EXPECT_EQ(CsvGetLoadIDString(s, l, hit, id).RC, CSV_RC_OKAY);
        EXPECT_STREQ(id, "");
        std::memcpy(hd->name, keep, sizeof keep);
        // A null hit does nothing.
        std::strcpy(id, "keep");
        EXPECT_EQ(CsvGetLoadIDString(s, l, nullptr, id).RC, CSV_RC_OKAY);
        EXPECT_STREQ(id, "keep");
        if (!local) CsvLogoff(s, FALSE);
    }
    CsvLogoff(h, FALSE);
}

}  // namespace
