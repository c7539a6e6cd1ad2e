// Server print of hit-list documents through the gateway: the peer's printers, the print request it
// records (documents in order, one copy, the fax fields), and the refusals that print nothing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "../../src/www/kelwww_print.h"
#include "kelwww_upd_peertest.h"

namespace {

::testing::Environment* const kConverter = ::testing::AddGlobalTestEnvironment(new kelwww_test::ConverterEnv);

using kelwww_test::ErrorId;
using kelwww_test::Esc;
using kelwww_test::Reply;

const std::string kDocs = "&_f=Customer+Documents&_nohtml=1";
const char* kLine = KELSAMPLE_AG_LINE;

class KelWWWPrint : public kelwww_test::PeerGateway {
  protected:
    // Line statements of region E in account order.
    std::vector<std::string> LineIds() {
        return Ids(Alice(), KELSAMPLE_FOLDER_DOCS, "account IN ('ACC10000', 'ACC10002', 'ACC10004')", kLine);
    }
    static std::string Join(const std::vector<std::string>& ids) {
        std::string out;
        for (const std::string& i : ids) out += (out.empty() ? "" : "\003") + i;
        return out;
    }
    // form is appended as it is, so it must start with '&' and its values must already be escaped.
    // POST is the default because a print request by GET is refused with 2111.
    Reply Print(const std::string& form, const char* method = "POST") {
        return Run("_a=p&" + Alice() + kDocs + form, "", method);
    }
    // The accounts of the documents of a print record, in their order.
    static std::string Accounts(const std::string& rec) {
        std::string out;
        for (size_t at = rec.find("\"account\": \""); at != std::string::npos;
             at = rec.find("\"account\": \"", at + 1)) {
            // 12 is the length of the searched text, from the quote before account to the quote
            // that opens the value; the value then runs to the next quote.
            const size_t b = at + 12;
            out += (out.empty() ? "" : ",") + rec.substr(b, rec.find('"', b) - b);
        }
        return out;
    }
};

TEST_F(KelWWWPrint, PrintsTheFirstIdsUpToTheLimitInOrder) {
    std::vector<std::string> ids = LineIds();
    ASSERT_EQ(ids.size(), 3u);
    // The order of the request, not of the search.
    std::swap(ids[0], ids[2]);
    // The list now runs ACC10004, ACC10002, ACC10000. The empty pieces made by the leading and the
    // doubled trailing separator do not count, so the limit of 2 takes the first two ids and
    // leaves ACC10000 out.
    Reply r = Print("&_sp=LASER1&_nh=2&_ids=" + Esc("\003" + Join(ids) + "\003\003") + "&_recv_name=" +
                    Esc("Rita <R&D>") + "&_recv_fax=555-0100&_subject=" + Esc("Q1 \"final\""));
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_EQ(r.body, "[BEGIN]\n2 - Documents sent to printer!\n[END]\n");
    // One request gives one record that names both documents, not a record for each.
    std::vector<std::string> prints = Records("print");
    ASSERT_EQ(prints.size(), 1u) << kel_test::ReadFile(record_);
    EXPECT_EQ(Accounts(prints[0]), "ACC10004,ACC10002") << prints[0];
    // One copy, and the fax fields as the print options carry them (JSON-escaped here).
    for (const char* opt :
         {"Copies=1\\n", "RFax=555-0100\\n", "FROM_0=Rita <R&D>\\n", "SSubject=Q1 \\\"final\\\"\\n"})
        EXPECT_NE(prints[0].find(opt), std::string::npos) << opt << " in " << prints[0];
    EXPECT_NE(prints[0].find("\"notes\": null"), std::string::npos) << "a field not given is sent as none";
    EXPECT_NE(prints[0].find("\"printer\": \"LASER1\""), std::string::npos) << prints[0];
    EXPECT_NE(prints[0].find("Rita <R&D>"), std::string::npos) << prints[0];
    EXPECT_NE(prints[0].find("555-0100"), std::string::npos) << prints[0];
    EXPECT_NE(prints[0].find("Q1 \\\"final\\\""), std::string::npos) << prints[0];
    EXPECT_NE(Trace().find("printdocs: num_hits = '2'"), std::string::npos);
    EXPECT_NE(Trace().find("printdocs: receiver name = 'Rita <R&D>'"), std::string::npos);

    // A printer of type I takes them too.
    r = Print("&_sp=INK1&_ids=" + Esc(ids[1]) + "&_nh=5");
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_EQ(r.body, "[BEGIN]\n1 - Documents sent to printer!\n[END]\n");
    // Records pile up over the requests of a test, so the 2 is the earlier print and this one.
    EXPECT_EQ(Records("print").size(), 2u);
    EXPECT_EQ(StopPeer(), "ok");
}

TEST_F(KelWWWPrint, RefusalsPrintNothing) {
    const std::vector<std::string> ids = LineIds();
    ASSERT_EQ(ids.size(), 3u);
    std::string forged = ids[1];
    // Changes one character in the middle and keeps the length. Choosing 'B' when an 'A' stands
    // there makes sure that the id really differs.
    forged[forged.size() / 2] = forged[forged.size() / 2] == 'A' ? 'B' : 'A';
    struct Case {
        const char* what;
        std::string form;
        const char* method;
        int msg;
    } cases[] = {
        {"fax printer", "&_sp=FAX1&_ids=" + Esc(ids[0]), "POST", 138},
        {"unknown printer", "&_sp=LASER9&_ids=" + Esc(ids[0]), "POST", 138},
        {"printer name case", "&_sp=laser1&_ids=" + Esc(ids[0]), "POST", 138},
        {"no printer", "&_ids=" + Esc(ids[0]), "POST", 2171},
        {"no ids", "&_sp=LASER1", "POST", 2171},
        {"only separators", "&_sp=LASER1&_ids=" + Esc("\003\003"), "POST", 2134},
        {"one changed id", "&_sp=LASER1&_nh=5&_ids=" + Esc(ids[0] + "\003" + forged), "POST", 2111},
        {"limit 0", "&_sp=LASER1&_nh=0&_ids=" + Esc(ids[0]), "POST", 2134},
        {"by GET", "&_sp=LASER1&_ids=" + Esc(ids[0]), "GET", 2111},
    };
    // A missing argument gives 2171, a list that yields no id to print, by separators alone or by
    // a limit of 0, gives 2134, and a printer that is not accepted gives 138. The valid id beside
    // the changed one does not rescue its request.
    for (const Case& c : cases) {
        const Reply r = Print(c.form, c.method);
        EXPECT_EQ(r.rc, 1) << c.what;
        EXPECT_EQ(ErrorId(r), c.msg) << c.what << r.body;
    }
    EXPECT_TRUE(Records("print").empty()) << kel_test::ReadFile(record_);
    EXPECT_EQ(StopPeer(), "ok");
}

// One id without the print right refuses the whole request.
TEST_F(KelWWWPrint, EveryIdNeedsThePrintRight) {
    const std::string sql = "account = 'ACC10002'";
    const std::string line = Id(Outsider(), KELSAMPLE_FOLDER_DOCS, sql, kLine);
    const std::string pdf = Id(Outsider(), KELSAMPLE_FOLDER_DOCS, sql, KELSAMPLE_AG_PDF);
    const std::string out = "_a=p&" + Outsider() + kDocs + "&_sp=LASER1&_nh=9&_ids=";
    // The permitted PDF stands first, so printing each id as soon as it is checked would leave a
    // record behind. The rights of the whole list have to be settled before anything is sent; the
    // PDF alone then prints, which shows that the line document caused the refusal.
    Reply r = Run(out + Esc(pdf + "\003" + line));
    EXPECT_EQ(ErrorId(r), 1108) << r.body;
    EXPECT_TRUE(Records("print").empty()) << kel_test::ReadFile(record_);
    r = Run(out + Esc(pdf));
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_EQ(Records("print").size(), 1u);
    EXPECT_EQ(StopPeer(), "ok");
}

TEST_F(KelWWWPrint, ABadLimitStopsBeforeTheLogon) {
    // An empty value is refused like a word or a negative number, while leaving _nh out is
    // accepted, as the refusals above show by getting other errors. A limit of 0 passes this check
    // too and gets 2134 instead.
    for (const char* nh : {"abc", "", "-1", "1x"}) {
        const std::string before = Trace();
        const Reply r = Print(std::string("&_sp=LASER1&_ids=x&_nh=") + nh);
        EXPECT_EQ(ErrorId(r), 2169) << nh << r.body;
        EXPECT_NE(r.body.find("_num_hits"), std::string::npos);
        EXPECT_EQ(r.cookies, "") << nh;
        // The search starts at the length the trace had before the request, so only lines added by
        // this request count.
        EXPECT_EQ(Trace().find("printdocs: failed to restore", before.size()), std::string::npos) << nh;
    }
    EXPECT_TRUE(Records("printers").empty()) << "the server was asked: " << kel_test::ReadFile(record_);
    EXPECT_EQ(StopPeer(), "ok");
}

// A local archive has no printers: any name is refused.
TEST_F(KelWWWPrint, ALocalArchiveHasNoPrinter) {
    const std::vector<std::string> ids =
        Ids(kelwww_test::EastLogon(), KELSAMPLE_FOLDER_DOCS, "account = 'ACC10002'", kLine);
    ASSERT_FALSE(ids.empty());
    const Reply r = Run("_a=p&" + kelwww_test::EastLogon() + kDocs + "&_sp=LASER1&_nh=3&_ids=" + Esc(ids[0]));
    EXPECT_EQ(ErrorId(r), 138) << r.body;
    EXPECT_TRUE(Records("printers").empty());
}

class KelWWWPrintNoList : public KelWWWPrint {
  protected:
    std::vector<std::string> PeerArgs() const override { return {"printers_rc=6"}; }
};

// A printer list the server cannot give is a print failure of its own.
TEST_F(KelWWWPrintNoList, APrinterListThatCannotBeRead) {
    const std::vector<std::string> ids = LineIds();
    ASSERT_FALSE(ids.empty());
    const Reply r = Print("&_sp=LASER1&_nh=3&_ids=" + Esc(ids[0]));
    // 2106 and not 138: a list that failed says nothing about whether LASER1 exists.
    EXPECT_EQ(ErrorId(r), 2106) << r.body;
    EXPECT_TRUE(Records("print").empty());
    EXPECT_EQ(StopPeer(), "ok");
}

// With prints passed on, the archive server program prints through its print command, which
// records each job: one job per print file, the documents' data in the order of the request.
class KelWWWPrintForward : public KelWWWPrint {
  protected:
    // The directory and the variable must be ready before the base set-up, because a child process
    // gets a copy of the environment as it is when it starts.
    void SetUp() override {
        jobs_ = dir_ / "jobs";
        mkdir(jobs_.c_str(), 0700);
        setenv("KELPRT_RECORD_DIR", jobs_.c_str(), 1);
        KelWWWPrint::SetUp();
    }
    void TearDown() override {
        // The variable belongs to the whole test process, so it is removed once the base has
        // cleaned up; otherwise later tests would run with it.
        KelWWWPrint::TearDown();
        unsetenv("KELPRT_RECORD_DIR");
    }
    std::vector<std::string> PeerArgs() const override { return {"print=forward"}; }
    std::string jobs_;
};

TEST_F(KelWWWPrintForward, TheServersPrintCommandTakesTheJob) {
    std::vector<std::string> ids = LineIds();
    ASSERT_EQ(ids.size(), 3u);
    const Reply r = Print("&_sp=LASER1&_nh=2&_recv_name=Rita&_ids=" + Esc(ids[2] + "\003" + ids[0]));
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_EQ(r.body, "[BEGIN]\n2 - Documents sent to printer!\n[END]\n");
    EXPECT_TRUE(Records("print").empty()) << "the peer answered a print it was to pass on";
    std::string all;
    for (int n = 1; n < 10; ++n) {
        const std::string job = jobs_ + "/job-" + std::to_string(n);
        // Jobs are numbered from 1 and a job counts once its done file exists; the first number
        // without one ends the loop. Joining the files in job order lets the position check below
        // work whether the two statements share one job or have one each.
        if (access((job + "/done").c_str(), F_OK) != 0) break;
        const std::string args = kel_test::ReadFile(job + "/args");
        // rfind with position 0 can match only at the start, so this is a prefix test that leaves
        // further arguments open.
        EXPECT_EQ(args.rfind("lq1\n1\n" KELSAMPLE_EAST_USERID "\n", 0), 0u) << args;
        all += kel_test::ReadFile(job + "/file");
    }
    const size_t a4 = all.find("STATEMENT ACC10004"), a0 = all.find("STATEMENT ACC10000");
    // Both finds are checked before the order is: npos is the largest size_t, so a missing
    // ACC10000 would pass the comparison below.
    ASSERT_NE(a4, std::string::npos) << all.size();
    ASSERT_NE(a0, std::string::npos);
    EXPECT_LT(a4, a0) << "the documents in the order of the request";
    EXPECT_EQ(all.find("STATEMENT ACC10002"), std::string::npos) << "an id past the limit was printed";
    EXPECT_EQ(StopPeer(), "ok");
}

}  // namespace
