// The bulk log: its pages and rows as text, the UTF-8 form read back through glibc iconv, the file
// made only for the run, and the system-log message of a run that logged documents.
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../sample/kelsample_testutil.h"
#include "../../src/cs/kelcsp.h"
#include "kelcsbulk.h"

namespace {

using namespace kelsample_test;

// A group with three logged fields (S, I, D) and one that is not logged.
struct LogGroup {
    ZabApplGroup ag{};
    ZabFieldFixedInfo flds[4]{};
    explicit LogGroup(const char* name, ZabAgid agid) {
        snprintf(ag.name, sizeof ag.name, "%s", name);
        ag.agid = agid;
        const char types[4] = {'S', 'I', 'N', 'D'};
        for (int i = 0; i < 4; ++i) {
            flds[i].type = static_cast<ZabFieldType>(types[i]);
            // Index 2, the 'N' field, gets mask 0, so the 7 that LogDoc stores there appears in
            // none of the expected rows.
            flds[i].mask = i == 2 ? 0 : 0x20;
        }
        // The group points into its own object, so a copied LogGroup would still refer to the
        // source's array; the tests build each one in place.
        ag.flds = flds;
        ag.flds_num = 4;
    }
};

// Document i yields predictable row text. For i = 3 the values are ACC1, 1003 and 4.50, and the
// handle is 3FAA at offset 30. The document points at its own v and h, so it must stay at one
// address while it is in use.
struct LogDoc {
    ZabDoc doc{};
    ZabDocHandle h{};
    ZabField v[4]{};
    explicit LogDoc(int i) {
        v[0].str = const_cast<char*>(i % 2 ? "ACC1" : "ACC2");
        v[1].i = 1000 + i;
        v[2].n = 7;
        v[3].d = i * 1.5;
        snprintf(h.name, sizeof h.name, "%dFAA", i);
        h.off = static_cast<uint32_t>(i * 10);
        h.len = 10;
        h.comp_off = 4;
        h.comp_len = 99;
        h.annot = 'N';
        h.comp_type = 'O';
        h.rid = 3;
        h.pri_nid = 2;
        h.sec_nid = -1;
        doc.flds = v;
        doc.handle = &h;
    }
};

// The whole log as BulkLogFunc hands it out after the flush.
std::string ReadBack(BulkLogHandle* log) {
    // The flush comes before the first read, so that rows still buffered are part of the result.
    // Failures here are EXPECTs because gtest's ASSERT macros need a function that returns void.
    EXPECT_EQ(BulkLogProcess(log, LOG_FLUSH), ZABCS_OKAY);
    std::string all;
    for (;;) {
        char* buf = nullptr;
        uint32_t len = 0;
        EXPECT_EQ(BulkLogFunc(log, &buf, &len), 0);
        // A zero length marks the end of the log; buf is not looked at in that case.
        if (len == 0) break;
        all.append(buf, len);
    }
    return all;
}

std::string Header() {
    // The columns match Lead: 60 characters of name and a space put "Agid" at 61, and 12 more and
    // a space put "Flds->Handle" at 74, which ends at 86.
    std::string title(86, ' ');
    title.replace(0, 17, "Application Group");
    title.replace(61, 4, "Agid");
    title.replace(74, 12, "Flds->Handle");
    return "BULK DOCUMENT RETRIEVAL\n\n" + title + "\n" + std::string(86, '-') + "\n";
}

std::string Lead(const std::string& name, const std::string& agid) {
    char buf[128];
    // The precision cuts a longer name to 60 characters, so a short agid always leaves the row's
    // own text starting at column 74. Empty strings give 74 blanks.
    snprintf(buf, sizeof buf, "%-60.60s %-12s ", name.c_str(), agid.c_str());
    return buf;
}

class BulkLog : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(Sample::Get().BuildRc(), 0);
        LocalSession(&ses);
        ASSERT_EQ(ses.Login(KELSAMPLE_ADMIN_USERID, KELSAMPLE_ADMIN_PASSWD), ZABCS_OKAY);
        log.srvr = &ses.s;
    }
    void Open() {
        ASSERT_EQ(BulkLogProcess(&log, LOG_INIT), ZABCS_OKAY);
        ASSERT_EQ(BulkLogProcess(&log, LOG_OPEN), ZABCS_OKAY);
        // The path is copied so that End can still look for it after LOG_TERM.
        name = log.filename;
        struct stat st {};
        ASSERT_EQ(stat(name.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    void End() {
        EXPECT_EQ(BulkLogProcess(&log, LOG_CLOSE), ZABCS_OKAY);
        EXPECT_EQ(BulkLogProcess(&log, LOG_TERM), ZABCS_OKAY);
        // The file has to be gone once the log is closed and terminated, so a test must call
        // ReadBack before End.
        EXPECT_NE(access(name.c_str(), F_OK), 0);
    }
    Session ses;
    BulkLogHandle log{};
    std::string name;
};

TEST_F(BulkLog, SixtyOneRowsMakeTwoPages) {
    Open();
    LogGroup g("Line Statements", 5012);
    // The documents are held by pointer because each one points into itself: growth of the vector
    // moves the pointers, not the documents.
    std::vector<std::unique_ptr<LogDoc>> docs;
    for (int i = 0; i < 61; ++i) {
        docs.push_back(std::make_unique<LogDoc>(i));
        // Only document 1 is passed 0 as its last argument. It still counts as a row and not as a
        // disabled one, but its text starts with "--NOT PROCESSED-- ".
        ASSERT_EQ(BulkLogPrint(&log, &g.ag, &docs.back()->doc, i != 1), ZABCS_OKAY);
    }
    EXPECT_EQ(log.rows, 61u);
    EXPECT_EQ(log.rows_disabled, 0u);
    auto row = [](int i) {
        char buf[256];
        // The annotation 'N' and compression type 'O' are expected as the hexadecimal character
        // codes 0x4E and 0x4F. Row 3 reads 'ACC1',1003,4.50->3FAA,30,10,4,99,0x4E,0x4F,3,2,-1.
        snprintf(buf, sizeof buf, "'%s',%d,%.2f->%dFAA,%d,10,4,99,0x4E,0x4F,3,2,-1\n",
                 i % 2 ? "ACC1" : "ACC2", 1000 + i, i * 1.5, i, i * 10);
        return std::string(i == 1 ? "--NOT PROCESSED-- " : "") + buf;
    };
    std::string want = Header();
    // The group's name and id are printed on the first row of a page only; the 59 rows after it
    // have a blank lead.
    for (int i = 0; i < 60; ++i) want += (i == 0 ? Lead("Line Statements", "5012") : Lead("", "")) + row(i);
    // Row 60, the 61st, opens the second page: a form feed, the whole header again, and the
    // group's lead although the group has not changed.
    want += "\f" + Header() + Lead("Line Statements", "5012") + row(60);
    EXPECT_EQ(ReadBack(&log), want);
    End();
}

TEST_F(BulkLog, DisabledRowsAndTheFileIsOurOwn) {
    Open();
    LogGroup a("A", 1), b("B", 2);
    // A null document gives the disabled row, which counts in both rows and rows_disabled. The
    // second group prints its own lead even though it is on the same page.
    ASSERT_EQ(BulkLogPrint(&log, &a.ag, nullptr, 0), ZABCS_OKAY);
    ASSERT_EQ(BulkLogPrint(&log, &b.ag, nullptr, 0), ZABCS_OKAY);
    EXPECT_EQ(log.rows, log.rows_disabled);
    EXPECT_EQ(ReadBack(&log), Header() + Lead("A", "1") + "--LOGGING DISABLED--\n" + Lead("B", "2") +
                                  "--LOGGING DISABLED--\n");
    End();
    // A file already under the next name is never opened (nor written through a link).
    BulkLogHandle other{};
    other.srvr = &ses.s;
    // LOG_INIT already settles the file name, which lets the test put a file there before
    // LOG_OPEN.
    ASSERT_EQ(BulkLogProcess(&other, LOG_INIT), ZABCS_OKAY);
    const std::string taken = other.filename;
    { std::ofstream(taken) << "someone else's"; }
    EXPECT_EQ(BulkLogProcess(&other, LOG_OPEN), ZABCS_FAILED);
    // Closing and terminating succeed even though the open failed, and the read below shows that
    // they neither remove nor change the other file.
    EXPECT_EQ(BulkLogProcess(&other, LOG_CLOSE), ZABCS_OKAY);
    EXPECT_EQ(BulkLogProcess(&other, LOG_TERM), ZABCS_OKAY);
    std::ifstream in(taken);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "someone else's");
    unlink(taken.c_str());
}

TEST_F(BulkLog, ConvertedToUtf8) {
    const uint32_t saved = ses.s.os_srvr.cp;
    // The code page is set before Open because the converter is expected to exist as soon as the
    // log is open.
    ses.s.os_srvr.cp = 819;
    Open();
    ASSERT_NE(log.iconv_hndl, nullptr);
    LogGroup g("Caf\xe9 R\xe9sum\xe9", 77);
    ASSERT_EQ(BulkLogPrint(&log, &g.ag, nullptr, 0), ZABCS_OKAY);
    const std::string utf8 = ReadBack(&log);
    End();
    ses.s.os_srvr.cp = saved;
    EXPECT_NE(utf8.find("Caf\xc3\xa9 R\xc3\xa9sum\xc3\xa9"), std::string::npos);
    // glibc reads it back as the Latin-1 text the row was written from.
    iconv_t cd = iconv_open("ISO-8859-1", "UTF-8");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // Latin-1 text never needs more bytes than its UTF-8 form, so this size is enough; the unused
    // tail is cut off after the conversion.
    std::string latin(utf8.size(), '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t in_left = utf8.size();
    char* out = latin.data();
    size_t out_left = latin.size();
    ASSERT_NE(iconv(cd, &in, &in_left, &out, &out_left), static_cast<size_t>(-1));
    iconv_close(cd);
    latin.resize(latin.size() - out_left);
    char lead[128];
    // Padding is counted in Latin-1 bytes: the name's 11 bytes and 49 blanks. In UTF-8 the name
    // takes 14 bytes, so a row padded after conversion would have only 46 blanks and fail the
    // comparison.
    snprintf(lead, sizeof lead, "%-60.60s %-12s ", "Caf\xe9 R\xe9sum\xe9", "77");
    EXPECT_EQ(latin, Header() + lead + "--LOGGING DISABLED--\n");
}

TEST_F(BulkLog, WithoutConverterTheLogStaysUnconverted) {
    const uint32_t saved = ses.s.os_srvr.cp;
    ses.s.os_srvr.cp = 59999;  // no such code page
    Open();
    EXPECT_EQ(log.iconv_hndl, nullptr);
    LogGroup g("Caf\xe9", 1);
    ASSERT_EQ(BulkLogPrint(&log, &g.ag, nullptr, 0), ZABCS_OKAY);
    // The lone 0xE9 byte followed by a blank shows that the text passed through as it was; a
    // missing converter does not make the open or the print fail.
    EXPECT_NE(ReadBack(&log).find("Caf\xe9 "), std::string::npos);
    End();
    ses.s.os_srvr.cp = saved;
}

// The system log as a recorder: the logger's group, and each stored message with its attachment.
struct SysLog {
    ZabFieldFixedInfo flds[8] = {};
    ZabAppl appls[1] = {};
    ZabApplGroup grp = {};
    std::string seen;
    SysLog() {
        std::snprintf(grp.name, sizeof grp.name, "System Log");
        grp.agid = 5001;
        flds[1].type = 'S';
        grp.flds = flds;
        grp.flds_num = 8;
        appls[0].alias.str = const_cast<char*>("T");
        grp.appls = appls;
        grp.appl_num = 1;
    }
};
SysLog* g_log = nullptr;

ZabCS GroupQuery(ZabServer*, ZabId, const char*, const char* filter, ZabFid, int start, int, int, int, int,
                 ZabApplGroup* out) {
    // Just the lookup of the system log's group with a nonzero start is answered; any other query
    // finds nothing.
    if (std::strcmp(filter, "= 'System Log'") != 0 || !start) return ZABCS_NOT_EXIST;
    const ZabApplGroup& g = g_log->grp;
    *out = g;
    // The result gets heap copies of the arrays in place of the pointers just copied from the
    // recorder, so releasing them leaves the recorder intact.
    out->flds = static_cast<ZabFieldFixedInfo*>(calloc(g.flds_num, sizeof(ZabFieldFixedInfo)));
    std::memcpy(out->flds, g.flds, g.flds_num * sizeof(ZabFieldFixedInfo));
    out->appls = static_cast<ZabAppl*>(calloc(g.appl_num, sizeof(ZabAppl)));
    out->appls[0] = g.appls[0];
    out->appls[0].alias.str = strdup("T");
    return ZABCS_OKAY;
}

ZabCS Stored(ZabServer* srvr, ZabApplGroup*, ZabStorageSet*, ZabField* flds, ZabDocHandle*, ZabCompressType,
             ZabCompressType, ZabDataStoreFunc func) {
    // Field 4 is recorded as the message text, and a null string becomes an empty line.
    g_log->seen += std::string(flds[4].str != nullptr ? flds[4].str : "") + "\n";
    // The attachment is pulled until a zero length; the guard ends the loop if that never comes. A
    // null func means there is nothing to pull.
    for (int guard = 0; func != nullptr && guard < 100000; ++guard) {
        char* buf = nullptr;
        uint32_t len = 0;
        func(srvr->pri_cb, &buf, &len);
        if (len == 0) break;
        g_log->seen.append(buf, len);
    }
    return ZABCS_OKAY;
}

struct OneDoc {
    ZabApplGroup* ag;
    ZabDoc* doc;
    bool given = false;
    static int Doc(void* cb, ZabApplGroup** ag, ZabDoc** doc, uint32_t* id) {
        auto* o = static_cast<OneDoc*>(cb);
        *ag = o->given ? nullptr : o->ag;
        *doc = o->given ? nullptr : o->doc;
        *id = 1;
        // Set last, because the lines above choose between the document and null by the old value.
        o->given = true;
        return 0;
    }
    static void Handle(void*, uint32_t, uint32_t, ZabAnnType, uint32_t) {}
    static int Send(void*, char*, uint32_t) { return 1; }
};

TEST_F(BulkLog, MessageOnlyWhenDocumentsWereLogged) {
    Group g;
    ASSERT_EQ(OpenGroup(&ses.s, KELSAMPLE_FOLDER_DOCS, KELSAMPLE_AG_LINE, &g), ZABCS_OKAY);
    Hits hits;
    ASSERT_EQ(Search(&ses.s, g, "", &hits), ZABCS_OKAY);
    ASSERT_NE(ses.s.system, nullptr);
    SysLog sys;
    g_log = &sys;
    ZabCSP_Ports& ports = ZabCSP_GetPorts();
    const ZabCSP_Ports saved = ports;
    // The ports are replaced before ZabMsg_Init, so whatever it asks through them reaches the
    // recorder.
    ports.appl_grp_query = GroupQuery;
    ports.doc_add = Stored;
    ASSERT_EQ(ZabMsg_Init(&ses.s, 1), ZABCS_OKAY);
    const auto mask = ses.s.system->syslog_mask;
    ses.s.system->syslog_mask = ~0u;
    const ZabApplGroupLog log_bits = g.ag->log;
    auto run = [&](bool logged) {
        // Only bit 0x8 differs between the two runs; the group's other log bits stay as they were.
        g.ag->log = logged ? (log_bits | 0x8u) : (log_bits & ~0x8u);
        OneDoc one{g.ag, hits.docs[0]};
        ses.s.pri_cb = &one;
        ZabCS_Startup(&ses.s);
        const ZabCS rc =
            ZabCSSM_DocBulkProcess(&ses.s, 0, 0, nullptr, OneDoc::Doc, OneDoc::Handle, nullptr, OneDoc::Send);
        ZabCS_Shutdown(&ses.s, rc);
        // The callback context is a local of this lambda, so the pointer is cleared before it goes
        // out of scope.
        ses.s.pri_cb = nullptr;
        return rc;
    };
    EXPECT_EQ(run(false), ZABCS_OKAY);
    const std::string quiet = sys.seen;
    EXPECT_EQ(run(true), ZABCS_OKAY);
    // The recorder keeps adding to one string, so the second run's part starts where the first one
    // ended.
    const std::string logged = sys.seen.substr(quiet.size());
    g.ag->log = log_bits;
    ses.s.system->syslog_mask = mask;
    ports = saved;
    // Initialised again with the real ports back in place, before the recorder goes out of scope.
    ZabMsg_Init(&ses.s, 1);
    g_log = nullptr;
    // Only disabled-logging rows: no message.
    EXPECT_EQ(quiet.find("BulkProcess: Time("), std::string::npos);
    // A logged document: the message, with the log attached naming the document.
    EXPECT_EQ(logged.rfind("BulkProcess: Time(", 0), 0u) << logged;
    EXPECT_NE(logged.find("BULK DOCUMENT RETRIEVAL\n"), std::string::npos);
    EXPECT_NE(logged.find(std::string("->") + hits.docs[0]->handle->name + ","), std::string::npos);
}

}  // namespace
